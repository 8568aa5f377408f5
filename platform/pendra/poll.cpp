/*
 * Runs callbacks on one thread from a queue sorted by due time. One mutex guards all the state and
 * is released while a callback runs. Adding and removing entries wakes the loop through a
 * condition variable, on which Remove, Flush and Stop also wait for runs to end.
 */
#include "pendra/poll.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/faults.h"
#include "base/mutex.h"

namespace {

using Platform::Clock;

// Function, context and kind together identify a task, so a periodic timer is not found by a
// request to remove a one-shot one.
struct Task {
  enum class Kind { kPosted, kTimer, kPeriodicTimer };

  static Task Timer(PollCallbackFn callback, void* context, bool periodic) {
    return {callback, context, periodic ? Kind::kPeriodicTimer : Kind::kTimer};
  }
  friend bool operator==(const Task&, const Task&) = default;

  PollCallbackFn callback;
  void* context;
  Kind kind;
};

class PollLoop {
 public:
  // Never destroyed, so that other libraries can still remove their timers while the process exits.
  static PollLoop& Instance() {
    static auto* const loop = new PollLoop;
    return *loop;
  }

  // False when the loop is stopping or cannot start, or memory is short.
  bool Add(const Task& task, Clock::duration delay) {
    const std::lock_guard lock(mutex_);
    if (stopping_ || !Started()) {
      return false;
    }
    try {
      // A multimap puts equal keys in order of insertion, so callbacks due at the same moment run
      // in the order they were added.
      queue_.emplace(Clock::now() + delay, Scheduled{task, delay});
    } catch (const std::bad_alloc&) {
      return false;
    }
    changed_.NotifyAll();
    return true;
  }

  bool Remove(const Task& task) {
    std::unique_lock lock(mutex_);
    // The same task may be queued more than once; this finds the one due earliest and leaves the
    // others.
    const auto found = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const auto& entry) { return entry.second.task == task; });
    const bool registered = found != queue_.end();
    if (registered) {
      queue_.erase(found);
      changed_.NotifyAll();
    }
    // On the loop thread the running callback may be this very task, and waiting for it would
    // never end.
    if (!OnLoopThread()) {
      changed_.Wait(lock, [&] { return running_ != task; });
    }
    return registered;
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    if (OnLoopThread()) {
      return;
    }
    // Taken once, so a periodic timer that is queued again for a later time does not prolong the
    // wait.
    const Clock::time_point now = Clock::now();
    changed_.Wait(lock, [&] {
      const bool pending = !queue_.empty() && queue_.begin()->first <= now;
      return stopping_ || !(pending || (running_ && runningDue_ <= now));
    });
  }

 private:
  struct Scheduled {
    Task task;
    Clock::duration period;
  };

  // The thread starts with the first callback and stops when the process exits.
  bool Started() {
    if (thread_.joinable()) {
      return true;
    }
    try {
      // The caller holds mutex_, so the new thread cannot look at the queue until Add has
      // finished.
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    std::atexit([] { Instance().Stop(); });
    return true;
  }

  // Needs mutex_, since Started and Stop change thread_.
  bool OnLoopThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const Clock::time_point due = queue_.empty() ? Clock::time_point::max() : queue_.begin()->first;
      if (due > Clock::now()) {
        // Any change to the queue or to stopping_ also ends this wait, so everything is evaluated
        // again from the top.
        changed_.WaitUntil(lock, due);
        continue;
      }
      const Scheduled next = queue_.extract(queue_.begin()).mapped();
      // Queued again before the run, so that a removal during the callback finds it. The interval
      // counts from now, not from the due time: with a 5 s interval, a run due at 10 s that starts
      // at 12 s is next due at 17 s.
      if (next.task.kind == Task::Kind::kPeriodicTimer) {
        queue_.emplace(Clock::now() + next.period, next);
      }
      running_ = next.task;
      runningDue_ = due;
      // Callbacks may call Add, Remove or Flush, which take this mutex.
      lock.unlock();
      next.task.callback(next.task.context);
      lock.lock();
      running_.reset();
      changed_.NotifyAll();
    }
  }

  void Stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.NotifyAll();
    // The process may be exiting from within a callback, and a thread cannot join itself.
    if (OnLoopThread()) {
      return;
    }
    changed_.Wait(lock, [&] { return !running_; });
    // Joined through a local and without the mutex, which Run needs in order to leave its loop.
    // Add checks stopping_ first, so the emptied thread_ is not started again.
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
  }

  Platform::Mutex mutex_{"pollLoop"};
  Platform::CondVar changed_;
  std::multimap<Clock::time_point, Scheduled> queue_;
  std::optional<Task> running_;
  // Means something only while running_ is set.
  Clock::time_point runningDue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

bool Poll_Callback(PollClass /*pollClass*/, uint32_t /*flags*/, PollCallbackFn callback, void* context,
                   PollEventType /*type*/) {
  return Platform::Faults::Pass("pendra.Poll_Callback") == 0 &&
         PollLoop::Instance().Add({callback, context, Task::Kind::kPosted}, {});
}

bool Poll_CB_RTime(PollCallbackFn callback, void* context, int64_t delayMicroseconds, bool periodic) {
  return Platform::Faults::Pass("pendra.Poll_CB_RTime") == 0 &&
         PollLoop::Instance().Add(Task::Timer(callback, context, periodic),
                                  std::chrono::microseconds(delayMicroseconds));
}

bool Poll_CB_RTimeRemove(PollCallbackFn callback, void* context, bool periodic) {
  return PollLoop::Instance().Remove(Task::Timer(callback, context, periodic));
}

void Poll_Flush() { PollLoop::Instance().Flush(); }
