#pragma once

// The cluster directory client. Reads search the arena that the kernel maps into the process; writes,
// subscriptions and the other requests go through the directory device, and their answers come back as
// events that the poll thread (or a caller's own loop, through TESSR_ProcessEvents) dispatches.
//
// Every operation exists twice: TESSRMI_ functions take a context, TESSR_ functions use the process-wide
// one. Any thread may call any function. Every operation but initialisation and de-initialisation gives
// NUK_NOT_INITIALIZED on a context without handles, and NUK_BAD_PARAM for a missing argument before it
// touches any state. Reads give NUK_SHUTTING_DOWN while the arena is not mapped.
//
// What a callback may call. Directory callbacks (notifications, outcomes, find results, status) run on
// the thread that processes the context's events: the poll thread, or the caller of
// TESSRMI_ProcessEvents. A status callback also runs once on the thread that registers it.
// - Notification, outcome and find callbacks hold no lock of the client: they may find, write, subscribe
//   and unsubscribe, read the status, and give back a handle that is not the context's last.
// - Status callbacks run under the status lock: they may make the same calls, and TESSR_GetStatus gives
//   the status they are being told. Registering or removing a status callback from one is refused
//   (NUK_NOT_PERMITTED from TESSR_RegisterStatusCallback, a warning from the removal).
// - No callback may shut down a context (give back its last handle, or force it): neither the one that
//   calls it nor another, whose shutdown would wait for that context's callbacks while they may be
//   waiting for this one (for its status lock, or for events that only its thread delivers). That gives
//   NUK_NOT_PERMITTED, both contexts go on as before, and the handle stays valid, to be given back once
//   the callback has returned. A handle that is not the last may be given back from anywhere.
// - A callback may open the context that calls it while it runs, but not while it shuts down (the shutdown
//   waits for the callback, or delivers the last outcomes and ends itself): NUK_NOT_PERMITTED; once the
//   shutdown is over it opens. Nor may it wait (TESSR_WaitFor...) on the process-wide context for what
//   only its own thread could deliver: NUK_NOT_PERMITTED. Processing events of its own context again
//   stops the process. Into another context it may call as any thread does, but for its shutdown.

#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"
#include "tessr_entry.h"

struct TESSRContext;
struct XeraExprAllocator;

// Find flags.
inline constexpr uint32_t kTessrFindNext = 0x1;           // continue after the result the query holds
inline constexpr uint32_t kTessrFindIncludeHidden = 0x2;  // also entries that the state hides
inline constexpr uint32_t kTessrFindFlags = kTessrFindNext | kTessrFindIncludeHidden;

// The status word: bit 0 the directory is active, bit 1 the arena is mapped (kTessrStatus... in
// tessr_protocol.h).

// Readiness bits for TESSR_ProcessEvents, as the last poll of the device reported.
inline constexpr uint32_t kTessrReadable = 0x1;
inline constexpr uint32_t kTessrWritable = 0x2;
inline constexpr uint32_t kTessrPollError = 0x4;

// A for-each callback: a non-zero result ends the walk and becomes its result.
using TESSRForEachCallback = NUK_ReturnStatus (*)(void* context, void* entry, uint32_t length,
                                                  uint32_t reserved);
// A subscription notification: with NUK_OK and NUK_NOT_FOUND the entry's header and 64, else null and 0.
using TESSRSubscriptionCallback = void (*)(void* context, const TESSREntryHeader* header, uint32_t length,
                                           NUK_ReturnStatus status);
// The outcome of a write: the caller's entry (for a delete a copy of its header) and its length.
using TESSRWriteCallback = void (*)(void* context, TESSREntryHeader* entry, uint32_t length,
                                    NUK_ReturnStatus status);
using TESSRRequestCallback = void (*)(void* context, NUK_ReturnStatus status);
using TESSRStatusCallback = void (*)(void* context, uint32_t status);
// An asynchronous find's result: a header and its value length with NUK_OK; null, 0 and the final status
// once the find has ended.
using TESSRFindCallback = void (*)(void* context, const TESSREntryHeader* header, uint32_t valueLength,
                                   NUK_ReturnStatus status);

