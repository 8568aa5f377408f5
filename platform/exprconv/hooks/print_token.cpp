#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "exprconv/hooks.h"
#include "exprconv/value_text.h"

namespace {

// The text of a token without its leading blank; false for a token that has none.
bool TokenText(const XeraExprToken& token, std::string& text) {
  switch (token.type) {
    case TokenEof:
      return true;
    case TokenListBegin:
      text = "[";
      return true;
    case TokenListEnd:
      text = "]";
      return true;
    case TokenOperator:
      text = "(" + std::to_string(token.op);
      return true;
    case TokenValue:
      return XeraExprConv_FormatValue(token, text);
    default:
      return false;
  }
}

}  // namespace

NUK_ReturnStatus XeraExprConv_PrintToken(const XeraExprToken* token, char* text, uint32_t size) {
  std::string piece;
  if (!TokenText(*token, piece)) {
    return NUK_BAD_PARAM;
  }
  const size_t used = strnlen(text, size);
  // The blank, the piece and the terminator must all fit behind what is there.
  if (used == size || size - used < piece.size() + 2) {
    return NUK_BUF_TOO_SMALL;
  }
  text[used] = ' ';
  std::memcpy(text + used + 1, piece.data(), piece.size());
  text[used + 1 + piece.size()] = '\0';
  return NUK_OK;
}
