#pragma once

// Watches one operation for the life of the scope: when it is still open after its time-out, the
// logger reports it, and with the panic flag the process stops with a report. Time runs on the shared
// clock. Thread-safe; one process-wide watcher thread serves every tracer.

#include <cstdint>
#include <string>

#include "lindrel/logger.h"

namespace Pybrel {

class XERA_EXPORT OpTracer {
 public:
  // A time-out of 0 or less watches nothing. `logger` may be null (the default logger).
  OpTracer(Lindrel::Service::Logger* logger, std::string name, int64_t timedOutSec, bool panicOnTimedOut);
  OpTracer(const OpTracer&) = delete;
  OpTracer& operator=(const OpTracer&) = delete;
  // An operation that was reported as overdue reports its end too.
  ~OpTracer();

 private:
  uint64_t ticket_ = 0;
};

}  // namespace Pybrel
