#pragma once

// The idle shutdown monitor. While the storage feature is off on the host, the management daemon has
// nothing to do unless someone calls it; every 300 s on the shared clock the monitor looks whether any
// counted call came in, any call is running or any host-agent task is alive, and when none is, it
// closes the module's door and asks the storage-control library to stop the daemon. Once it finds
// the feature on, it stays off until the next `ScheduleDravMonitor` finds it off again.
//
// The monitor's mutex guards the timer handle, the decision and the API call count; the call gate's
// own atomics make "no call inside, close the door" one step. The mutex is never held while waiting
// for anything but itself. Thread-safe; the object must outlive every timer it schedules, so the
// module keeps it for the life of the process.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "call_gate.h"
#include "lindrel/functor.h"
#include "lindrel/lockable.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "lindrel/thread_pool.h"

namespace Xera::MoProvider {

class IdleMonitor {
 public:
  static constexpr int64_t kPeriodSeconds = 300;
  static constexpr int64_t kPeriodMicroseconds = kPeriodSeconds * 1000 * 1000;

  using Timer = Lindrel::Functor<void(const Lindrel::Functor<void()>& work, int64_t delayMicroseconds,
                                      Lindrel::Ref<Lindrel::System::ScheduledItem>& item)>;

  // What the monitor asks of the host; the module passes the storage-control library's calls, the
  // live-task count and the pool's timer, tests their own.
  struct Host {
    Lindrel::Functor<bool()> isFeatureEnabled;  // may throw; a failure counts as "not enabled"
    Lindrel::Functor<int32_t()> liveTasks;
    Lindrel::Functor<void()> stopDaemon;
    Timer schedule;
  };

  // `logger` may be null: the default logger.
  IdleMonitor(CallGate& gate, Lindrel::Service::Logger* logger, Host host);
  IdleMonitor(const IdleMonitor&) = delete;
  IdleMonitor& operator=(const IdleMonitor&) = delete;

  // Arms the monitor while the feature is off, disarms it when it is on. The module calls it at start-up,
  // on a refresh and on a configuration update, in service mode only.
  void ScheduleDravMonitor();
  // Exit: cancels a scheduled check and closes the door for good.
  void Shutdown();

  // A counted call made while the feature was off, with its log name ("PyQueryHostStatus").
  void CountApiCall(std::string_view logName);

  // The feature's state as last read here; read without the mutex.
  bool FeatureEnabled() const { return featureEnabled_.load(std::memory_order_acquire); }
  int32_t ApiCallCount() const { return apiCallCount_.load(std::memory_order_acquire); }
  bool IsScheduled() const;

 private:
  // One check, the body of timer number `timer`. A check that is not the one now armed (it was
  // cancelled, and maybe another armed since, while it waited for the mutex) does nothing.
  void RunDravMonitor(uint64_t timer);

  // The feature's state into the flag; false, with the flag unchanged, when it cannot be read.
  bool ReadFeature(std::string_view failureText, bool& enabled);
  // With the mutex held.
  void ScheduleLocked();
  void CancelLocked();

  const Lindrel::Service::Logger& Log() const;

  CallGate& gate_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const Host host_;
  const Lindrel::Ref<Lindrel::System::Mutex> mutex_;

  // Guarded by mutex_.
  Lindrel::Ref<Lindrel::System::ScheduledItem> timer_;
  uint64_t timerNumber_ = 0;  // counts the timers armed

  // Written under mutex_ (the count is also reset there); read without it.
  std::atomic<bool> featureEnabled_{false};
  std::atomic<int32_t> apiCallCount_{0};
};

// The text of a failure caught while reading the feature's state.
std::string DescribeFailure(const std::exception_ptr& failure);

}  // namespace Xera::MoProvider
