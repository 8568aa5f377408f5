// Copying a tree by writing it out and reading it back, which gives the copy exactly the nodes and
// owned memory that a read would.

#include "pendra/log.h"
#include "xera_config_tree.h"

NUK_ReturnStatus XERAZOB_CloneConfiguration(XeraZobWalkState* state, XeraZobConfigNode** copy,
                                            const XeraZobConfigNode* source, const XeraZobAllocOps* ops,
                                            void* scratch, void* arg) {
  *copy = nullptr;
  if (source == nullptr) {
    return NUK_OK;
  }
  uint32_t length = kXeraZobScratchSize;
  if (NUK_ReturnStatus status = XERAZOB_MshSingleConfiguration(source, &length, scratch); status != NUK_OK) {
    Log("Configuration marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  NUK_ReturnStatus status = XERAZOB_UmshSingleConfiguration(ops, arg, scratch, length, copy);
  if (status != NUK_OK) {
    XERAZOB_DeallocConfiguration(state, *copy, ops, arg);
    *copy = nullptr;
  }
  return status;
}
