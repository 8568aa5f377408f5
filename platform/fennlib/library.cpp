// Initialisation and the directory access that the library's requests share.

#include "library.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/faults.h"
#include "base/mutex.h"
#include "tessr_lib.h"

namespace Fennlib {
namespace {

constexpr std::string_view kUriPrefix = "xera://";
// 32 hexadecimal digits and 4 hyphens. With the 7 characters of the prefix, a valid URI has
// exactly 43.
constexpr size_t kUuidTextLength = 36;

// The mutex guards both fields. The handle has a meaning only while `users` is above 0.
struct State {
  std::mutex mutex;
  uint32_t users = 0;
  uint32_t directoryHandle = 0;
};

State& GetState() {
  static State* const state = new State;  // Lives on past static destruction, as calls may.
  return *state;
}

// One write whose outcome the directory reports on its own thread, perhaps after the caller gave up
// waiting; the callback then frees it.
struct PendingWrite {
  Platform::Mutex mutex{"fennlib.write"};
  Platform::CondVar done;
  bool reported = false;
  NUK_ReturnStatus status = NUK_OK;
  // Held as 64-bit words so that the header at its start is suitably aligned.
  std::vector<uint64_t> entry;  // Header and value; stays valid until the directory answers.

  // The pointer lasts until `entry` is resized, so the buffer gets its final size first.
  TESSREntryHeader* Header() { return reinterpret_cast<TESSREntryHeader*>(entry.data()); }

