// Giving handles back and shutting a context down with its last one.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

#include "arena_mapping.h"
#include "callback_scope.h"
#include "context.h"
#include "pendra/hostinfo.h"
#include "pendra/log.h"
#include "shutdown.h"
#include "tessrdev/tessrdev.h"

namespace {

constexpr int64_t kInFlightPollMicroseconds = 50 * 1000;

// Gives the handle back; `shutDown` tells whether the context must now shut down. A shutdown from a
// callback is refused with the handle kept. From one of the context's own it would join the thread it
// runs on, or wait for the very call that it is part of to end; from another context's it would wait for
// this context's callbacks, which may be waiting for that one (for its status lock, or for the events
// that only its thread delivers).
NUK_ReturnStatus ReleaseHandle(TESSRContext* context, uint32_t handle, bool force, bool& shutDown) {
  shutDown = false;
  const std::lock_guard lock(*context->mainLock);
  if (handle == kTessrInvalidHandle) {
    Warning("Invalid handle\n");
    return NUK_BAD_PARAM;
  }
  if (!context->handles.Holds(handle)) {
    Warning("Detected corrupt handle or double-free (%x)\n", handle);
    return NUK_BAD_PARAM;
  }
  const bool endsContext = context->handleCount == 1 || force;
  if (endsContext && TessrCallbackScope::InsideCallback(context)) {
    Warning("A callback cannot shut down the context that calls it (%x)\n", handle);
    return NUK_NOT_PERMITTED;
  }
  if (endsContext && TessrCallbackScope::InsideAnyCallback()) {
    Warning("A callback cannot shut down another context (%x)\n", handle);
    return NUK_NOT_PERMITTED;
  }
  context->handles.Release(handle);
  context->handleCount--;
  if (!endsContext) {
    return NUK_OK;
  }
  // Forced with handles left: they all go, or calls would still pass the guard on the closed device.
  context->handleCount = 0;
  context->handles.FreeAll();
  context->deinitialising = true;
  shutDown = true;
  return NUK_OK;
}

// The thread ignores SIGUSR1; the signal only cuts its poll short where the system lets it, and at the
// latest the poll's time-out brings it round to the cleared flag.
void StopPollThread(TESSRContext* context) {
  std::thread thread;
  {
    const std::lock_guard lock(*context->mainLock);
    thread = std::move(context->pollThread);
  }
  if (!thread.joinable()) {
    return;
  }
  context->pollThreadRunning = false;
  const int sent = pthread_kill(thread.native_handle(), SIGUSR1);
  if (sent != 0 && sent != ESRCH) {
    Warning("Failed to kill poll thread: %s\n", Err_Errno2String(sent));
    thread.detach();
    return;
  }
  try {
    thread.join();
  } catch (const std::system_error& error) {
    Warning("Failed to join poll thread: %s\n", Err_Errno2String(error.code().value()));
    thread.detach();
  }
}

// Waits stay in flight until they return, so they go first: before the operations are waited for, and
// before the poll thread is, whose callback may be one of them.
void ReleaseWaiters(TESSRContext* context) {
  const std::lock_guard lock(*context->mainLock);
  for (XeraListLinks* link = context->waiters.next; link != &context->waiters; link = link->next) {
    TessrWaiter* waiter = TessrRecordOf<TessrWaiter>(link);
    waiter->release(waiter->wait);
  }
}

void WaitForOperations(TESSRContext* context) {
  while (context->inFlight.load(std::memory_order_acquire) != 0) {
    Util_Usleep(kInFlightPollMicroseconds);
  }
}

void CloseDevice(TESSRContext* context) {
  const std::lock_guard statusLock(*context->statusLock);
  const std::lock_guard lock(*context->mainLock);
  TessrDev_Close(context->device);
  context->device = -1;
  // The close took the mapping with it.
  if ((context->status & kTessrStatusArenaMapped) != 0) {
    TessrForgetArena(context);
  }
  context->status = 0;
}

void FinishDeinitialising(TESSRContext* context) {
  const std::lock_guard lock(*context->mainLock);
  context->deinitialising = false;
  Sync_BroadcastCondVar(context->changed.get());
}

}  // namespace

NUK_ReturnStatus TESSRMI_DeinitializeEx(TESSRContext* context, uint32_t handle, uint8_t force) {
  if (context == nullptr) {
    return NUK_BAD_PARAM;
  }
  bool shutDown = false;
  if (const NUK_ReturnStatus released = ReleaseHandle(context, handle, force != 0, shutDown);
      released != NUK_OK || !shutDown) {
    return released;
  }
  ReleaseWaiters(context);
  StopPollThread(context);
  WaitForOperations(context);
  CloseDevice(context);
  {
    // The last outcomes and ends run their callbacks on this thread, inside the shutdown.
    const TessrCallbackScope scope(context, TessrCallbackScope::Kind::kEvents);
    TessrEndOutstanding(context);
  }
  FinishDeinitialising(context);
  if (!context->isStatic) {
    delete context;
  }
  return NUK_OK;
}

NUK_ReturnStatus TESSRMI_Deinitialize(TESSRContext* context, uint32_t handle) {
  return TESSRMI_DeinitializeEx(context, handle, 0);
}

NUK_ReturnStatus TESSR_Deinitialize(uint32_t handle) {
  return TESSRMI_DeinitializeEx(TessrProcessContext(), handle, 0);
}
