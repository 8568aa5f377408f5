#pragma once

// The door of the module's entry points: whether the module is going down, and how many calls are
// inside an implementation. Both live in one word, so that admitting a call and deciding to go down
// are each one atomic step: the idle monitor can close the door only while no call is inside, and a
// call that got in keeps the daemon up until it leaves. Lock-free and thread-safe.

#include <atomic>
#include <cstdint>

namespace Xera::MoProvider {

class CallGate {
 public:
  // Counts a call in, unless the module is going down; then nothing changes and the call is refused.
  bool TryEnter();
  // Counts an admitted call out.
  void Leave();

  // Marks the module as going down when no call is inside; false, and nothing changes, otherwise.
  bool CloseIfIdle();
  // Marks the module as going down whatever is inside (the exit clean-up).
  void Close();
  // Clears the mark (start-up).
  void Open();

  bool IsClosed() const;
  int32_t InFlight() const;

 private:
  static constexpr uint32_t kClosed = 1U << 31;

  std::atomic<uint32_t> word_{0};
};

}  // namespace Xera::MoProvider
