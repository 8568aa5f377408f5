// Writes of entries and the other requests whose answers come later as events.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "context.h"
#include "device.h"
#include "pendra/log.h"

namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using Payload = std::unique_ptr<uint8_t, FreeDeleter>;

std::unique_ptr<TessrPending> WriteRecord(TESSROperation operation, TESSREntryHeader* entry,
                                          TESSRWriteCallback callback, void* callbackContext) {
  std::unique_ptr<TessrPending> pending(new (std::nothrow) TessrPending{});
  if (pending == nullptr) {
    return nullptr;
  }
  pending->kind = TessrPendingKind::kWrite;
  pending->operation = operation;
  pending->writeCallback = callback;
  pending->callbackContext = callbackContext;
  pending->uuid = entry->uuid;
  pending->type = entry->type & kTessrEntryTypeMask;
  pending->revision = entry->revision;
  if (callback != nullptr) {
    pending->headerCopy = *entry;
    const bool isDelete = operation == TESSROperation::ENTRY_DELETE;
    pending->entry = isDelete ? &pending->headerCopy : entry;
    pending->entryLength =
        static_cast<uint32_t>(sizeof(TESSREntryHeader)) + (isDelete ? 0 : entry->valueLength);
  }
  return pending;
}

// The request goes out after its record has joined the pending list, and without the lock: its outcome
// may be dispatched, and the record freed, before the call returns.
NUK_ReturnStatus SendPending(const TessrOperation& operation, std::unique_ptr<TessrPending> owned,
                             TESSROperation request, uint8_t* payload, uint32_t length) {
  TESSRContext* context = operation.Context();
  TessrPending* pending = owned.release();
  {
    const std::lock_guard lock(*context->mainLock);
    pending->links.InsertBefore(&context->pending);
  }
  const uint64_t cookie = TessrCookieOf(pending);
  std::memcpy(payload, &cookie, sizeof cookie);
  const NUK_ReturnStatus status = TessrDevice_Request(operation.Device(), request, payload, length);
  if (status != NUK_OK) {
    // Refused: no outcome will come for it.
    const std::lock_guard lock(*context->mainLock);
    pending->links.Unlink();
    delete pending;
  }
  return status;
}

NUK_ReturnStatus Write(TESSRContext* context, TESSROperation request, TESSREntryHeader* entry,
                       TESSRWriteCallback callback, void* callbackContext) {
  if (context == nullptr || entry == nullptr) {
    return NUK_BAD_PARAM;
  }
  const bool isDelete = request == TESSROperation::ENTRY_DELETE;
  if (isDelete) {
    entry->valueLength = 0;
  }
  if (entry->valueLength > UINT32_MAX - sizeof(TESSRWritePayload)) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  const uint32_t length = static_cast<uint32_t>(sizeof(TESSRWritePayload)) + entry->valueLength;
  Payload payload(static_cast<uint8_t*>(std::calloc(1, length)));
  std::unique_ptr<TessrPending> pending = WriteRecord(request, entry, callback, callbackContext);
  if (payload == nullptr || pending == nullptr) {
    return NUK_NO_MEMORY;
  }
  // The header, then the value that follows it in the caller's entry.
  std::memcpy(payload.get() + offsetof(TESSRWritePayload, header), entry,
              sizeof(TESSREntryHeader) + entry->valueLength);
  return SendPending(operation, std::move(pending), request, payload.get(), length);
}

}  // namespace

NUK_ReturnStatus TESSRMI_AddEntry(TESSRContext* context, TESSREntryHeader* entry, TESSRWriteCallback callback,
                                  void* callbackContext) {
  return Write(context, TESSROperation::ADD_ENTRY, entry, callback, callbackContext);
}

NUK_ReturnStatus TESSR_AddEntry(TESSREntryHeader* entry, TESSRWriteCallback callback, void* callbackContext) {
  return TESSRMI_AddEntry(TessrProcessContext(), entry, callback, callbackContext);
}

NUK_ReturnStatus TESSRMI_UpdateEntry(TESSRContext* context, TESSREntryHeader* entry,
                                     TESSRWriteCallback callback, void* callbackContext) {
  return Write(context, TESSROperation::ENTRY_UPDATE, entry, callback, callbackContext);
}

