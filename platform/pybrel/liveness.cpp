#include "pybrel/liveness.h"

#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "lindrel/exception.h"
#include "pybrel/gil.h"

namespace Pybrel {

using Platform::Clock;

// Shared by the checker and its two threads: the ticker, which keeps the period and the time-out, and
// the prober, which runs the probe. A prober that hangs in the probe may outlive `Stop`; it holds the
// state, and leaves without calling the probe again.
struct LivenessChecker::State {
  State(LivenessCheckConfig settings, Lindrel::Functor<bool()> check, Lindrel::Service::Logger* log)
      : config(std::move(settings)),
        probe(std::move(check)),
        logger(log != nullptr ? Lindrel::Ref<Lindrel::Service::Logger>(log)
                              : Lindrel::Service::Logger::sDefaultLogger->CreateLogger(config.name)) {}

  const LivenessCheckConfig config;
  const Lindrel::Functor<bool()> probe;
  const Lindrel::Ref<Lindrel::Service::Logger> logger;

  Platform::Mutex mutex{"Pybrel.LivenessChecker"};
  Platform::CondVar changed;
  // Guarded by `mutex`.
  bool running = false;
  bool stopping = false;
  bool probeWanted = false;
  bool probing = false;
  uint64_t rounds = 0;  // probes finished
  uint64_t failed = 0;
  uint64_t calls = 0;
  std::thread ticker;
  std::thread prober;

  void Fail(const char* what) {
    ++failed;
    logger->Error("Liveness check %1 failed: %2", config.name, what);
  }

  void Tick() {
    std::unique_lock lock(mutex);
    Clock::time_point next = Clock::now() + std::chrono::seconds(config.period);
    while (!stopping) {
      if (changed.WaitUntil(lock, next, [this] { return stopping; })) {
        break;
      }
      next += std::chrono::seconds(config.period);
      if (probing || probeWanted) {
        Fail("the previous probe has not returned yet");
        continue;
      }
      probeWanted = true;
      const uint64_t round = rounds;
      changed.NotifyAll();
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(config.timedOut);
      if (!changed.WaitUntil(lock, deadline, [&] { return stopping || rounds != round; })) {
        Fail("the probe did not return in time");
      }
    }
  }

  void Probe() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.Wait(lock, [this] { return stopping || probeWanted; });
      if (stopping) {
        return;
      }
      probeWanted = false;
      probing = true;
      ++calls;
      lock.unlock();
      bool alive = false;
      try {
        alive = probe();
      } catch (const std::exception& failure) {
        logger->Error("Liveness probe %1 raised: %2", config.name, failure.what());
      }
      lock.lock();
      probing = false;
      ++rounds;
      if (!alive && !stopping) {
        Fail("the probe answered that it is not alive");
      }
      changed.NotifyAll();
    }
  }
};

LivenessChecker::LivenessChecker(LivenessCheckConfig config, Lindrel::Functor<bool()> probe,
                                 Lindrel::Service::Logger* logger)
    : state_(std::make_shared<State>(std::move(config), std::move(probe), logger)) {}

LivenessChecker::~LivenessChecker() { Stop(); }

void LivenessChecker::Start() {
  if (state_->config.period < 1 || state_->config.timedOut < 1) {
    throw Lindrel::InvalidArgumentException("A liveness check needs a period and a time-out of at least 1 s");
  }
  GilRelease released;
  std::lock_guard lock(state_->mutex);
  if (state_->running || state_->stopping) {
    return;
  }
  state_->running = true;
  state_->ticker = std::thread([state = state_] { state->Tick(); });
  state_->prober = std::thread([state = state_] { state->Probe(); });
}

void LivenessChecker::Stop() {
  // The probe may be waiting for the interpreter lock: give it up while the threads end.
  GilRelease released;
  std::thread ticker;
  std::thread prober;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.NotifyAll();
    ticker = std::move(state_->ticker);
    prober = std::move(state_->prober);
    if (state_->probing && prober.joinable()) {
      // A hung probe may never return; its thread finishes on its own when it does.
      prober.detach();
    }
  }
  if (ticker.joinable()) {
    ticker.join();
  }
  if (prober.joinable()) {
    prober.join();
  }
}

uint64_t LivenessChecker::GetFailedChecks() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

uint64_t LivenessChecker::GetProbeCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace Pybrel
