/*
 * Routes log lines to one replaceable target. Install swaps it under gMutex and Write copies the
 * pointer out before the call, so the log function runs unlocked and may itself log or install
 * another.
 */
#include "lib_log.h"

#include <memory>
#include <mutex>
#include <string>

#include "base/log_sink.h"

namespace Trunctl::LibLog {
namespace {

struct Target {
  std::function<void(int, std::string_view)> log;
  size_t maxLength = 0;
};

std::mutex gMutex;
std::shared_ptr<const Target>
    gTarget;  // Guarded by gMutex; replaced whole, so a call in flight keeps its own.

}  // namespace

void Install(std::function<void(int, std::string_view)> log, size_t maxLength) {
  auto target = log ? std::make_shared<const Target>(Target{std::move(log), maxLength}) : nullptr;
  const std::lock_guard lock(gMutex);
  gTarget = std::move(target);
}

void Write(int level, std::string_view line) {
  std::shared_ptr<const Target> target;
  {
    const std::lock_guard lock(gMutex);
    target = gTarget;
  }
  if (target != nullptr) {
    // substr stops at the end, so a line shorter than maxLength passes whole.
    target->log(level, line.substr(0, target->maxLength));
    return;
  }
  Platform::OfferLogLine(line);
}

}  // namespace Trunctl::LibLog
