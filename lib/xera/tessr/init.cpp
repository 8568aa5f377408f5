// Opening a context, or joining one that is open, and handing out its handles.

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "arena_mapping.h"
#include "callback_scope.h"
#include "context.h"
#include "device.h"
#include "pendra/log.h"
#include "poll_thread.h"
#include "tessrdev/tessrdev.h"

namespace {

constexpr const char* kDefaultDevicePath = "/dev/tessr";
constexpr const char* kDevicePathVariable = "TESSR_CHARDEV";

const char* DevicePath(const char* path) {
  if (path != nullptr) {
    return path;
  }
  const char* configured = std::getenv(kDevicePathVariable);
  return configured != nullptr ? configured : kDefaultDevicePath;
}

NUK_ReturnStatus HandOutHandle(TESSRContext* context, uint32_t* handle) {
  const std::optional<uint32_t> allocated = context->handles.Allocate();
  if (!allocated) {
    *handle = kTessrInvalidHandle;
    Warning("Maximum number of library handles allocated\n");
    return NUK_LIMIT_EXCEEDED;
  }
  *handle = *allocated;
  context->handleCount++;
  return NUK_OK;
}

NUK_ReturnStatus JoinContext(TESSRContext* context, bool withThread, uint32_t* handle) {
  if (!withThread || !context->pollThreadRunning) {
    Warning("Requested multiple init without poll thread\n");
    return NUK_BAD_PARAM;
  }
  return HandOutHandle(context, handle);
}

NUK_ReturnStatus Greet(int device) {
  TESSRHandshakePayload handshake{kTessrHandshakeFlags, kTessrProtocolVersion};
  const TessrReply reply = TessrDevice_Call(device, TESSROperation::HANDSHAKE, &handshake, sizeof handshake);
  if (reply.Failed()) {
    Warning("ioctl(HANDSHAKE) returned %d: %s\n", reply.result, Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  if (reply.status != NUK_OK) {
    Warning("ioctl(HANDSHAKE) failed: %s\n", NUK_ReturnStatusToString(reply.status));
  }
  return reply.status;
}

// The status event that the directory queues for every new device.
NUK_ReturnStatus ReadInitialStatus(int device, uint32_t* statusWord) {
  TESSREvent event;
  bool delivered = false;
  NUK_ReturnStatus status;
  do {
    status = TessrDevice_ReadEvent(device, &event, &delivered);
  } while (status == NUK_OK && !delivered);
  if (status != NUK_OK) {
    Warning("Failed to read initial event from chardev: %s\n", NUK_ReturnStatusToString(status));
    return NUK_FAILURE;
  }
  if (event.type != static_cast<uint32_t>(TESSREventType::kStatus)) {
    Warning("Received unexpected initial event type %u\n", event.type);
    return NUK_FAILURE;
  }
  *statusWord = event.statusWord;
  return NUK_OK;
}

// Opens the device and learns the directory's status, mapping the arena when it is active.
NUK_ReturnStatus OpenDevice(TESSRContext* context, const char* path) {
  context->device = TessrDev_Open(path, O_RDWR | O_NONBLOCK);
  if (context->device < 0) {
    Warning("open(%s): %s\n", path, Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  if (NUK_ReturnStatus status = Greet(context->device); status != NUK_OK) {
    return status;
  }
  uint32_t statusWord;
  if (NUK_ReturnStatus status = ReadInitialStatus(context->device, &statusWord); status != NUK_OK) {
    return status;
  }
  statusWord &= ~kTessrStatusArenaMapped;
  // The directory may be inactive, or refuse the mapping for now: a later status event maps it.
  if ((statusWord & kTessrStatusActive) != 0 && TessrMapArena(context) == NUK_OK) {
    statusWord |= kTessrStatusArenaMapped;
  }
  context->status = statusWord;
  return NUK_OK;
}

NUK_ReturnStatus StartPollThread(TESSRContext* context) {
  context->pollThreadRunning = true;
  try {
    context->pollThread = std::thread(TessrPollThread, context);
  } catch (const std::system_error& error) {
    context->pollThreadRunning = false;
    Warning("Failed to launch poll thread: %s\n", Err_Errno2String(error.code().value()));
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

// Undoes a first initialisation that failed part way.
void CloseAfterFailure(TESSRContext* context) {
  if (context->device >= 0) {
    TessrDev_Close(context->device);
    context->device = -1;
  }
  if ((context->status & kTessrStatusArenaMapped) != 0) {
    TessrForgetArena(context);
  }
  context->status = 0;
}

NUK_ReturnStatus OpenContext(TESSRContext* context, const char* path, bool withThread, int32_t* device,
                             uint32_t* handle, std::unique_lock<SyncExclLock>& lock) {
  context->Reset();
  NUK_ReturnStatus status = OpenDevice(context, path);
  // The handle first: the poll thread processes events only for a context that has one.
  if (status == NUK_OK) {
    status = HandOutHandle(context, handle);
  }
  if (status == NUK_OK && withThread) {
    status = StartPollThread(context);
  }
  if (status != NUK_OK) {
    context->handles.FreeAll();
    context->handleCount = 0;
    CloseAfterFailure(context);
    return status;
  }
  if (withThread) {
    context->changed->Wait(lock, [context] { return context->pollThreadStarted; });
  } else {
    // The caller polls the descriptor and drives event processing itself.
    *device = context->device;
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus TESSRMI_Initialize(uint8_t startPollThread, int32_t* device, uint8_t privateContext,
                                    const char* devicePath, uint32_t* handle, TESSRContext** context) {
  // Only 1 asks for the thread; any other value leaves the caller to drive the events through the
  // descriptor, which it must then take.
  const bool withThread = startPollThread == 1;
  if (handle == nullptr || (!withThread && device == nullptr) ||
      (privateContext != 0 && context == nullptr)) {
    return NUK_BAD_PARAM;
  }
  std::unique_ptr<TESSRContext> owned;
  TESSRContext* target = TessrProcessContext();
  if (privateContext != 0) {
    owned.reset(new (std::nothrow) TESSRContext(false));
    if (owned == nullptr || !owned->CreateLocks()) {
      return NUK_NO_MEMORY;
    }
    target = owned.get();
  }

  std::unique_lock lock(*target->mainLock);
  // A callback of a context that shuts down runs on the thread that the shutdown joins, or on the
  // shutdown's own: it would wait for the end of what waits for it.
  if (target->deinitialising && TessrCallbackScope::InsideCallback(target)) {
    Warning("A callback cannot open the context that calls it while it shuts down\n");
    return NUK_NOT_PERMITTED;
  }
  target->changed->Wait(lock, [target] { return !target->deinitialising; });
  const NUK_ReturnStatus status =
      target->handleCount > 0 ? JoinContext(target, withThread, handle)
                              : OpenContext(target, DevicePath(devicePath), withThread, device, handle, lock);
  lock.unlock();
  if (status != NUK_OK) {
    return status;
  }
  owned.release();
  if (context != nullptr) {
    *context = target;
  }
  return NUK_OK;
}

NUK_ReturnStatus TESSR_Initialize(uint8_t startPollThread, int32_t* device, uint32_t* handle) {
  return TESSRMI_Initialize(startPollThread, device, 0, nullptr, handle, nullptr);
}
