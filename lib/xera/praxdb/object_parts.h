#pragma once

// The steps that the types' marshalled parts share. Internal to the database.

#include <cstdint>

#include "status/return_status.h"
#include "xera_expr_builder.h"
#include "xera_expr_fields.h"
#include "xera_expr_tokenizer.h"

namespace Pxdb {

// A builder status as the object writers see it: lack of room is no failure (a size-only pass meets it on
// purpose); anything else is logged with the writing operation's name and line, and returned.
NUK_ReturnStatus Added(NUK_ReturnStatus status, const char* operation, int line = __builtin_LINE());

// Appends the record as a positional list, or as an attribute list.
NUK_ReturnStatus AddStructure(XeraExprBuilder* builder, const ExprMshFieldDesc* desc, const void* record,
                              const char* operation, int line = __builtin_LINE());
NUK_ReturnStatus AddAttributeList(XeraExprBuilder* builder, const ExprMshFieldDesc* desc, const void* record,
                                  const char* operation, int line = __builtin_LINE());

// Zero the record, then read it from the list at `token` with exprDefaultAlloc; `token` ends after the list.
// After a failure the record holds nothing.
NUK_ReturnStatus ReadStructure(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                               const ExprMshFieldDesc* desc, void* record, size_t size);
NUK_ReturnStatus ReadAttributeList(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                   const ExprMshFieldDesc* desc, void* record, size_t size);

template <typename Record>
NUK_ReturnStatus ReadStructure(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                               const ExprMshFieldDesc* desc, Record* record) {
  return ReadStructure(tokenizer, token, desc, record, sizeof *record);
}
template <typename Record>
NUK_ReturnStatus ReadAttributeList(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                   const ExprMshFieldDesc* desc, Record* record) {
  return ReadAttributeList(tokenizer, token, desc, record, sizeof *record);
}

// Frees what a record read by the marshaller owns and zeroes it.
void FreeRecord(const ExprMshFieldDesc* desc, void* record);

// Read tokens in the words the text converter expects: a fetch that fails says "Cannot fetch next token.",
// a refused token "Unexpected token type." or "Unexpected value type."; refusals give NUK_BAD_PARAM.
NUK_ReturnStatus NextToken(XeraExprTokenizer* tokenizer, XeraExprToken* token);
NUK_ReturnStatus UnexpectedToken(const XeraExprTokenizer* tokenizer, XeraExprTokenType expected);
NUK_ReturnStatus UnexpectedValue(const XeraExprTokenizer* tokenizer);
// Requires a token of this type and moves past it.
NUK_ReturnStatus Consume(XeraExprTokenizer* tokenizer, XeraExprToken* token, XeraExprTokenType expected);

}  // namespace Pxdb
