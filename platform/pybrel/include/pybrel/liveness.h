#pragma once

// Calls a probe every period on a thread of its own; a probe that returns false, or has not returned
// `timedOut` seconds after it began, is a failed check, reported on the logger at error level. While a
// probe hangs no other one starts, and each period that finds it still running counts as failed again.
// Time runs on the shared clock.

#include <cstdint>
#include <memory>
#include <string>

#include "lindrel/functor.h"
#include "lindrel/logger.h"

namespace Pybrel {

struct LivenessCheckConfig {
  std::string name;
  int64_t period = 0;    // seconds, at least 1
  int64_t timedOut = 0;  // seconds, at least 1
};

class XERA_EXPORT LivenessChecker : public Lindrel::ObjectImpl {
 public:
  // `logger` may be null: the default logger, under the checker's name.
  LivenessChecker(LivenessCheckConfig config, Lindrel::Functor<bool()> probe,
                  Lindrel::Service::Logger* logger = nullptr);
  // Stops the checker.
  ~LivenessChecker() override;

  // The first probe runs one period after `Start`. Throws `Lindrel::InvalidArgumentException` for a
  // period or time-out below 1 s. Starting a started checker does nothing.
  void Start();
  // After `Stop` returns the probe is not called again. A probe that is running is not waited for when
  // it has hung, so that a probe waiting for the interpreter lock cannot hold up the caller; a caller
  // that holds the interpreter lock gives it up while it waits. Idempotent.
  void Stop();

  // Checks that failed since `Start`, for diagnostics and tests.
  uint64_t GetFailedChecks() const;
  uint64_t GetProbeCalls() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Pybrel
