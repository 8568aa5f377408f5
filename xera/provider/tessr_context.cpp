#include "decom_entries.h"

#include "status/return_status.h"

namespace Plendsvc {

namespace {
// Taken with the object mutex held, and nothing is taken under it.
constexpr Platform::LockRank kContextLockRank = 0xF0000000;
}  // namespace

TESSRContext::TESSRContext(XeraSystemNukProvider* owner, const Lindrel::Service::Logger& logger)
    : owner_(owner), logger_(logger), mutex_("TESSRContext", kContextLockRank) {}

NUK_ReturnStatus TESSRContext::SetPending(Operation operation) {
  std::lock_guard lock(mutex_);
  if (pending_) {
    logger_.Error("Another TESSR operation is already pending");
    return NUK_EALREADY;
  }
  if (operation == Operation::kSubscribe) {
    ended_ = false;
  } else if (operation == Operation::kUnsubscribe && ended_) {
    // The subscription ended before its unsubscribe: no end would come to wait for.
    return NUK_IS_DISABLED;
  }
  pending_ = true;
  operation_ = operation;
  return NUK_OK;
}

void TESSRContext::ClearPending() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

NUK_ReturnStatus TESSRContext::WaitForCompletion() {
  std::unique_lock lock(mutex_);
  condition_.Wait(lock, [this] { return !pending_; });
  return status_;
}

void TESSRContext::Complete(NUK_ReturnStatus status) {
  std::lock_guard lock(mutex_);
  CompleteLocked(status);
}

void TESSRContext::CompleteSubscription(NUK_ReturnStatus status) {
  std::lock_guard lock(mutex_);
  if (status == NUK_IS_DISABLED) {
    ended_ = true;
  }
  if (pending_ && operation_ == Operation::kUnsubscribe && status != NUK_IS_DISABLED) {
    return;
  }
  CompleteLocked(status);
}

void TESSRContext::CompleteLocked(NUK_ReturnStatus status) {
  if (!pending_) {
    logger_.Info("No waiters");
    return;
  }
  logger_.Info("Waking up waiter. status: %1", NUK_ReturnStatusToString(status));
  status_ = status;
  pending_ = false;
  // Under the lock: the waiter cannot return, and free the context, before we are done with it.
  condition_.NotifyAll();
}

void TESSRContext::Reset() {
  std::lock_guard lock(mutex_);
  pending_ = false;
  status_ = NUK_OK;
  ended_ = false;
}

bool TESSRContext::IsPending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace Plendsvc
