#pragma once

// Timing records of the entry handlers, written to the trace stream when the database's trace switch is on
// and the placement trace class is above level 1.

#include <chrono>
#include <cstdint>

#include "base/clock.h"
#include "pendra/trace.h"
#include "xera_pxdb_store.h"

inline constexpr uint32_t kPxdbTraceClass = 79;
inline constexpr uint32_t kPxdbTraceMinLevel = 2;

// One record, named after the handler, when the scope ends.
class PxdbHandlerTrace {
 public:
  explicit PxdbHandlerTrace(const char* event) : event_(event), start_(Platform::Clock::now()) {}
  PxdbHandlerTrace(const PxdbHandlerTrace&) = delete;
  ~PxdbHandlerTrace() {
    if (Pxdb_IsTraceEnabled() && Trace_ClassLevelGet(kPxdbTraceClass) >= kPxdbTraceMinLevel) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Platform::Clock::now() - start_);
      Trace_Notify(traceStreamTables, Trace_CreateWallClockEntry(kPxdbTraceClass, event_, elapsed.count()));
    }
  }

 private:
  const char* event_;
  Platform::Clock::time_point start_;
};
