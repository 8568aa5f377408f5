#pragma once

// Turns any number of refresh requests into as few refreshes as possible, one at a time: a request
// finds a runner at work or posts one; the runner refreshes until no request came in during its last
// pass. Every request is followed by at least one whole refresh that begins after it, and the
// requests that arrive during one refresh share the next. Thread-safe; the pending count is the only
// state and changes only atomically.

#include <atomic>
#include <cstdint>

#include "lindrel/functor.h"
#include "lindrel/lockable.h"
#include "lindrel/logger.h"

namespace Xera::MoProvider {

class RefreshCoalescer {
 public:
  using Post = Lindrel::Functor<void(const Lindrel::Functor<void()>& runner)>;

  // `refresh` is one pass; it runs with `lock` (the provider's) held, and whatever it throws is logged
  // on `logger` (the default logger when null) and counts as a pass done.
  RefreshCoalescer(Lindrel::Functor<void()> refresh, Lindrel::Service::Logger* logger);

  // Counts a request and, when no runner is at work, has `post` start one on the thread pool with
  // `runner`. The object and the lock must outlive the runner. A failed post throws to the caller and
  // leaves no request pending, so the next one posts again.
  void Request(Lindrel::System::LockableObject& lock, const Post& post);

  int32_t Pending() const { return pending_.load(std::memory_order_acquire); }

 private:
  void RunXeraSystemRefresh(Lindrel::System::LockableObject& lock);
  void RefreshOnce();

  const Lindrel::Functor<void()> refresh_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  std::atomic<int32_t> pending_{0};
};

}  // namespace Xera::MoProvider
