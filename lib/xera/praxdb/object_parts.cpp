#include "object_parts.h"

#include <cstring>

#include "exprconv/hooks.h"
#include "pendra/log.h"
#include "xera_expr_marshal.h"

namespace Pxdb {

NUK_ReturnStatus Added(NUK_ReturnStatus status, const char* operation, int line) {
  if (!XeraExprBuilder_Failed(status)) {
    return NUK_OK;
  }
  Warning("praxDB_structs: Error adding expression at %s %d: %d\n", operation, line,
          static_cast<int>(status));
  return status;
}

NUK_ReturnStatus AddStructure(XeraExprBuilder* builder, const ExprMshFieldDesc* desc, const void* record,
                              const char* operation, int line) {
  return Added(ExprMsh_MshStructure(desc, builder, record), operation, line);
}

NUK_ReturnStatus AddAttributeList(XeraExprBuilder* builder, const ExprMshFieldDesc* desc, const void* record,
                                  const char* operation, int line) {
  return Added(ExprMsh_MshAttributeList(desc, builder, record), operation, line);
}

NUK_ReturnStatus ReadStructure(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                               const ExprMshFieldDesc* desc, void* record, size_t size) {
  std::memset(record, 0, size);
  const NUK_ReturnStatus status = ExprMsh_UmshStructure(&exprDefaultAlloc, desc, tokenizer, token, record);
  if (status != NUK_OK) {
    std::memset(record, 0, size);  // No text may be left pointing into the input.
  }
  return status;
}

NUK_ReturnStatus ReadAttributeList(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                   const ExprMshFieldDesc* desc, void* record, size_t size) {
  std::memset(record, 0, size);
  const NUK_ReturnStatus status =
      ExprMsh_UmshAttributeList(&exprDefaultAlloc, desc, tokenizer, token, record);
  if (status != NUK_OK) {
    std::memset(record, 0, size);
  }
  return status;
}

void FreeRecord(const ExprMshFieldDesc* desc, void* record) {
  ExprMsh_DeallocStructure(&exprDefaultAlloc, desc, record);
}

}  // namespace Pxdb
