#pragma once

// The events on their way to one device. An event goes straight into the device's pipe when nothing is
// waiting before it; otherwise it waits here, in order, so a request never blocks on a full pipe. Entry
// notifications (NUK_OK, NUK_NOT_FOUND) of one subscription that pile up past its backlog are folded
// into one NUK_EOVERFLOW in place of the first of them; later ones are dropped until that one is out.
// Nothing else is ever folded or dropped. Not thread-safe.

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "tessr_protocol.h"

namespace SimTessr {

// Where a device's events go: false when it has no room now.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool Offer(const TESSREvent& event) = 0;
};

class Outbox {
 public:
  explicit Outbox(std::unique_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  void Push(const TESSREvent& event);
  // An entry notification of the subscription numbered `subscription`.
  void PushNotification(const TESSREvent& event, uint64_t subscription, uint32_t backlog);
  // Hands the sink what it takes; nothing while held.
  void Flush();
  void SetHeld(bool held);
  bool Waiting() const { return !queue_.empty(); }

 private:
  enum class Kind { kPlain, kNotification, kOverflow, kDropped };
  struct Queued {
    TESSREvent event;
    Kind kind;
    uint64_t subscription;
  };
  struct Backlog {
    uint32_t notifications = 0;
    bool overflowQueued = false;
  };

  bool SendsAtOnce() const { return queue_.empty() && !held_; }
  void Fold(uint64_t subscription, Backlog& backlog);
  void Delivered(const Queued& queued);

  std::unique_ptr<EventSink> sink_;
  std::deque<Queued> queue_;
  std::unordered_map<uint64_t, Backlog> backlogs_;
  bool held_ = false;
};

}  // namespace SimTessr
