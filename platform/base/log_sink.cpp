#include "base/log_sink.h"

#include <mutex>

namespace Platform {
namespace {

std::mutex sinkMutex;

// Never destroyed: lines are still logged while the process exits.
std::function<void(std::string_view)>& Sink() {
  static auto& sink = *new std::function<void(std::string_view)>;
  return sink;
}

}  // namespace

void SetLogSink(std::function<void(std::string_view line)> sink) {
  const std::lock_guard lock(sinkMutex);
  Sink() = std::move(sink);
}

bool OfferLogLine(std::string_view line) {
  const std::lock_guard lock(sinkMutex);
  if (!Sink()) {
    return false;
  }
  Sink()(line);
  return true;
}

}  // namespace Platform
