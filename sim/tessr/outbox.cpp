/*
 * Moves events to the sink in arrival order, queueing what it refuses and what comes while held.
 * PushNotification counts the waiting notifications per subscription and Fold shrinks them; Flush
 * takes from the front and Delivered settles the counts. A waiting queue drains only through
 * Flush, so it must be called again once the sink has room.
 */
#include "outbox.h"

#include "status/return_status.h"

namespace SimTessr {

void Outbox::Push(const TESSREvent& event) {
  if (SendsAtOnce() && sink_->Offer(event)) {
    return;
  }
  queue_.push_back({event, Kind::kPlain, 0});
}

void Outbox::PushNotification(const TESSREvent& event, uint64_t subscription, uint32_t backlog) {
  if (SendsAtOnce() && sink_->Offer(event)) {
    return;
  }
  Backlog& waiting = backlogs_[subscription];
  if (waiting.overflowQueued) {
    return;
  }
  if (waiting.notifications >= backlog) {
    // With a backlog of 2 and two waiting, a third turns the first into the overflow, drops the
    // second and is not queued itself.
    Fold(subscription, waiting);
    return;
  }
  queue_.push_back({event, Kind::kNotification, subscription});
  ++waiting.notifications;
}

void Outbox::Flush() {
  while (!held_ && !queue_.empty()) {
    const Queued& next = queue_.front();
    if (next.kind != Kind::kDropped && !sink_->Offer(next.event)) {
      return;
    }
    // Must come before the pop, as next refers to the front element.
    Delivered(next);
    queue_.pop_front();
  }
}

void Outbox::SetHeld(bool held) {
  held_ = held;
  Flush();
}

// The first waiting notification becomes the overflow; the others go.
void Outbox::Fold(uint64_t subscription, Backlog& backlog) {
  bool first = true;
  for (Queued& queued : queue_) {
    if (queued.kind != Kind::kNotification || queued.subscription != subscription) {
      continue;
    }
    if (first) {
      queued.kind = Kind::kOverflow;
      queued.event.status = NUK_EOVERFLOW;
      queued.event.header = {};
      first = false;
    } else {
      // Only marked, since erasing here would invalidate the loop's iterators; Flush pops it
      // without offering it.
      queued.kind = Kind::kDropped;
    }
  }
  backlog.notifications = 0;
  backlog.overflowQueued = true;
}

void Outbox::Delivered(const Queued& queued) {
  if (queued.kind != Kind::kNotification && queued.kind != Kind::kOverflow) {
    return;
  }
  const auto found = backlogs_.find(queued.subscription);
  if (found == backlogs_.end()) {
    return;
  }
  if (queued.kind == Kind::kNotification) {
    --found->second.notifications;
  } else {
    found->second.overflowQueued = false;
  }
  if (found->second.notifications == 0 && !found->second.overflowQueued) {
    backlogs_.erase(found);
  }
}

}  // namespace SimTessr
