/*
 * Uses one counter both to count requests and to claim the runner's job. Whoever raises it from
 * zero posts the runner, and a runner that finds no further request after a pass brings it back to
 * zero while still holding the lock.
 */
#include "refresh_coalescer.h"

#include <utility>

#include "pybrel/fault.h"
#include "pybrel/op_id.h"
#include "xeralib/exceptions.h"

namespace Xera::MoProvider {

RefreshCoalescer::RefreshCoalescer(Lindrel::Functor<void()> refresh, Lindrel::Service::Logger* logger)
    : refresh_(std::move(refresh)), logger_(logger) {}

void RefreshCoalescer::Request(Lindrel::System::LockableObject& lock, const Post& post) {
  if (pending_.fetch_add(1, std::memory_order_acq_rel) != 0) {
    return;  // the runner at work takes this request into its next pass
  }
  try {
    post([this, &lock] { RunXeraSystemRefresh(lock); });
  } catch (...) {
    // Left above zero, the count would make later requests return early with no runner at work.
    pending_.store(0, std::memory_order_release);
    throw;
  }
}

void RefreshCoalescer::RunXeraSystemRefresh(Lindrel::System::LockableObject& lock) {
  for (;;) {
    const Pybrel::OpIdOnStack opId("refresh", "");
    lock.Lock();
    RefreshOnce();
    // Requests that came in during this pass are served together by one more.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
      lock.Unlock();
      return;
    }
    // Ten requests during a pass make the count 11; the subtraction leaves 10, and this store
    // folds them into one for the next pass. A request that slips in just before the store is
    // served by that pass too, as it has yet to begin.
    pending_.store(1, std::memory_order_release);
    lock.Unlock();
  }
}

void RefreshCoalescer::RefreshOnce() {
  const Lindrel::Service::Logger& log =
      logger_ != nullptr ? *logger_ : *Lindrel::Service::Logger::sDefaultLogger;
  // An exception that got out would skip both the countdown and the unlock in the runner's loop.
  try {
    refresh_();
  } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
    log.Error("XeraSystemNukProvider refresh failed with XeraCtlException: %1", failure.GetDetailedMessage());
  } catch (const Lindrel::Exception& failure) {
    log.Error("XeraSystemNukProvider refresh failed with exception: %1", failure.GetMessage());
  } catch (const std::exception& failure) {
    log.Error("XeraSystemNukProvider refresh failed with exception: %1", Pybrel::DescribeException(failure));
  } catch (...) {
    log.Error("XeraSystemNukProvider refresh failed with exception: %1", "unknown exception");
  }
}

}  // namespace Xera::MoProvider
