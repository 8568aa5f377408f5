/*
 * Logs a failed read with the tokenizer's token count, adding the expected type only when it has a
 * name and treating a null message as empty.
 */
#include "exprconv/hooks.h"
#include "pendra/log.h"

void XeraExprConv_LogError(const XeraExprTokenizer* tokenizer, XeraExprTokenType expected,
                           const char* message) {
  const char* reason = message != nullptr ? message : "";
  if (const char* name = XeraExprToken_TypeName(expected)) {
    Log("Expression parse error at token %u, expected %s: %s\n", tokenizer->tokenCount, name, reason);
  } else {
    Log("Expression parse error at token %u: %s\n", tokenizer->tokenCount, reason);
  }
}
