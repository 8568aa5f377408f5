// The NODE entry's handler: the node's versions, and for a new node the entries that complete it.

#include <cstring>

#include "directory_reads.h"
#include "entry_handlers.h"
#include "handler_trace.h"
#include "pendra/log.h"
#include "tessr_describe.h"
#include "xera_entry_payload_desc.h"

namespace {

using enum TESSREntryType;

NUK_ReturnStatus CompleteNewNode(PxdbHandle* handle, const TESSREntryHeader* entry, PxdbObject* object) {
  PxdbNodeInfo& node = object->info.node;
  // A node is its own owner.
  object->header.uuid = entry->owner;
  node.prevDecomState = kPxdbNoDecomState;
  node.decomState.decomState = kPxdbNoDecomState;
  NUK_ReturnStatus status = Pxdb_ApplyIfPresent(handle, object, NODE_DECOM_STATE, PxdbHandle_NodeDecomState);
  if (status == NUK_OK) {
    status = Pxdb_ApplyIfPresent(handle, object, NODE_USAGE, PxdbHandle_NodeUsage);
  }
  if (status != NUK_OK) {
    return status;
  }
  // Nodes of the oldest version publish no fault domain: each is its own.
  if (node.entry.majorVersionNum == 0) {
    Log("Self setting %s's fault domain\n", Pxdb_UuidText(object->header.uuid).c_str());
    node.faultDomain.faultDomainId = object->header.uuid;
    return NUK_OK;
  }
  return Pxdb_ApplyIfPresent(handle, object, NODE_FAULT_DOMAIN, PxdbHandle_FaultDomain);
}

}  // namespace

NUK_ReturnStatus PxdbHandle_Node(PxdbHandle* handle, const TESSREntryHeader* entry, PxdbObject* object,
                                 uint8_t* changed, uint8_t isNew) {
  const PxdbHandlerTrace trace("node");
  if (object->header.type != PxdbObjectNode) {
    return NUK_BAD_PARAM;
  }
  PxdbNodeInfo& node = object->info.node;
  const TessrNodeEntry before = node.entry;
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrNodeEntryDesc, &node.entry);
  if (entry->valueLength != 0) {
    node.entry = TessrNodeEntry{};
    const NUK_ReturnStatus status =
        Pxdb_ReadStructure(entry, kTessrNodeEntryDesc, kTessrNodeEntryName, &node.entry);
    if (status != NUK_OK) {
      return status;
    }
  } else {
    node.entry.majorVersionNum = 0;
    node.entry.minorVersionNum = 0;
  }
  if (isNew != 0) {
    return CompleteNewNode(handle, entry, object);
  }
  // A cached node whose versions or flags moved is stored again, so the store does not keep stale ones.
  *changed = std::memcmp(&before, &node.entry, sizeof before) != 0 ? 1 : 0;
  return NUK_OK;
}
