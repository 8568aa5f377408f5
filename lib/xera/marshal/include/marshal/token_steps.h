#pragma once

// The steps that every reader and writer of the marshaller shares: moving through tokens, refusing
// them in the words the text converter expects, and judging a builder's status.

#include <cstdint>

#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_expr_builder.h"
#include "xera_expr_tokenizer.h"

namespace ExprMsh {

// Reads the next token. A failure is explained to the text converter and returned.
NUK_ReturnStatus NextToken(XeraExprTokenizer* tokenizer, XeraExprToken* token);

// Refuse the current token: tell the text converter why and return NUK_BAD_PARAM.
NUK_ReturnStatus UnexpectedToken(const XeraExprTokenizer* tokenizer, XeraExprTokenType expected);
NUK_ReturnStatus UnexpectedValue(const XeraExprTokenizer* tokenizer);
// The network address lists have always said it without the full stop.
NUK_ReturnStatus UnexpectedAddress(const XeraExprTokenizer* tokenizer);

// Requires the current token to be of that type and moves past it.
NUK_ReturnStatus Consume(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraExprTokenType expected);

// Moves to the TokenListEnd of the innermost list that is open at the current token, skipping whole
// any elements and nested lists before it.
NUK_ReturnStatus SkipToListEnd(XeraExprTokenizer* tokenizer, XeraExprToken* token);

// Take a value of the type and move past it.
NUK_ReturnStatus TakeUint32(XeraExprTokenizer* tokenizer, XeraExprToken* token, uint32_t* value);
NUK_ReturnStatus TakeUuid(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraUuid* value);

// A builder call's status as the marshaller sees it: lack of room is no failure, since a size-only
// pass runs into it on purpose; anything else is logged under the writing routine's name.
NUK_ReturnStatus Added(NUK_ReturnStatus status, const char* routine, int line = __builtin_LINE());

// The payload of a value element and the place of its header's inline value, for fields that point
// into the input.
inline const void* PayloadOf(const XeraExprToken& token) {
  return static_cast<const uint8_t*>(token.element) + sizeof(XeraExprElementHeader);
}
inline const void* InlineValueOf(const XeraExprToken& token) {
  return static_cast<const uint8_t*>(token.element) + offsetof(XeraExprElementHeader, inlineValue);
}

}  // namespace ExprMsh
