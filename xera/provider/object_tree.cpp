#include "object_tree.h"

#include <string>

#include "disk_operations.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xeralib/nukctl.h"

namespace Plendsvc {

using NukCtl::Xera::XeraUtil;

NUK_ReturnStatus ReadObjectTree(const Lindrel::Service::Logger& logger, const TESSREntryHeader& header,
                                XeraConfigTreePtr& tree) {
  tree.reset();
  const std::string object = XeraUtil::XeraUuidToString(header.uuid);
  TESSREntryHeader* found = nullptr;
  NUK_ReturnStatus status = TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 1, &found);
  if (status != NUK_OK) {
    logger.Error("Failed to query full entry for object %1", object);
    return status;
  }
  const TessrEntryPtr entry(found);
  XeraZobConfigNode* root = nullptr;
  status = XERAZOB_UmshSingleConfiguration(&ConfigTreeNodeAllocator, nullptr, entry.get() + 1,
                                           entry->valueLength, &root);
  if (status != NUK_OK) {
    logger.Error("Failed to unmarshal configuration tree for object %1", object);
    return status;
  }
  tree = XeraConfigTreePtr(root, {&ConfigTreeNodeAllocator, nullptr});
  return NUK_OK;
}

}  // namespace Plendsvc
