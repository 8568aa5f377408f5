#include "directory_membership.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib_log.h"
#include "tessr_lib.h"
#include "tessr_protocol.h"
#include "tessrdev/tessrdev.h"

namespace Trunctl::Xera {
namespace {

// Where the directory client finds the directory.
const char* DevicePath() {
  const char* configured = std::getenv("TESSR_CHARDEV");
  return configured != nullptr ? configured : "/dev/tessr";
}

// A subscription of the process's directory client that only marks its place among the device's events.
// Its first event comes after every event that the directory sent before it was made, and its end after
// the end of every subscription made before it, since the directory ends them in the order they were
// made. It follows an entry that no node can write (owner and UUID null), so nothing else arrives.
class Fence {
 public:
  Fence() : state_(std::make_shared<State>()) {}
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;
  ~Fence() {
    if (open_) {
      TESSR_Unsubscribe(&query_, &Fence::Notify, state_.get());
    }
  }

  // False when the client is not open, or refuses.
  bool Open() {
    query_.type = static_cast<uint8_t>(TESSREntryType::NODE);
    // The client may call back before Subscribe returns; the state then lives until the last event.
    state_->self = state_;
    const NUK_ReturnStatus status = TESSR_Subscribe(&query_, &Fence::Notify, state_.get());
    if (status != NUK_OK) {
      state_->self.reset();
      // A client that is not open, or a directory that is off already, has nothing to see.
      if (status != NUK_NOT_INITIALIZED && status != NUK_SHUTTING_DOWN) {
        LibLog::Write(LibLog::kWarning, std::string("Cannot follow the directory's membership change: ") +
                                            NUK_ReturnStatusToString(status));
      }
      return false;
    }
    open_ = true;
    return true;
  }

  // The client has delivered every event that came before the fence's first (or the fence has ended).
  void WaitPassed() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->enabled || state_->ended; });
  }

  // The client has delivered the fence's end, so also that of every subscription older than it.
  void WaitEnded() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ended; });
    open_ = false;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool enabled = false;
    bool ended = false;
    std::shared_ptr<State> self;  // kept by the subscription until its last event
  };

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* state = static_cast<State*>(context);
    std::shared_ptr<State> last;
    const std::lock_guard lock(state->mutex);
    if (status == NUK_IS_ENABLED) {
      state->enabled = true;
    } else if (status == NUK_IS_DISABLED) {
      state->ended = true;
      last = std::move(state->self);
    }
    state->changed.notify_all();
    // `last` goes after the lock: the waiter's reference keeps the state alive while it is held.
  }

  std::shared_ptr<State> state_;
  TESSRQuery query_{};
  bool open_ = false;
};

enum class Switched { kDone, kNoDirectory, kFailed };

Switched Switch(bool active) {
  const int status = TessrDev_SetActive(DevicePath(), active ? 1 : 0);
  const char* what = active ? "activate" : "deactivate";
  if (status < 0) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
      return Switched::kNoDirectory;
    }
    LibLog::Write(LibLog::kWarning,
                  std::string("Cannot ") + what + " the cluster directory: " + std::strerror(error));
    return Switched::kFailed;
  }
  if (status != NUK_OK) {
    LibLog::Write(LibLog::kWarning, std::string("Cannot ") + what + " the cluster directory: " +
                                        NUK_ReturnStatusToString(static_cast<NUK_ReturnStatus>(status)));
    return Switched::kFailed;
  }
  return Switched::kDone;
}

}  // namespace

bool ActivateDirectory() {
  const Switched switched = Switch(true);
  if (switched != Switched::kDone) {
    return switched == Switched::kNoDirectory;
  }
  // The status event went out before the fence's first event, and the client maps the arena on it.
  Fence fence;
  if (!fence.Open()) {
    return true;
  }
  fence.WaitPassed();
  // A client that could not map the arena refuses every request until the directory's next status event.
  uint32_t status = 0;
  if (TESSR_GetStatus(&status) == NUK_OK && (status & kTessrStatusActive) != 0 &&
      (status & kTessrStatusArenaMapped) == 0) {
    LibLog::Write(LibLog::kWarning, "The directory client could not map the active cluster directory");
    return false;
  }
  return true;
}

void DeactivateDirectory() {
  // Made while the directory still takes subscriptions, so that it is the newest one to be ended.
  Fence fence;
  const bool following = fence.Open();
  if (Switch(false) != Switched::kDone) {
    return;
  }
  if (following) {
    fence.WaitEnded();
  }
}

}  // namespace Trunctl::Xera
