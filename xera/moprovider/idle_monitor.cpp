#include "idle_monitor.h"

#include <mutex>
#include <utility>

#include "lindrel/system_factory.h"
#include "pybrel/fault.h"
#include "xeralib/exceptions.h"

namespace Xera::MoProvider {

std::string DescribeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Trunctl::Lib::TrunctlException& library) {
    return library.GetDetailedMessage();
  } catch (const std::exception& other) {
    return Pybrel::DescribeException(other);
  } catch (...) {
    return "unknown exception";
  }
}

IdleMonitor::IdleMonitor(CallGate& gate, Lindrel::Service::Logger* logger, Host host)
    : gate_(gate),
      logger_(logger),
      host_(std::move(host)),
      mutex_(Lindrel::System::SystemFactory::GetInstance().CreateMutex("idle monitor")) {}

const Lindrel::Service::Logger& IdleMonitor::Log() const {
  return logger_ != nullptr ? *logger_ : *Lindrel::Service::Logger::sDefaultLogger;
}

bool IdleMonitor::IsScheduled() const {
  const std::lock_guard lock(*mutex_);
  return timer_ != nullptr;
}

bool IdleMonitor::ReadFeature(std::string_view failureText, bool& enabled) {
  try {
    enabled = host_.isFeatureEnabled();
  } catch (...) {
    Log().Warning(failureText, DescribeFailure(std::current_exception()));
    enabled = false;
    return false;
  }
  featureEnabled_.store(enabled, std::memory_order_release);
  return true;
}

void IdleMonitor::CancelLocked() {
  if (timer_ != nullptr) {
    timer_->Cancel();
    timer_ = nullptr;
  }
}

void IdleMonitor::ScheduleLocked() {
  apiCallCount_.store(0, std::memory_order_release);
  const uint64_t number = ++timerNumber_;
  host_.schedule([this, number] { RunDravMonitor(number); }, kPeriodMicroseconds, timer_);
}

void IdleMonitor::ScheduleDravMonitor() {
  const std::lock_guard lock(*mutex_);
  bool enabled = false;
  ReadFeature("Got exception: %1 when checking Xera enable status.", enabled);
  if (enabled) {
    CancelLocked();
    apiCallCount_.store(0, std::memory_order_release);
    return;
  }
  if (timer_ != nullptr) {
    Log().Trivia("DRAV monitor work item is already scheduled.");
    return;
  }
  Log().Verbose("Scheduling DRAV monitor.");
  ScheduleLocked();
}

void IdleMonitor::RunDravMonitor(uint64_t timer) {
  std::unique_lock lock(*mutex_);
  if (timer_ == nullptr || timer != timerNumber_) {
    return;  // cancelled since it was due
  }
  bool enabled = false;
  const bool read = ReadFeature("Got exception: %1 when checking XERA enable status.", enabled);
  if (read && enabled) {
    Log().Info("XERA is enabled on the host. Stop work item thread for DRAV monitor");
    timer_ = nullptr;
    return;
  }
  const int32_t apiCalls = ApiCallCount();
  const int32_t liveTasks = host_.liveTasks();
  Log().Info("Inprogress ops %1, called APIs %2, running Tasks %3", gate_.InFlight(), apiCalls, liveTasks);
  // The door closes only if no call is inside at this very moment; one that slipped in since the count
  // was logged keeps the daemon up for another period.
  if (read && apiCalls < 1 && liveTasks < 1 && gate_.CloseIfIdle()) {
    lock.unlock();
    Log().Info(
        "XERA not enabled on the host and  no XERA api called for %1 seconds. Shutting XERA  managment "
        "daemon down",
        kPeriodSeconds);
    if (gate_.IsClosed()) {
      host_.stopDaemon();
    }
    return;
  }
  Log().Info("XERA API called %1 times within %2 seconds. Rescheduling DRAV monitor thread.", apiCalls,
             kPeriodSeconds);
  timer_ = nullptr;
  ScheduleLocked();
}

void IdleMonitor::Shutdown() {
  const std::lock_guard lock(*mutex_);
  CancelLocked();
  gate_.Close();
}

void IdleMonitor::CountApiCall(std::string_view logName) {
  const std::lock_guard lock(*mutex_);
  const int32_t before = apiCallCount_.fetch_add(1, std::memory_order_acq_rel);
  Log().Verbose("%1 is called %2 times without XERA enabled", logName, before);
}

}  // namespace Xera::MoProvider
