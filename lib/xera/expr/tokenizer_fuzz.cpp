// Tokenizes any bytes to the end. Whatever the tokenizer accepts, the scanner must measure the same
// way: the top-level expressions that the tokens show must tile the buffer as GetExprSize sees them.

#include <cstdint>
#include <cstdlib>

#include "xera_expr_scanner.h"
#include "xera_expr_tokenizer.h"

namespace {

// Whether a token completes an expression at the top.
bool EndsTopLevel(const XeraExprTokenizer& tokenizer, const XeraExprToken& token) {
  return tokenizer.depth < 0 && (token.type == TokenValue || token.type == TokenListEnd);
}

void CheckTiling(const uint8_t* data, uint32_t size, uint32_t expressions) {
  uint32_t offset = 0;
  uint32_t measured = 0;
  while (offset < size) {
    uint32_t length = 0;
    if (XeraExprScanner_GetExprSize(data + offset, size - offset, &length) != NUK_OK) {
      std::abort();
    }
    offset += length;
    ++measured;
  }
  if (offset != size || measured != expressions) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<uint32_t>(size);
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(data, length, &tokenizer);
  XeraExprToken token;
  NUK_ReturnStatus status;
  uint32_t expressions = 0;
  while ((status = XeraExprTokenizer_GetNextToken(&tokenizer, &token)) == NUK_OK && token.type != TokenEof) {
    expressions += EndsTopLevel(tokenizer, token) ? 1 : 0;
  }
  if (status == NUK_OK) {
    CheckTiling(data, length, expressions);
    return 0;
  }
  // Describing the failure reads the input again, with the error hooks on, and meets the same failure
  // unless the text fills up first.
  char text[160];
  const NUK_ReturnStatus described =
      XeraExprTokenizer_DescribeError(&tokenizer, TokenUnknown, nullptr, text, sizeof text);
  if (described != status && described != NUK_OK) {
    std::abort();
  }
  return 0;
}
