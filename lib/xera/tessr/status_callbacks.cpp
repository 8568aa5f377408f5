/*
 * Keeps the status word and the list of status callbacks in step. The status lock is taken before
 * the main lock, and the word is written here with both held, so either one is enough to read it.
 * Callbacks run under the status lock alone, which keeps registration and removal by other threads
 * out of a walk; TessrCallbackScope recognises calls from within a callback, which must not take
 * that lock again.
 */
#include "status_callbacks.h"

#include <cerrno>
#include <mutex>
#include <new>

#include "arena_mapping.h"
#include "callback_scope.h"
#include "device.h"
#include "pendra/log.h"

namespace {

// The status lock is held. Callback and context must both match, so one function may be registered
// with several contexts.
TessrStatusCallbackRecord* FindStatusCallback(TESSRContext* context, TESSRStatusCallback callback,
                                              void* callbackContext) {
  XeraListLinks* list = &context->statusCallbacks;
  for (XeraListLinks* link = list->next; link != list; link = link->next) {
    TessrStatusCallbackRecord* record = TessrRecordOf<TessrStatusCallbackRecord>(link);
    if (record->callback == callback && record->callbackContext == callbackContext) {
      return record;
    }
  }
  return nullptr;
}

// Status callbacks run under the status lock, so they cannot change the list that is being walked.
NUK_ReturnStatus RefuseFromStatusCallback(const TESSRContext* context) {
  if (!TessrCallbackScope::InsideStatusCallback(context)) {
    return NUK_OK;
  }
  Warning("Status callbacks cannot be registered or removed from a status callback\n");
  return NUK_NOT_PERMITTED;
}

// The status lock is held.
void TellStatusCallbacks(TESSRContext* context, uint32_t status) {
  const TessrCallbackScope scope(context, TessrCallbackScope::Kind::kStatus);
  XeraListLinks* list = &context->statusCallbacks;
  for (XeraListLinks* link = list->next; link != list; link = link->next) {
    TessrStatusCallbackRecord* record = TessrRecordOf<TessrStatusCallbackRecord>(link);
    record->callback(record->callbackContext, status);
  }
}

// Failures are only logged: the client has already forgotten the arena. errno is used just when
// the call itself failed; otherwise the reply's status tells the reason.
void SendUnmap(int device) {
  const TessrReply reply = TessrDevice_Call(device, TESSROperation::UNMAP_ARENA, nullptr, 0);
  if (reply.Failed()) {
    Warning("ioctl(UNMAP_ARENA) returned: %d: %s\n", reply.result, Err_Errno2String(errno));
  } else if (reply.status != NUK_OK) {
    Warning("ioctl(UNMAP_ARENA) failed: %s\n", NUK_ReturnStatusToString(reply.status));
  }
}

// The status lock is held; the main lock is taken and given back here. Finds that start from now on get
// NUK_SHUTTING_DOWN, and those under way finish before the arena goes.
void UnmapArena(TESSRContext* context, std::unique_lock<SyncExclLock>& statusLock) {
  std::unique_lock lock(*context->mainLock);
  context->status &= ~kTessrStatusArenaMapped;
  // Released before the wait; a reader that needed the status lock before it could leave would
  // otherwise never let the count reach zero.
  statusLock.unlock();
  context->changed->Wait(lock, [context] { return context->arenaReaders == 0; });
  TessrForgetArena(context);
  SendUnmap(context->device);
}

}  // namespace

void TessrChangeStatus(TESSRContext* context, uint32_t statusWord) {
  std::unique_lock statusLock(*context->statusLock);
  std::unique_lock lock(*context->mainLock);
  const uint32_t mapped = context->status & kTessrStatusArenaMapped;
  // The mapped bit is the client's own, so the event's is ignored. With the arena mapped, a word
  // of 0 gives kTessrStatusArenaMapped alone.
  uint32_t status = (statusWord & ~kTessrStatusArenaMapped) | mapped;
  const bool active = (status & kTessrStatusActive) != 0;
  // If mapping fails, the callbacks still hear of the active directory, without the mapped bit,
  // and the next active event tries again.
  if (active && mapped == 0 && TessrMapArena(context) == NUK_OK) {
    status |= kTessrStatusArenaMapped;
  }
  context->status = status;
  // A callback that subscribes takes the main lock itself, so it is given back before the walk.
  lock.unlock();
  // Callbacks of an inactive directory see the arena still mapped, once, before it goes.
  TellStatusCallbacks(context, status);
  if (!active && mapped != 0) {
    UnmapArena(context, statusLock);
  }
}

NUK_ReturnStatus TessrAddStatusCallback(TESSRContext* context, TESSRStatusCallback callback,
                                        void* callbackContext) {
  // Checked before locking, since the thread of a status callback already holds the status lock.
  if (const NUK_ReturnStatus refused = RefuseFromStatusCallback(context); refused != NUK_OK) {
    return refused;
  }
  const std::lock_guard statusLock(*context->statusLock);
  if (FindStatusCallback(context, callback, callbackContext) != nullptr) {
    return NUK_EXISTS;
  }
  auto* record = new (std::nothrow) TessrStatusCallbackRecord{{}, callback, callbackContext};
  if (record == nullptr) {
    return NUK_NO_MEMORY;
  }
  {
    // Called before it is linked but under the same lock, so no status change falls between this
    // first call and the later ones. Running out of memory has been ruled out by now.
    const TessrCallbackScope scope(context, TessrCallbackScope::Kind::kStatus);
    callback(callbackContext, context->status);
  }
  // Inserting before the list head appends, so callbacks are told in the order of their
  // registration.
  record->links.InsertBefore(&context->statusCallbacks);
  return NUK_OK;
}

void TessrRemoveStatusCallback(TESSRContext* context, TESSRStatusCallback callback, void* callbackContext) {
  if (RefuseFromStatusCallback(context) != NUK_OK) {
    return;
  }
  // Waits for a walk on another thread to end, so afterwards the callback is neither running nor
  // called again for this record.
  const std::lock_guard statusLock(*context->statusLock);
  if (TessrStatusCallbackRecord* record = FindStatusCallback(context, callback, callbackContext)) {
    record->links.Unlink();
    delete record;
  }
}

NUK_ReturnStatus TESSR_RegisterStatusCallback(TESSRStatusCallback callback, void* callbackContext) {
  if (callback == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(TessrProcessContext());
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  return TessrAddStatusCallback(TessrProcessContext(), callback, callbackContext);
}

void TESSR_DeregisterStatusCallback(TESSRStatusCallback callback, void* callbackContext) {
  const TessrOperation operation(TessrProcessContext());
  if (operation.Status() == NUK_OK) {
    TessrRemoveStatusCallback(TessrProcessContext(), callback, callbackContext);
  }
}

NUK_ReturnStatus TESSR_GetStatus(uint32_t* status) {
  if (status == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(TessrProcessContext());
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  TESSRContext* context = TessrProcessContext();
  // A status callback holds the status lock already, so the word cannot change while it reads it.
  if (TessrCallbackScope::InsideStatusCallback(context)) {
    *status = context->status;
    return NUK_OK;
  }
  // TessrChangeStatus holds this lock until its callbacks have returned, so other threads read a
  // new status only after the callbacks have heard it.
  const std::lock_guard statusLock(*context->statusLock);
  *status = context->status;
  return NUK_OK;
}