  // Runs when the directory has an outcome. `context` is a heap-allocated shared_ptr, the
  // callback's own share of the write, so the write exists here even if the waiting call has
  // already returned.
  static void Report(void* context, TESSREntryHeader* /*entry*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* holder = static_cast<std::shared_ptr<PendingWrite>*>(context);
    {
      const std::lock_guard lock((*holder)->mutex);
      (*holder)->status = status;
      (*holder)->reported = true;
      (*holder)->done.NotifyAll();
    }
    // Comes after the lock's scope has closed: this may drop the last share and destroy the write
    // together with its mutex, which must not be held then.
    delete holder;
  }
};

// Submits a write and waits for its report. The caller and the callback each hold a share of the
// write, so either may finish first, and the last one to let go frees the buffer.
template <typename Submit>
FennlibError Await(const std::shared_ptr<PendingWrite>& write, Platform::Clock::duration timeout,
                   Submit submit) {
  auto* holder = new std::shared_ptr<PendingWrite>(write);
  const NUK_ReturnStatus accepted = submit(write->Header(), &PendingWrite::Report, holder);
  if (accepted != NUK_OK) {
    delete holder;  // A refused request never calls back.
    return FromDirectoryStatus(accepted);
  }
  std::unique_lock lock(write->mutex);
  // The predicate is tested under the mutex, so a report that arrived before the wait began is not
  // missed. On a timeout the callback's share stays alive for the late answer.
  if (!write->done.WaitFor(lock, timeout, [&]() { return write->reported; })) {
    return Fennlib_MakeError(FENNLIB_ERR_TIMEOUT);
  }
  return FromDirectoryStatus(write->status);
}

}  // namespace

FennlibError PassPoint(std::string_view operation) {
  std::string point = "fennlib.";
  point += operation;
  return Platform::Faults::Pass(point);
}

// Tells the state at this moment only; it takes no count, so it does not keep the library
// initialised afterwards.
bool IsInitialized() {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  return state.users > 0;
}

// `object` is assigned only on success. The length is compared before parsing, so text after the
// UUID is refused.
bool ParseObjectUri(const char* uri, XeraUuid& object) {
  if (uri == nullptr) {
    return false;
  }
  const std::string_view text(uri);
  if (!text.starts_with(kUriPrefix) || text.size() != kUriPrefix.size() + kUuidTextLength) {
    return false;
  }
  const auto parsed = XeraUuid::Parse(text.substr(kUriPrefix.size()));
  if (!parsed) {
    return false;
  }
  object = *parsed;
  return true;
}

NUK_ReturnStatus FindEntry(const XeraUuid& object, TESSREntryType type, TESSREntryHeader& header) {
  TESSRQuery query{};
  query.uuid = object;
  query.type = static_cast<uint8_t>(type);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  return TESSR_FindEntry(&query, 0, &header, sizeof header);
}

FennlibError WriteEntry(const XeraUuid& object, TESSREntryType type, std::span<const uint8_t> value,
                        Platform::Clock::duration timeout) {
  auto write = std::make_shared<PendingWrite>();
  // Rounds up to whole 8-byte words: a header and value of 45 bytes together take (45 + 7) / 8 = 6
  // words, or 48 bytes. `valueLength` keeps the exact size, so the padding is not counted as
  // value.
  write->entry.resize((sizeof(TESSREntryHeader) + value.size() + 7) / 8);
  TESSREntryHeader& header = *write->Header();
  header.uuid = object;
  header.owner = kTessrLocalNodeUuid;
  header.type = static_cast<uint8_t>(type);
  header.valueLength = static_cast<uint32_t>(value.size());
  std::memcpy(&header + 1, value.data(), value.size());
  return Await(write, timeout, [](TESSREntryHeader* entry, TESSRWriteCallback callback, void* context) {
    return TESSR_UpdateEntry(entry, callback, context);
  });
}

FennlibError RemoveEntry(const XeraUuid& object, TESSREntryType type, Platform::Clock::duration timeout) {
  auto write = std::make_shared<PendingWrite>();
  // A removal sends the header alone. The words start as zero, so `valueLength` and the other
  // fields not set below are 0.
  write->entry.resize(sizeof(TESSREntryHeader) / 8);
  TESSREntryHeader& header = *write->Header();
  header.uuid = object;
  header.owner = kTessrLocalNodeUuid;
  header.type = static_cast<uint8_t>(type);
  const FennlibError error =
      Await(write, timeout, [](TESSREntryHeader* entry, TESSRWriteCallback callback, void* context) {
        return TESSR_DeleteEntry(entry, callback, context);
      });
  // The end the caller asked for is there.
  return error == FromDirectoryStatus(NUK_NOT_FOUND) ? 0 : error;
}

// A timeout reported by the directory becomes a system error with ETIMEDOUT, while Await gives
// FENNLIB_ERR_TIMEOUT when its own wait runs out, so callers can tell the two apart. Statuses
// without a case become EIO.
FennlibError FromDirectoryStatus(NUK_ReturnStatus status) {
  switch (status) {
    case NUK_OK:
      return 0;
    case NUK_NOT_FOUND:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ENOENT);
    case NUK_TIMEOUT:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ETIMEDOUT);
    case NUK_BAD_PARAM:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EINVAL);
    case NUK_NO_ACCESS:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EACCES);
    case NUK_NO_MEMORY:
      return Fennlib_MakeError(FENNLIB_ERR_NO_MEMORY);
    case NUK_NOT_INITIALIZED:
    case NUK_SHUTTING_DOWN:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ENOTCONN);
    default:
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EIO);
  }
}

}  // namespace Fennlib

using Fennlib::GetState;

FennlibError Fennlib_Init(void) {
  if (const FennlibError injected = Fennlib::PassPoint("Init"); injected != 0) {
    return injected;
  }
  auto& state = GetState();
  // Held while the directory is opened, so a second caller waits and then finds it ready instead
  // of opening it again. A failed opening leaves the count at 0, and no Fennlib_Exit is owed.
  const std::lock_guard lock(state.mutex);
  if (state.users == 0) {
    int32_t device = -1;
    uint32_t handle = 0;
    if (TESSR_Initialize(1, &device, &handle) != NUK_OK) {
      return Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ENODEV);
    }
    state.directoryHandle = handle;
  }
  ++state.users;
  return 0;
}

void Fennlib_Exit(void) {
  // Exit has no way to report an error, so the point's code is dropped and the count still goes
  // down.
  Fennlib::PassPoint("Exit");
  auto& state = GetState();
  const std::lock_guard lock(state.mutex);
  // Without this check an extra call would wrap the unsigned count from 0 to its largest value,
  // and the library would seem initialised.
  if (state.users == 0) {
    return;
  }
  if (--state.users == 0) {
    TESSR_Deinitialize(state.directoryHandle);
  }
}
