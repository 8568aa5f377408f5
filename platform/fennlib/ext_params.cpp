// Per-object parameters: the HA metadata that a dictionary sets on an object, kept as the object's
// HA_METADATA entry of this node.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "fennlib/fennlib.h"
#include "library.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"

namespace Fennlib {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr size_t kMarshalSlack = 64;

FennlibError StoreHAMetadata(const XeraUuid& object, const char* text, Platform::Clock::duration timeout) {
  TessrHAMetadata record{const_cast<char*>(text)};
  // Room for the text and the list around it, so that the writer's measuring pass is rarely needed.
  std::vector<uint8_t> value(strlen(text) + kMarshalSlack);
  auto length = static_cast<uint32_t>(value.size());
  NUK_ReturnStatus status =
      ExprMsh_MshSingleStructure(kTessrHAMetadataDesc, kTessrHAMetadataName, &record, &length, value.data());
  if (status == NUK_BUF_TOO_SMALL) {
    value.resize(length);
    status = ExprMsh_MshSingleStructure(kTessrHAMetadataDesc, kTessrHAMetadataName, &record, &length,
                                        value.data());
  }
  if (status != NUK_OK) {
    return Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS);
  }
  value.resize(length);
  return WriteEntry(object, TESSREntryType::HA_METADATA, value, timeout);
}

// Whether a node other than this one holds an HA_METADATA entry of the object, which only that node can
// remove.
bool HeldByAnotherNode(const XeraUuid& object) {
  XeraUuid self;
  if (TESSR_GetSelfUUID(&self) != NUK_OK) {
    return false;
  }
  TESSRQuery query{};
  query.uuid = object;
  query.type = static_cast<uint8_t>(TESSREntryType::HA_METADATA);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  for (NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header); status == NUK_OK;
       status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header)) {
    if (!(header.owner == self)) {
      return true;
    }
  }
  return false;
}

FennlibError Execute(const FennlibRequest& request, Platform::Clock::duration timeout) {
  if (const FennlibError injected = PassPoint("SetExtParams"); injected != 0) {
    return injected;
  }
  XeraUuid object;
  if (request.operation != FENNLIB_REQUEST_SET_EXT_PARAMS || request.params == nullptr ||
      !ParseObjectUri(request.object, object)) {
    return Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS);
  }
  TESSREntryHeader header{};
  if (const NUK_ReturnStatus status = FindEntry(object, TESSREntryType::ZOB_OBJECT, header);
      status != NUK_OK) {
    return FromDirectoryStatus(status);
  }
  const DDBHandle* metadata = request.params->metadata;
  if (metadata == nullptr) {
    // Removing this node's entry alone would leave the metadata readable under the other one.
    if (HeldByAnotherNode(object)) {
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EACCES);
    }
    return RemoveEntry(object, TESSREntryType::HA_METADATA, timeout);
  }
  const char* text = DDBGet(metadata, FENNLIB_HA_METADATA_KEY);
  if (text == nullptr) {
    // A dictionary that sets nothing this library keeps.
    return Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS);
  }
  return StoreHAMetadata(object, text, timeout);
}

}  // namespace
}  // namespace Fennlib

FennlibError Fennlib_ListSetExtParams(FennlibRequest* requests, uint32_t count, int32_t timeoutMs) {
  if (const FennlibError injected = Fennlib::PassPoint("ListSetExtParams"); injected != 0) {
    return injected;
  }
  if (!Fennlib::IsInitialized()) {
    return Fennlib_MakeError(FENNLIB_ERR_NOT_INITIALIZED);
  }
  if (requests == nullptr && count > 0) {
    return Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS);
  }
  const Platform::Clock::duration timeout =
      timeoutMs > 0 ? Platform::Clock::duration(std::chrono::milliseconds(timeoutMs))
                    : Platform::Clock::duration(Fennlib::kDefaultTimeout);
  for (uint32_t index = 0; index < count; ++index) {
    requests[index].result = Fennlib::Execute(requests[index], timeout);
  }
  return 0;
}
