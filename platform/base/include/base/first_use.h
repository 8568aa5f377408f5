#pragma once

// A value of the host that a stand-in makes at its first use, under the root of that moment, and keeps
// for the life of the process: never destroyed, since the pool's threads may still call the stand-ins
// while the process runs its exit handlers. Registered with `OnForgetHostState`, a test program forgets it
// between tests, each of which starts on a host of its own; what is forgotten stays, reachable, for
// whoever still holds it, and the next use makes it anew. Thread-safe; make one per value, never
// destroyed (`*new FirstUse<T>()`).

#include <atomic>
#include <mutex>
#include <vector>

#include "base/root.h"

namespace Platform {

template <typename Value>
class FirstUse {
 public:
  FirstUse() {
    OnForgetHostState([this] { Forget(); });
  }
  FirstUse(const FirstUse&) = delete;
  FirstUse& operator=(const FirstUse&) = delete;

  // The value, made by `make` (which returns it new) at the first call since the start or the last
  // forgetting. A `make` that throws leaves nothing, so the next call tries again.
  template <typename Make>
  Value& Get(Make make) {
    if (Value* value = value_.load(std::memory_order_acquire)) {
      return *value;
    }
    const std::lock_guard lock(creation_);
    if (Value* value = value_.load(std::memory_order_acquire)) {
      return *value;
    }
    Value* value = make();
    value_.store(value, std::memory_order_release);
    return *value;
  }

 private:
  void Forget() {
    const std::lock_guard lock(creation_);
    if (Value* value = value_.exchange(nullptr, std::memory_order_acq_rel)) {
      forgotten_.push_back(value);
    }
  }

  std::mutex creation_;
  std::atomic<Value*> value_ = nullptr;
  std::vector<Value*> forgotten_;  // under `creation_`
};

}  // namespace Platform
