#include <expat.h>

#include <memory>
#include <new>
#include <vector>

#include "lindrel/format.h"
#include "lindrel/xml.h"

namespace Lindrel::Xml {
namespace {

// Expat takes an `int` length and copies what it is given, so long documents go in slices.
constexpr size_t kSliceBytes = 1 << 20;

constexpr std::string_view kDeclarationPrefix = "xmlns:";

// The prefixes declared by the open elements, innermost last.
class OpenScope final : public NamespaceScope {
 public:
  // Takes the declarations of a tag at `depth`.
  void Enter(const XML_Char** attributes, int depth) {
    for (const XML_Char** pair = attributes; *pair != nullptr; pair += 2) {
      const std::string_view name = pair[0];
      if (name.starts_with(kDeclarationPrefix)) {
        bindings_.push_back({std::string(name.substr(kDeclarationPrefix.size())), pair[1], depth});
      }
    }
  }

  // Drops the declarations of the tag at `depth`, which has ended.
  void Leave(int depth) {
    while (!bindings_.empty() && bindings_.back().depth == depth) {
      bindings_.pop_back();
    }
  }

  std::optional<std::string_view> Find(std::string_view prefix) const override {
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
      if (binding->prefix == prefix) {
        return binding->ns;
      }
    }
    return std::nullopt;
  }

 private:
  struct Binding {
    std::string prefix;
    std::string ns;
    int depth;
  };
  std::vector<Binding> bindings_;
};

class Parser {
 public:
  explicit Parser(Handler& handler) : expat_(XML_ParserCreate(nullptr), &XML_ParserFree), handler_(handler) {
    if (!expat_) {
      throw std::bad_alloc();
    }
    XML_SetUserData(expat_.get(), this);
    XML_SetElementHandler(expat_.get(), &Callback<&Parser::OnStart>, &Callback<&Parser::OnEnd>);
    XML_SetCharacterDataHandler(expat_.get(), &Callback<&Parser::OnText>);
    XML_SetStartDoctypeDeclHandler(expat_.get(), &Callback<&Parser::OnDoctype>);
  }

  void Run(std::string_view document) {
    do {
      const std::string_view slice = document.substr(0, kSliceBytes);
      document.remove_prefix(slice.size());
      const XML_Status status =
          XML_Parse(expat_.get(), slice.data(), static_cast<int>(slice.size()), document.empty() ? 1 : 0);
      if (failure_) {
        std::rethrow_exception(failure_);
      }
      if (status != XML_STATUS_OK) {
        throw AtPosition(Format("Malformed XML: %1", XML_ErrorString(XML_GetErrorCode(expat_.get()))));
      }
    } while (!document.empty());
  }

 private:
  // Keeps exceptions out of expat's frames. Expat may still call back after it was told to stop.
  template <auto Member, typename... Args>
  static void Callback(void* context, Args... args) {
    auto& self = *static_cast<Parser*>(context);
    if (self.failure_) {
      return;
    }
    try {
      (self.*Member)(args...);
    } catch (const ParseException& refusal) {
      self.Stop(std::make_exception_ptr(self.AtPosition(refusal.GetMessage())));
    } catch (const std::exception&) {
      self.Stop(std::current_exception());
    }
  }

  void OnStart(const XML_Char* name, const XML_Char** attributes) {
    if (++depth_ > kMaxDepth) {
      throw ParseException(Format("Elements are nested deeper than %1", kMaxDepth));
    }
    scope_.Enter(attributes, depth_);
    handler_.StartElement(name, Attributes(attributes, &scope_));
  }

  void OnEnd(const XML_Char* name) {
    scope_.Leave(depth_--);
    handler_.EndElement(name);
  }

  void OnText(const XML_Char* text, int length) { handler_.Text({text, static_cast<size_t>(length)}); }

  void OnDoctype(const XML_Char* /*name*/, const XML_Char* /*systemId*/, const XML_Char* /*publicId*/,
                 int /*subset*/) {
    throw ParseException("A DOCTYPE is not allowed");
  }

  void Stop(std::exception_ptr failure) {
    failure_ = std::move(failure);
    XML_StopParser(expat_.get(), XML_FALSE);
  }

  ParseException AtPosition(std::string_view what) const {
    return ParseException(Format("%1 at line %2, column %3", what, XML_GetCurrentLineNumber(expat_.get()),
                                 XML_GetCurrentColumnNumber(expat_.get()) + 1));
  }

  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> expat_;
  Handler& handler_;
  int depth_ = 0;
  OpenScope scope_;
  std::exception_ptr failure_;
};

}  // namespace

ParseException::~ParseException() = default;

Handler::~Handler() = default;

NamespaceScope::~NamespaceScope() = default;

size_t Attributes::Count() const {
  size_t count = 0;
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    ++count;
  }
  return count;
}

std::optional<std::string_view> Attributes::Find(std::string_view name) const {
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    if (name == pair[0]) {
      return pair[1];
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> Attributes::FindPrefixed(std::string_view localName) const {
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    const std::string_view name = pair[0];
    if (name != localName && LocalName(name) == localName && !name.starts_with("xmlns:")) {
      return pair[1];
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> Attributes::FindQualified(std::string_view ns,
                                                          std::string_view localName) const {
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    const std::string_view name = pair[0];
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(colon + 1) != localName) {
      continue;
    }
    const std::optional<std::string_view> bound = NamespaceOf(name.substr(0, colon));
    if (bound && *bound == ns) {
      return pair[1];
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> Attributes::NamespaceOf(std::string_view prefix) const {
  if (prefix == "xmlns") {
    return std::nullopt;  // declarations are no attributes of a namespace
  }
  if (scope_ != nullptr) {
    return scope_->Find(prefix);
  }
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    const std::string_view name = pair[0];
    if (name.starts_with(kDeclarationPrefix) && name.substr(kDeclarationPrefix.size()) == prefix) {
      return pair[1];
    }
  }
  return std::nullopt;
}

void Parse(std::string_view document, Handler& handler) { Parser(handler).Run(document); }

}  // namespace Lindrel::Xml

namespace Lindrel {
template class XERA_EXPORT_INSTANCE ExceptionOf<Xml::ParseException>;
}  // namespace Lindrel
