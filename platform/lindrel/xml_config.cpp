#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/root.h"
#include "lindrel/config.h"
#include "lindrel/format.h"
#include "lindrel/xml.h"

namespace Lindrel::Service {
namespace {

constexpr int kPlainMode = -1;
constexpr int kNoFlags = 0;
constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Turns the document into whole keys and their values.
class ConfigReader : public Xml::Handler {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  Values Take() { return std::move(values_); }

  void StartElement(std::string_view name, const Xml::Attributes& attributes) override {
    if (!open_.empty()) {
      RefuseAttributes(name, attributes);
      open_.back().hasElements = true;
      RefuseText(open_.back());
      const std::string& parent = open_.back().key;
      open_.push_back({parent.empty() ? std::string(name) : parent + "/" + std::string(name)});
    } else {
      open_.push_back({});  // the root names no section
    }
  }

  void EndElement(std::string_view /*name*/) override {
    Element done = std::move(open_.back());
    open_.pop_back();
    if (open_.empty() || done.hasElements) {
      RefuseText(done);
    } else if (!values_.emplace(done.key, Trimmed(done.text)).second) {
      throw Xml::ParseException(Format("The key %1 is given twice", done.key));
    }
  }

  void Text(std::string_view text) override { open_.back().text += text; }

 private:
  struct Element {
    std::string key;
    std::string text;
    bool hasElements = false;
  };

  static void RefuseAttributes(std::string_view name, const Xml::Attributes& attributes) {
    if (!attributes.IsEmpty()) {
      throw Xml::ParseException(Format("The element %1 has attributes, which hold no settings", name));
    }
  }

  static void RefuseText(const Element& element) {
    if (!Trimmed(element.text).empty()) {
      throw Xml::ParseException(Format("The section %1 holds text beside its elements",
                                       element.key.empty() ? "root" : element.key));
    }
  }

  std::vector<Element> open_;
  Values values_;
};

std::string ReadWholeFile(const std::string& path) {
  const std::string resolved = Platform::ResolvePath(path);
  std::ifstream file(resolved, std::ios::binary);
  if (!file) {
    ThrowIOException("Cannot read the configuration file " + path, errno);
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    ThrowIOException("Cannot read the configuration file " + path, errno);
  }
  return content.str();
}

}  // namespace

void XmlFileConfig::Load() {
  const std::string document = ReadWholeFile(path_);
  ConfigReader reader;
  try {
    Xml::Parse(document, reader);
  } catch (const Xml::ParseException& refusal) {
    throw Xml::ParseException(Format("Configuration file %1: %2", path_, refusal.GetMessage()));
  }
  ReplaceAll(reader.Take());
}

Ref<XmlFileConfig> CreateXmlFileConfig(const std::string& path, int mode, int flags) {
  if (mode != kPlainMode || flags != kNoFlags) {
    throw InvalidArgumentException(
        Format("Configuration file %1: mode %2 and flags %3 are not supported", path, mode, flags));
  }
  return MakeRef<XmlFileConfig>(path);
}

}  // namespace Lindrel::Service
