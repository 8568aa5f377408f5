#include "lindrel/writer.h"

#include <limits>

namespace Lindrel {

Writer::~Writer() = default;

void Writer::WriteText(std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, std::numeric_limits<int>::max());
    Write(piece.data(), static_cast<int>(piece.size()));
    text.remove_prefix(piece.size());
  }
}

void StringWriter::Write(const char* data, int length) {
  if (length > 0) {
    text_.append(data, static_cast<size_t>(length));
  }
}

}  // namespace Lindrel
