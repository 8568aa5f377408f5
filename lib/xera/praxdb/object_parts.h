#pragma once

// The steps that the types' marshalled parts share. Internal to the database.

#include <cstdint>

#include "marshal/token_steps.h"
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

// Tokens are read with the marshaller's steps, in the words the text converter expects.
using ExprMsh::Consume;
using ExprMsh::NextToken;
using ExprMsh::UnexpectedToken;
using ExprMsh::UnexpectedValue;

}  // namespace Pxdb
