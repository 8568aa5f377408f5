#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "base/export.h"

namespace Trunctl {

// A process-wide callback that may be replaced while other threads call it. Calling an empty one does
// nothing.
template <typename... Args>
class XERA_EXPORT Hook {
 public:
  Hook& operator=(std::function<void(Args...)> function) {
    const std::lock_guard lock(mutex_);
    function_.swap(function);
    return *this;
  }

  void operator()(Args... args) const {
    std::unique_lock lock(mutex_);
    const auto function = function_;
    lock.unlock();
    if (function) {
      function(args...);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(Args...)> function_;
};

}  // namespace Trunctl
