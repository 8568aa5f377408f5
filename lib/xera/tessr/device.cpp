#include "device.h"

#include <unistd.h>

#include <cerrno>

#include "pendra/log.h"
#include "tessrdev/tessrdev.h"

TessrReply TessrDevice_Call(int device, TESSROperation operation, void* payload, uint32_t length) {
  TESSRRequest request{static_cast<uint32_t>(operation), NUK_NOT_INITIALIZED, length,
                       reinterpret_cast<uintptr_t>(payload)};
  const int result = TessrDev_Control(device, kTessrRequestCode, &request);
  return {result, request.status};
}

NUK_ReturnStatus TessrDevice_Request(int device, TESSROperation operation, void* payload, uint32_t length) {
  const TessrReply reply = TessrDevice_Call(device, operation, payload, length);
  if (reply.Failed()) {
    Warning("ioctl(%s) returned %d: %s\n", TessrOperationName(operation), reply.result,
            Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  return reply.status;
}

NUK_ReturnStatus TessrDevice_ReadEvent(int device, TESSREvent* event, bool* delivered) {
  *delivered = false;
  const ssize_t got = read(device, event, sizeof *event);
  if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
    return NUK_WOULD_BLOCK;
  }
  if (got < 0 && errno == EINTR) {
    return NUK_OK;
  }
  if (got < 0) {
    Warning("Got error during read: %s\n", Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  if (static_cast<size_t>(got) != sizeof *event) {
    Warning("Got unexpected event size %zu\n", static_cast<size_t>(got));
    return NUK_FAILURE;
  }
  *delivered = true;
  return NUK_OK;
}
