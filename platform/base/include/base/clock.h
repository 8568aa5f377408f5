#pragma once

#include <chrono>
#include <vector>

#include "base/export.h"

namespace Platform {

// The process's one clock. Every timer, sleep and timed wait goes through it, so a test can move time.
// It follows the system's monotonic clock until told otherwise. Thread-safe.
struct XERA_EXPORT Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;

  static time_point now();
  // The time of day, moved by the same amount as now().
  static std::chrono::system_clock::time_point WallTime();
  static void SleepFor(duration time);

  // Moves time forward and wakes the waits that this ends.
  static void Advance(duration time);
  // From now on only Advance moves time.
  static void Freeze();
  static void Resume();
  // The time left to each timed wait under way, shortest first. Lets a test advance only once the wait
  // that it means to end has begun.
  static std::vector<duration> PendingWaits();
};

}  // namespace Platform
