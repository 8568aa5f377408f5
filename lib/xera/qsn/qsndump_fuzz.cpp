// Whatever the system-information tree's value files hold, the statistics dump reads them and writes one
// well-formed document, and a path of any text is looked up or refused; nothing else happens.
//
// An input is a path to look up, then value files, each a line "@@ <path below the tree>" followed by its
// content, which are written under a root of the target's own before the dump runs. Every file's path is
// looked up as a node path too.

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "xera_qsn.h"
#include "xera_qsndump.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = "\n@@ ";
constexpr size_t kMaxDepth = 8;

// The dump's JSON, whose numbers may also be bare hexadecimal ones ("0x1f").
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text) : text_(text) {}

  bool Document() {
    if (!Value(0)) {
      return false;
    }
    Blank();
    return at_ == text_.size();
  }

 private:
  static constexpr int kMaxNesting = 64;

  void Blank() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Take(char c) {
    Blank();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_).starts_with(word)) {
      at_ += word.size();
      return true;
    }
    return false;
  }

  bool String() {
    if (!Take('"')) {
      return false;
    }
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') {
        return true;
      }
      if (c < 0x20 || c >= 0x80) {
        return false;  // the dump escapes control and non-ASCII bytes
      }
      if (c == '\\') {
        if (at_ >= text_.size()) {
          return false;
        }
        const char escaped = text_[at_++];
        if (escaped == 'u') {
          for (int i = 0; i < 4; ++i) {
            if (at_ >= text_.size() || std::isxdigit(static_cast<unsigned char>(text_[at_++])) == 0) {
              return false;
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }

  bool Number() {
    const size_t start = at_;
    if (Word("0x")) {
      const size_t digits = at_;
      while (at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_])) != 0) {
        ++at_;
      }
      return at_ > digits;
    }
    Word("-");
    const size_t digits = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) {
      ++at_;
    }
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
      return false;
    }
    return at_ > start;
  }

  bool Value(int nesting) {
    if (nesting > kMaxNesting) {
      return false;
    }
    Blank();
    if (at_ >= text_.size()) {
      return false;
    }
    switch (text_[at_]) {
      case '"':
        return String();
      case '{':
        ++at_;
        if (Take('}')) {
          return true;
        }
        do {
          if (!String() || !Take(':') || !Value(nesting + 1)) {
            return false;
          }
        } while (Take(','));
        return Take('}');
      case '[':
        ++at_;
        if (Take(']')) {
          return true;
        }
        do {
          if (!Value(nesting + 1)) {
            return false;
          }
        } while (Take(','));
        return Take(']');
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The folder that stands for the host's root, for this process alone, in the temporary folder (TMPDIR),
// which `make fuzz` removes after the run.
const fs::path& Root() {
  static const fs::path root = [] {
    std::string name = (fs::temp_directory_path() / "qsndump-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      std::abort();
    }
    setenv("XERA_ROOT", name.c_str(), 1);
    return fs::path(name);
  }();
  return root;
}

// A path below the tree that stays below it: relative, of a few parts, none of them "." or "..".
bool IsTreePath(std::string_view path) {
  size_t parts = 0;
  while (!path.empty()) {
    const std::string_view part = path.substr(0, path.find('/'));
    path.remove_prefix(std::min(path.size(), part.size() + 1));
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
        ++parts > kMaxDepth) {
      return false;
    }
  }
  return parts > 0;
}

void Look(std::string_view path) {
  const std::string text(path);
  QsnNodeId node = 0;
  QsnModuleId module = 0;
  (void)Xera_QsnLookupPath(text.c_str(), &node, &module);
}

void Write(const fs::path& tree, std::string_view record) {
  const size_t end = record.find('\n');
  const std::string_view path = record.substr(0, end);
  const std::string_view content =
      end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
  Look(path);
  if (!IsTreePath(path)) {
    return;
  }
  const fs::path file = tree / fs::path(std::string(path));
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path tree = Root() / "var/run/drumel/qsn";
  std::error_code ignored;
  fs::remove_all(tree, ignored);
  fs::create_directories(tree, ignored);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(kMark);
  Look(input.substr(0, mark));
  while (mark != std::string_view::npos) {
    input.remove_prefix(mark + kMark.size());
    mark = input.find(kMark);
    Write(tree, input.substr(0, mark));
  }

  char* text = nullptr;
  if (QsnDump_BuildJsonToStr(&text) != NUK_OK || text == nullptr || !JsonCheck(text).Document()) {
    __builtin_trap();
  }
  std::free(text);
  return 0;
}
