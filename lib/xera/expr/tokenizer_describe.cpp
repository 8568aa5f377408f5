// A failure is described after the fact: the input is read again from the start with the error
// hook switched on, so that the failing step logs its reason, and the last tokens before it are
// printed as context.

#include <cstdio>

#include "base/scope_guard.h"
#include "exprconv/hooks.h"
#include "xera_expr_tokenizer.h"

namespace {

// The tokens before the failing one that are shown; earlier ones are elided as "...".
constexpr uint32_t kContextTokens = 10;

void Rewind(XeraExprTokenizer& tokenizer) {
  XeraExprTokenizer_Init(tokenizer.buffer, tokenizer.length, &tokenizer);
}

// The description without its context; false when `text` cannot hold it with room to spare.
bool WriteDescription(uint32_t failing, XeraExprTokenType expected, const char* message, char* text,
                      uint32_t textSize) {
  const char* reason = message != nullptr ? message : "";
  const char* elided = failing > kContextTokens + 1 ? "..." : "";
  const int number = static_cast<int>(failing);
  const char* expectedName = XeraExprToken_TypeName(expected);
  const int length =
      expectedName != nullptr
          ? std::snprintf(
                text, textSize,
                "Parse error at token %d. Expected Token type: %s. Message: %s Expression up to error: %s",
                number, expectedName, reason, elided)
          : std::snprintf(text, textSize, "Parse error at token %d. Message: %s Expression up to error: %s",
                          number, reason, elided);
  return length >= 0 && textSize > static_cast<uint32_t>(length) + 1;
}

}  // namespace

NUK_ReturnStatus XeraExprTokenizer_DescribeError(XeraExprTokenizer* tokenizer, XeraExprTokenType expected,
                                                 const char* message, char* text, uint32_t textSize) {
  const uint32_t failing = tokenizer->tokenCount;
  if (!WriteDescription(failing, expected, message, text, textSize)) {
    return NUK_BAD_PARAM;
  }
  Rewind(*tokenizer);
  tokenizer->reportErrors = 1;
  const Platform::ScopeGuard quiet([tokenizer] { tokenizer->reportErrors = 0; });
  XeraExprToken token;
  while (tokenizer->tokenCount < failing) {
    if (const NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(tokenizer, &token); status != NUK_OK) {
      return status;
    }
    if (token.type == TokenEof) {
      return NUK_OK;
    }
    const bool shown = tokenizer->tokenCount + kContextTokens >= failing;
    if (shown && XeraExprConv_PrintToken(&token, text, textSize) != NUK_OK) {
      return NUK_OK;  // The text is full.
    }
  }
  return NUK_OK;
}
