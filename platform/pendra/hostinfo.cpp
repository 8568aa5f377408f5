/*
 * Puts time readings and sleeping on top of Platform::Clock, so that callers handle plain 64-bit
 * counts instead of chrono types.
 */
#include "pendra/hostinfo.h"

#include "base/clock.h"

using Platform::Clock;

int64_t Hostinfo_SystemTimerNS() { return Clock::now().time_since_epoch().count(); }

int64_t Hostinfo_GetTimeOfDay() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::WallTime().time_since_epoch()).count();
}

void Util_Usleep(int64_t microseconds) { Clock::SleepFor(std::chrono::microseconds(microseconds)); }
