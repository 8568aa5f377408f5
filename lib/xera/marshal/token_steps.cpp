#include "marshal/token_steps.h"

#include <cstring>

#include "exprconv/hooks.h"
#include "pendra/log.h"

namespace ExprMsh {

NUK_ReturnStatus NextToken(XeraExprTokenizer* tokenizer, XeraExprToken* token) {
  const NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(tokenizer, token);
  if (status != NUK_OK) {
    XeraExprConv_LogError(tokenizer, TokenUnknown, "Cannot fetch next token.");
  }
  return status;
}

NUK_ReturnStatus UnexpectedToken(const XeraExprTokenizer* tokenizer, XeraExprTokenType expected) {
  XeraExprConv_LogError(tokenizer, expected, "Unexpected token type.");
  return NUK_BAD_PARAM;
}

NUK_ReturnStatus UnexpectedValue(const XeraExprTokenizer* tokenizer) {
  XeraExprConv_LogError(tokenizer, TokenValue, "Unexpected value type.");
  return NUK_BAD_PARAM;
}

NUK_ReturnStatus UnexpectedAddress(const XeraExprTokenizer* tokenizer) {
  XeraExprConv_LogError(tokenizer, TokenValue, "Unexpected value type");
  return NUK_BAD_PARAM;
}

NUK_ReturnStatus Consume(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraExprTokenType expected) {
  if (token->type != expected) {
    return UnexpectedToken(tokenizer, expected);
  }
  return NextToken(tokenizer, token);
}

NUK_ReturnStatus TakeUint32(XeraExprTokenizer* tokenizer, XeraExprToken* token, uint32_t* value) {
  if (!token->IsValue(XeraExprValueType::kUint32)) {
    return UnexpectedValue(tokenizer);
  }
  *value = token->value.u32;
  return NextToken(tokenizer, token);
}

NUK_ReturnStatus TakeUuid(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraUuid* value) {
  if (!token->IsValue(XeraExprValueType::kUuid)) {
    return UnexpectedValue(tokenizer);
  }
  std::memcpy(value->bytes, token->value.address, sizeof value->bytes);
  return NextToken(tokenizer, token);
}

NUK_ReturnStatus SkipToListEnd(XeraExprTokenizer* tokenizer, XeraExprToken* token) {
  uint32_t depth = 0;
  while (token->type != TokenListEnd || depth > 0) {
    if (token->type == TokenListBegin) {
      ++depth;
    } else if (token->type == TokenListEnd) {
      --depth;
    } else if (token->type == TokenEof) {
      // The tokenizer refuses an unterminated list itself; this only keeps the loop finite.
      return UnexpectedToken(tokenizer, TokenListEnd);
    }
    const NUK_ReturnStatus status = NextToken(tokenizer, token);
    if (status != NUK_OK) {
      return status;
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus Added(NUK_ReturnStatus status, const char* routine, int line) {
  if (!XeraExprBuilder_Failed(status)) {
    return NUK_OK;
  }
  Log("exprmsh: Error adding expression at %s %d: %d\n", routine, line, static_cast<int>(status));
  return status;
}

}  // namespace ExprMsh