NUK_ReturnStatus TESSR_UpdateEntry(TESSREntryHeader* entry, TESSRWriteCallback callback,
                                   void* callbackContext) {
  return TESSRMI_UpdateEntry(TessrProcessContext(), entry, callback, callbackContext);
}

NUK_ReturnStatus TESSRMI_DeleteEntry(TESSRContext* context, TESSREntryHeader* entry,
                                     TESSRWriteCallback callback, void* callbackContext) {
  return Write(context, TESSROperation::ENTRY_DELETE, entry, callback, callbackContext);
}

NUK_ReturnStatus TESSR_DeleteEntry(TESSREntryHeader* entry, TESSRWriteCallback callback,
                                   void* callbackContext) {
  return TESSRMI_DeleteEntry(TessrProcessContext(), entry, callback, callbackContext);
}

NUK_ReturnStatus TESSR_PromoteNodeVersion(uint32_t version, TESSRRequestCallback callback,
                                          void* callbackContext) {
  const TessrOperation operation(TessrProcessContext());
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  std::unique_ptr<TessrPending> pending(new (std::nothrow) TessrPending{});
  if (pending == nullptr) {
    return NUK_NO_MEMORY;
  }
  pending->kind = TessrPendingKind::kPromote;
  pending->operation = TESSROperation::PROMOTE_NODE_VERSION;
  pending->requestCallback = callback;
  pending->callbackContext = callbackContext;
  TESSRPromotePayload payload{0, version};
  return SendPending(operation, std::move(pending), TESSROperation::PROMOTE_NODE_VERSION,
                     reinterpret_cast<uint8_t*>(&payload), sizeof payload);
}

NUK_ReturnStatus TESSR_NotifyConfigChange(TESSRRequestCallback callback, void* callbackContext) {
  // The completion is only ever delivered to the callback.
  if (callback == nullptr) {
    return NUK_BAD_PARAM;
  }
  TESSRContext* context = TessrProcessContext();
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  auto* change = new (std::nothrow) TessrConfigChange{{}, callback, callbackContext};
  if (change == nullptr) {
    return NUK_NO_MEMORY;
  }
  const std::lock_guard lock(*context->mainLock);
  TESSRConfigChangePayload payload{TessrCookieOf(change)};
  const TessrReply reply =
      TessrDevice_Call(operation.Device(), TESSROperation::NOTIFY_CONFIG_CHANGE, &payload, sizeof payload);
  if (reply.Failed()) {
    Warning("ioctl(NOTIFY_CONFIG_CHANGE) returned %d: %s\n", reply.result, Err_Errno2String(errno));
    delete change;
    return NUK_FAILURE;
  }
  if (reply.status != NUK_OK) {
    delete change;
    return reply.status;
  }
  change->links.InsertBefore(&context->configChanges);
  return NUK_OK;
}

NUK_ReturnStatus TESSRMI_FindEntryAsync(TESSRContext* context, const uint8_t* key, uint32_t argument,
                                        TESSRFindCallback callback, void* callbackContext) {
  if (context == nullptr || key == nullptr || callback == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  auto* find = new (std::nothrow) TessrFind{};
  if (find == nullptr) {
    return NUK_NO_MEMORY;
  }
  std::memcpy(find->key, key, sizeof find->key);
  find->keyByte32 = key[sizeof find->key];
  find->argument = argument;
  find->callback = callback;
  find->callbackContext = callbackContext;

  TESSRFindAsyncPayload payload{};
  payload.cookie = TessrCookieOf(find);
  std::memcpy(payload.key, find->key, sizeof payload.key);
  payload.keyByte32 = find->keyByte32;
  payload.argument = argument;
  const std::lock_guard lock(*context->mainLock);
  const TessrReply reply =
      TessrDevice_Call(operation.Device(), TESSROperation::FIND_ASYNC, &payload, sizeof payload);
  if (reply.Failed()) {
    Warning("ioctl returned %d: %s\n", reply.result, Err_Errno2String(errno));
    delete find;
    return NUK_FAILURE;
  }
  if (reply.status != NUK_OK) {
    delete find;
    return reply.status;
  }
  find->links.InsertBefore(&context->finds);
  return NUK_OK;
}

NUK_ReturnStatus TESSR_FindEntryAsync(const uint8_t* key, uint32_t argument, TESSRFindCallback callback,
                                      void* callbackContext) {
  return TESSRMI_FindEntryAsync(TessrProcessContext(), key, argument, callback, callbackContext);
}
