#pragma once

// Work items and timers on the application's thread pool that keep the operation id of the request
// that caused them: every log line and outgoing call of the work carries the scheduling thread's id.
// Everything asynchronous in the provider module goes through these two; nothing posts to the pool
// directly and nothing starts a thread of its own.
//
// The id is copied when the work is scheduled, so the caller's own scope may end first. A caller
// without an id schedules work that runs without one. Callable from any thread; no lock is taken.
//
// Neither wrapper catches anything. A failure to post (no application, a pool that was shut down)
// throws to the caller and schedules nothing. An exception thrown by the work ends its operation-id
// scope and goes on into the pool, which the process sets up to catch and log it
// ("lindrel/threadPool/catchWorkItemExceptions"); work that has to report a failure catches its own.

#include <cstdint>

#include "lindrel/functor.h"
#include "lindrel/ref.h"
#include "lindrel/thread_pool.h"

namespace Xera::PyXeraCommonUtil {

// Runs `work` as soon as a pool thread is free.
void ScheduleWorkItemWrapper(const Lindrel::Functor<void()>& work);

// Runs `work` once on a pool thread, `delay` microseconds from now on the shared clock, and puts the
// pool's handle into `item`. Cancelling through the handle before the body begins is the only way to
// stop it (`ScheduledItem::Cancel`); a caller that never cancels releases the handle at once, and the
// timer still runs. Periodic work schedules itself again from its own body.
void ScheduleTimerWrapper(const Lindrel::Functor<void()>& work, int64_t delay,
                          Lindrel::Ref<Lindrel::System::ScheduledItem>& item);

}  // namespace Xera::PyXeraCommonUtil
