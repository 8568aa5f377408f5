#include "arena_mapping.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "device.h"
#include "pendra/log.h"

namespace {

// A request of the mapping whose failures are logged under the operation's name; the directory's
// NUK_SHUTTING_DOWN is an answer, not a fault, and goes unlogged.
NUK_ReturnStatus MappingRequest(int device, TESSROperation operation, void* payload, uint32_t length) {
  const TessrReply reply = TessrDevice_Call(device, operation, payload, length);
  const char* name = TessrOperationName(operation);
  if (reply.Failed()) {
    Warning("ioctl(%s) returned %d: %s\n", name, reply.result, Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  if (reply.status != NUK_OK && reply.status != NUK_SHUTTING_DOWN) {
    Warning("ioctl(%s) failed: %s\n", name, NUK_ReturnStatusToString(reply.status));
  }
  return reply.status;
}

}  // namespace

NUK_ReturnStatus TessrMapArena(TESSRContext* context) {
  TESSRSelfUuidPayload self{};
  if (NUK_ReturnStatus status =
          MappingRequest(context->device, TESSROperation::GET_SELF_UUID, &self, sizeof self);
      status != NUK_OK) {
    return status;
  }
  XeraUuid uuid;
  std::copy(std::begin(self.uuid), std::end(self.uuid), uuid.bytes);
  if (uuid.IsNull()) {
    Warning("ioctl(GET_SELF_UUID) returned NULL UUID\n");
    return NUK_FAILURE;
  }

  TESSRMapArenaPayload map{};
  NUK_ReturnStatus status = MappingRequest(context->device, TESSROperation::MAP_ARENA, &map, sizeof map);
  if (status == NUK_EXISTS) {
    // The device still holds a mapping whose unmap failed when the directory last went inactive; this
    // client gave it up then, so it is given back now and asked for again.
    TessrDevice_Call(context->device, TESSROperation::UNMAP_ARENA, nullptr, 0);
    map = {};
    status = MappingRequest(context->device, TESSROperation::MAP_ARENA, &map, sizeof map);
  }
  if (status != NUK_OK) {
    return status;
  }
  if (map.address == 0) {
    Warning("ioctl(MAP_ARENA): returned NULL pointer\n");
    return NUK_FAILURE;
  }
  if (NUK_ReturnStatus status =
          TessrArena_Attach(&context->arena, reinterpret_cast<const void*>(map.address));
      status != NUK_OK) {
    Warning("Failed to initialize shared arena\n");
    // Nothing will read this mapping; give it back rather than keep it until the close.
    TessrDevice_Call(context->device, TESSROperation::UNMAP_ARENA, nullptr, 0);
    return status;
  }
  context->selfUuid = uuid;
  return NUK_OK;
}

void TessrForgetArena(TESSRContext* context) {
  TessrArena_Release(&context->arena);
  context->selfUuid = XeraUuid{};
}
