#include "base/faults.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace Platform::Faults {
namespace {

constexpr size_t kHistoryLength = 4096;
constexpr uint32_t kHold = 0;

struct Rule {
  std::string prefix;
  uint64_t callsToSkip;
  uint64_t times;
  uint32_t code;  // kHold blocks the call instead of failing it

  bool Fires(std::string_view point) {
    if (times == 0 || !point.starts_with(prefix)) {
      return false;
    }
    if (callsToSkip > 0) {
      --callsToSkip;
      return false;
    }
    --times;
    return true;
  }
};

struct Points {
  std::mutex mutex;
  std::condition_variable released;
  std::vector<Rule> rules;
  std::map<std::string, uint64_t, std::less<>> calls;
  std::deque<const std::string*> history;  // keys of `calls`
  uint64_t fired = 0;
  uint64_t releases = 0;
};

// Never destroyed: stand-ins are still called while the process exits.
Points& State() {
  static auto& points = *new Points;
  return points;
}

void Record(Points& state, std::string_view point) {
  auto entry = state.calls.find(point);
  if (entry == state.calls.end()) {
    entry = state.calls.emplace(point, 0).first;
  }
  ++entry->second;
  state.history.push_back(&entry->first);
  if (state.history.size() > kHistoryLength) {
    state.history.pop_front();
  }
}

}  // namespace

uint32_t Pass(std::string_view point) {
  Points& state = State();
  std::unique_lock lock(state.mutex);
  Record(state, point);
  uint32_t code = 0;
  bool hold = false;
  for (Rule& rule : state.rules) {
    if (!rule.Fires(point)) {
      continue;
    }
    ++state.fired;
    if (rule.code == kHold) {
      hold = true;
    } else {
      code = rule.code;
    }
  }
  if (hold) {
    state.released.wait(lock, [&state, before = state.releases] { return state.releases != before; });
  }
  return code;
}

void Fail(std::string_view prefix, uint64_t nth, uint32_t code, uint64_t times) {
  const std::lock_guard lock(State().mutex);
  State().rules.push_back({std::string(prefix), nth > 0 ? nth - 1 : 0, times, code});
}

void Block(std::string_view prefix, uint64_t nth) { Fail(prefix, nth, kHold); }

void Release() {
  const std::lock_guard lock(State().mutex);
  ++State().releases;
  State().released.notify_all();
}

void Reset() {
  {
    const std::lock_guard lock(State().mutex);
    State().rules.clear();
    State().history.clear();
    State().calls.clear();
    State().fired = 0;
  }
  Release();
}

uint64_t Calls(std::string_view prefix) {
  const std::lock_guard lock(State().mutex);
  uint64_t total = 0;
  for (const auto& [point, count] : State().calls) {
    total += point.starts_with(prefix) ? count : 0;
  }
  return total;
}

uint64_t Fired() {
  const std::lock_guard lock(State().mutex);
  return State().fired;
}

std::vector<std::string> History(std::string_view prefix) {
  const std::lock_guard lock(State().mutex);
  std::vector<std::string> points;
  for (const std::string* point : State().history) {
    if (point->starts_with(prefix)) {
      points.push_back(*point);
    }
  }
  return points;
}

}  // namespace Platform::Faults