extern "C" {

// Contexts and handles.

// Opens the process-wide context (privateContext 0) or a new one of the caller's, and hands out a handle.
// A context that is open already gives another handle only when the poll thread was asked for and runs.
// `startPollThread` 1 starts the poll thread; with any other value the caller gets the device descriptor
// and drives TESSRMI_ProcessEvents itself.
// `devicePath` null means $TESSR_CHARDEV, else "/dev/tessr". NUK_LIMIT_EXCEEDED (handle 0xFFFFFFFF) past
// 256 handles; NUK_FAILURE when the device cannot be opened or greeted. A context that is shutting down
// is waited for, except from one of its own callbacks: NUK_NOT_PERMITTED.
XERA_EXPORT NUK_ReturnStatus TESSRMI_Initialize(uint8_t startPollThread, int32_t* device,
                                                uint8_t privateContext, const char* devicePath,
                                                uint32_t* handle, TESSRContext** context);
XERA_EXPORT NUK_ReturnStatus TESSR_Initialize(uint8_t startPollThread, int32_t* device, uint32_t* handle);

// Gives the handle back; the last one, or `force`, shuts the context down: pending requests complete with
// NUK_NOT_INITIALIZED, subscriptions end with NUK_IS_DISABLED, waits return, and a private context is freed.
// NUK_BAD_PARAM for a handle that is not the context's (given back already, or never handed out);
// NUK_NOT_PERMITTED, with the handle kept, for a shutdown from a directory callback, of this context or of
// another.
XERA_EXPORT NUK_ReturnStatus TESSRMI_DeinitializeEx(TESSRContext* context, uint32_t handle, uint8_t force);
XERA_EXPORT NUK_ReturnStatus TESSRMI_Deinitialize(TESSRContext* context, uint32_t handle);
XERA_EXPORT NUK_ReturnStatus TESSR_Deinitialize(uint32_t handle);

XERA_EXPORT NUK_ReturnStatus TESSRMI_GetSelfUUID(TESSRContext* context, XeraUuid* uuid);
XERA_EXPORT NUK_ReturnStatus TESSR_GetSelfUUID(XeraUuid* uuid);

// Finds.

// Copies the first (or, with kTessrFindNext, the next) matching entry into `buffer` (null: the header
// only; else at least 64 bytes), as much of its value as fits. A scan query is rewritten in bytes 0 to 47
// to hold where the scan stands. NUK_NOT_FOUND when nothing (more) matches.
XERA_EXPORT NUK_ReturnStatus TESSRMI_FindEntry(TESSRContext* context, TESSRQuery* query, uint32_t flags,
                                               void* buffer, uint32_t length);
XERA_EXPORT NUK_ReturnStatus TESSR_FindEntry(TESSRQuery* query, uint32_t flags, void* buffer,
                                             uint32_t length);
// The same over the remote-find indices.
XERA_EXPORT NUK_ReturnStatus TESSR_FindEntryRF(TESSRQuery* query, uint32_t flags, void* buffer,
                                               uint32_t length);

// The whole entry of `header` (its newest revision with latestRevision 1) in memory from the allocator,
// which the caller frees with the allocator's free.
XERA_EXPORT NUK_ReturnStatus TESSR_FindFullEntryByHeader(const TESSREntryHeader* header, uint32_t flags,
                                                         const XeraExprAllocator* allocator,
                                                         uint8_t latestRevision, TESSREntryHeader** entry);
XERA_EXPORT NUK_ReturnStatus TESSR_FindFullEntryByQuery(TESSRQuery* query, uint32_t flags,
                                                        const XeraExprAllocator* allocator,
                                                        TESSREntryHeader** entry);

// Calls back for every matching entry; `reserved` must be 0. 0 at the end of the matches.
XERA_EXPORT NUK_ReturnStatus TESSR_ForEachEntry(TESSRQuery* query, TESSRForEachCallback callback,
                                                void* callbackContext, uint32_t reserved, void* buffer,
                                                uint32_t length);

// Subscriptions, events and status.

// NUK_EXISTS when the same callback and context already follow an equal query (or still end one).
XERA_EXPORT NUK_ReturnStatus TESSRMI_Subscribe(TESSRContext* context, const TESSRQuery* query,
                                               TESSRSubscriptionCallback callback, void* callbackContext,
                                               uint32_t extra);
XERA_EXPORT NUK_ReturnStatus TESSR_Subscribe(const TESSRQuery* query, TESSRSubscriptionCallback callback,
                                             void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_SubscribeWithExtra(const TESSRQuery* query,
                                                      TESSRSubscriptionCallback callback,
                                                      void* callbackContext, uint32_t extra);
// The callback's last call, NUK_IS_DISABLED, comes later on the event-processing thread.
XERA_EXPORT void TESSRMI_Unsubscribe(TESSRContext* context, const TESSRQuery* query,
                                     TESSRSubscriptionCallback callback, void* callbackContext);
XERA_EXPORT void TESSR_Unsubscribe(const TESSRQuery* query, TESSRSubscriptionCallback callback,
                                   void* callbackContext);

// Reads and dispatches at most one event when `readiness` has kTessrReadable, and leaves it at
// kTessrReadable. NUK_WOULD_BLOCK when none waits. One call at a time per context: a second concurrent or
// nested call stops the process.
XERA_EXPORT NUK_ReturnStatus TESSRMI_ProcessEvents(TESSRContext* context, uint32_t* readiness);
XERA_EXPORT NUK_ReturnStatus TESSR_ProcessEvents(uint32_t* readiness);

// Calls the callback at once with the current status, then on every change. NUK_EXISTS for the same
// callback and context again.
XERA_EXPORT NUK_ReturnStatus TESSR_RegisterStatusCallback(TESSRStatusCallback callback,
                                                          void* callbackContext);
XERA_EXPORT void TESSR_DeregisterStatusCallback(TESSRStatusCallback callback, void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_GetStatus(uint32_t* status);

// Writes and requests. Status 0 means accepted: the callback (when given) follows with the outcome, and
// the entry of an add or update must stay valid until then. A refused request never calls back.

XERA_EXPORT NUK_ReturnStatus TESSRMI_AddEntry(TESSRContext* context, TESSREntryHeader* entry,
                                              TESSRWriteCallback callback, void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_AddEntry(TESSREntryHeader* entry, TESSRWriteCallback callback,
                                            void* callbackContext);
// Before the callback runs the entry's revision is the one the directory assigned.
XERA_EXPORT NUK_ReturnStatus TESSRMI_UpdateEntry(TESSRContext* context, TESSREntryHeader* entry,
                                                 TESSRWriteCallback callback, void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_UpdateEntry(TESSREntryHeader* entry, TESSRWriteCallback callback,
                                               void* callbackContext);
// Sets the caller's value length to 0 first.
XERA_EXPORT NUK_ReturnStatus TESSRMI_DeleteEntry(TESSRContext* context, TESSREntryHeader* entry,
                                                 TESSRWriteCallback callback, void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_DeleteEntry(TESSREntryHeader* entry, TESSRWriteCallback callback,
                                               void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_PromoteNodeVersion(uint32_t version, TESSRRequestCallback callback,
                                                      void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_NotifyConfigChange(TESSRRequestCallback callback, void* callbackContext);
// `key`: owner (zero for any), entry UUID and the entry type, as TESSRFindAsyncPayload lays them out
// (33 bytes). Results come to the callback until its final status.
XERA_EXPORT NUK_ReturnStatus TESSRMI_FindEntryAsync(TESSRContext* context, const uint8_t* key,
                                                    uint32_t argument, TESSRFindCallback callback,
                                                    void* callbackContext);
XERA_EXPORT NUK_ReturnStatus TESSR_FindEntryAsync(const uint8_t* key, uint32_t argument,
                                                  TESSRFindCallback callback, void* callbackContext);

// Waits. A time-out of 0 waits without limit; NUK_TIMEOUT when it passes. They follow the directory through
// the process-wide context and rely on another thread to deliver its events, so one of its callbacks gets
// NUK_NOT_PERMITTED. NUK_IS_DISABLED when the subscription ended first (the directory went inactive, or the
// context was shut down).

// 0 once an entry matching the query exists.
XERA_EXPORT NUK_ReturnStatus TESSRMI_WaitForEntry(TESSRContext* context, const TESSRQuery* query,
                                                  uint32_t timeoutSeconds);
XERA_EXPORT NUK_ReturnStatus TESSR_WaitForEntry(const TESSRQuery* query, uint32_t timeoutSeconds);
// For a SUB_CLUSTER_MEMBERSHIP entry.
XERA_EXPORT NUK_ReturnStatus TESSRMI_WaitForMembership(TESSRContext* context, uint32_t timeoutSeconds);
XERA_EXPORT NUK_ReturnStatus TESSR_WaitForMembership(uint32_t timeoutSeconds);
// 0 once the arena is mapped; NUK_NOT_INITIALIZED when the context is shut down first.
XERA_EXPORT NUK_ReturnStatus TESSR_WaitForArenaMapping(uint32_t timeoutSeconds);

}  // extern "C"
