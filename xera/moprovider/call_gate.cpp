#include "call_gate.h"

namespace Xera::MoProvider {

bool CallGate::TryEnter() {
  uint32_t current = word_.load(std::memory_order_acquire);
  do {
    if ((current & kClosed) != 0) {
      return false;
    }
  } while (!word_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire));
  return true;
}

void CallGate::Leave() { word_.fetch_sub(1, std::memory_order_acq_rel); }

bool CallGate::CloseIfIdle() {
  uint32_t idle = 0;
  return word_.compare_exchange_strong(idle, kClosed, std::memory_order_acq_rel, std::memory_order_acquire);
}

void CallGate::Close() { word_.fetch_or(kClosed, std::memory_order_acq_rel); }

void CallGate::Open() { word_.fetch_and(~kClosed, std::memory_order_acq_rel); }

bool CallGate::IsClosed() const { return (word_.load(std::memory_order_acquire) & kClosed) != 0; }

int32_t CallGate::InFlight() const {
  return static_cast<int32_t>(word_.load(std::memory_order_acquire) & ~kClosed);
}

}  // namespace Xera::MoProvider
