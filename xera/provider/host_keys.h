#pragma once

// The host's encryption keys: installing the library's host key into the host through the host agent's
// crypto manager, the key checker that loads the key-encryption key once the servers answer, and the
// provider's side of the bridge's encryption update. Key material is fetched from the library when it is
// needed, encoded into the one request that carries it and dropped; it is never logged or kept.

#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "lindrel/thread_pool.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// How often the key checker tries while the key-encryption key is not loaded.
inline constexpr int64_t kKeyCheckIntervalMicroseconds = 120'000'000;
// A key change task is read this often, this many times at most.
inline constexpr int kKeyChangePollSeconds = 3;
inline constexpr int kKeyChangePolls = 41;

class HostKeys {
 public:
  explicit HostKeys(XeraSystemNukProvider& provider);
  ~HostKeys();
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;

  // Schedules the key checker in 120 s unless it is scheduled already. Called by `Init` with the object
  // mutex held.
  void SetupKeyChecker();
  // The key checker's body: prepares the host and loads the keys when the host needs them, and schedules
  // itself again until they are loaded. Failures are logged.
  void CheckAndLoadKeys();

  // Makes the host crypto-safe with the library's current host key: installs it as the first key, or
  // replaces another one by a change task that it waits for (about two minutes at most). Run without the
  // object mutex. Throws `Trunctl::Lib::Xera::XeraCtlException` for a key that is not valid, a host that
  // cannot be prepared or a key that cannot be fetched for a host that is not safe, and
  // `Quelo::Fault::SystemError` when the change task does not end; refusals of the crypto manager that
  // leave the host with its key are warnings.
  void PrepareHostCryptoState();
  // The bridge's encryption update; a library exception becomes `Quelo::Fault::SystemError`. The caller
  // holds the object mutex.
  void UpdateEncryptionConfig(const Xerasvc::EncryptionInfoRecord& record, bool& kekRekeyed,
                              bool& kmsReplaced, std::string& oldKekId, std::string& oldKmsClusterId);
  // The bridge's step after a change of keys; a library exception becomes `Quelo::Fault::SystemError`.
  void EncryptionPostCheck(bool kekRekeyed, bool kmsReplaced, const std::string& oldKekId,
                           const std::string& oldKmsClusterId);

 private:
  void ScheduleKeyCheck();

  XeraSystemNukProvider& provider_;

  // The checker's pending run: set under the object mutex by `SetupKeyChecker` and by the checker's own
  // run on its timer thread, so it has a lock of its own, taken after every other.
  mutable Platform::Mutex timerMutex_{"HostKeys.timer"};
  Lindrel::Ref<Lindrel::System::ScheduledItem> keyCheckTimer_;
};

}  // namespace Plendsvc
