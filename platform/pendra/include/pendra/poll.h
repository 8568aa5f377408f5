#pragma once

// The process's poll loop: one thread, started on first use, that runs callbacks one at a time in
// the order in which they fall due. Every function may be called from any thread, callbacks included.

#include <cstdint>

#include "base/export.h"

using PollCallbackFn = void (*)(void* context);

enum class PollClass : uint32_t { kMain = 1 };
enum class PollEventType : uint32_t { kMainLoop = 3 };
inline constexpr uint32_t kPollNoFlags = 0;

// Runs the callback once, as soon as the loop gets to it. False when it could not be queued (fault
// point "pendra.Poll_Callback").
XERA_EXPORT bool Poll_Callback(PollClass pollClass, uint32_t flags, PollCallbackFn callback, void* context,
                               PollEventType type);

// Runs the callback after the delay and, if `periodic`, at that interval until it is removed. False
// when it could not be registered (fault point "pendra.Poll_CB_RTime").
XERA_EXPORT bool Poll_CB_RTime(PollCallbackFn callback, void* context, int64_t delayMicroseconds,
                               bool periodic);

// Removes a timer and tells whether it was registered. Unless called from the loop itself, it also
// waits for a run in progress, so do not hold a lock that the callback takes.
XERA_EXPORT bool Poll_CB_RTimeRemove(PollCallbackFn callback, void* context, bool periodic);

// Waits until every callback that is due now has run. Returns at once on the loop's own thread.
XERA_EXPORT void Poll_Flush();
