// The positional form: a record as the list of its field values in descriptor order.

#include "field_ops.h"
#include "marshal/token_steps.h"

using namespace ExprMsh;

namespace {

constexpr char kMshStructure[] = "ExprMsh_MshStructure";

// Reads the values that the list holds, up to its end. Fields without a value keep theirs; values
// without a field are skipped.
NUK_ReturnStatus UnmarshalValues(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                 XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record) {
  for (const ExprMshFieldDesc* field = desc; !IsEnd(*field) && token->type != TokenListEnd; ++field) {
    const NUK_ReturnStatus status = UnmarshalField(allocator, tokenizer, token, field, record);
    if (status != NUK_OK) {
      return status;
    }
  }
  // A newer writer's extra trailing fields.
  return SkipToListEnd(tokenizer, token);
}

}  // namespace

NUK_ReturnStatus ExprMsh_MshStructure(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                      const void* record) {
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshStructure);
  if (status != NUK_OK) {
    return status;
  }
  NUK_ReturnStatus fieldStatus = NUK_OK;
  for (const ExprMshFieldDesc* field = desc; !IsEnd(*field) && fieldStatus == NUK_OK; ++field) {
    fieldStatus = MarshalField(builder, field, record);
  }
  status = Added(XeraExprBuilder_CloseList(builder), kMshStructure);
  return status != NUK_OK ? status : fieldStatus;
}

NUK_ReturnStatus ExprMsh_UmshStructure(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                       XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record) {
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  if (status == NUK_OK) {
    status = UnmarshalValues(allocator, desc, tokenizer, token, record);
  }
  if (status == NUK_OK) {
    status = NextToken(tokenizer, token);
  }
  if (status != NUK_OK) {
    ExprMsh_DeallocStructure(allocator, desc, record);
  }
  return status;
}
