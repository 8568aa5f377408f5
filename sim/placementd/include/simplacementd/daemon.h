#pragma once

// A stand-in for the cluster's placement daemon as far as decommissioning goes. It follows every node
// (NODE_DECOM_STATE) and disk (DISK_DECOM_STATE) decommissioning entry of the simulated directory
// through a directory client of its own and answers what a provider writes:
//
//   code 1 (requested)         the plan's progress codes, one write each, then its end: 6 (done), or 5
//                              with the plan's error code and audit report, or nothing more (silent)
//   code 9 (cancel requested)  10, then 5 with the cancel's error code
//   anything else              nothing; a code other than the one it last wrote ends what it was doing
//
// Each write keeps the request's job type, version and affected objects and fills the progress fields.
// It writes through a control connection, so entries of any node can be followed. A held plan stops
// before its end until Release, and answers a cancel or abort meanwhile. The work runs on a thread of
// its own; all members are thread-safe. Throws std::runtime_error when the directory cannot be followed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/uuid.h"
#include "simtessr/control_client.h"
#include "status/return_status.h"
#include "tessr_entry.h"

struct TESSRContext;
struct TessrDecomStateEntry;

namespace SimPlacement {

enum class End {
  kSucceed,  // code 6
  kFail,     // code 5 with errorCode and auditReport
  kSilent,   // nothing after the progress codes
};

struct Plan {
  std::vector<uint32_t> progressCodes = {2, 3, 4};
  End end = End::kSucceed;
  NUK_ReturnStatus errorCode = NUK_FAILURE;
  std::string auditReport;
  // The error code of the 5 that ends a cancel; the daemon writes none with its 10.
  NUK_ReturnStatus cancelErrorCode = NUK_ABORTED;
  // Stop before the end until Release.
  bool hold = false;
  uint32_t totalObjects = 10;
  uint64_t totalBytes = 10ull << 30;
};

// What the daemon saw a provider ask for, in order.
struct Request {
  TESSREntryType type;
  XeraUuid owner;
  XeraUuid uuid;
  uint32_t code;  // 1 or 9
  uint32_t jobType;
};

class Daemon {
 public:
  // `socketPath` empty: the device path of the current root.
  explicit Daemon(const std::string& socketPath = "");
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon();

  // For requests that arrive from now on.
  void SetPlan(const Plan& plan);
  // Lets held plans end.
  void Release();
  // A silent daemon ignores every entry until told otherwise; what it has begun stops where it is.
  void SetSilent(bool silent);

  std::vector<Request> Requests() const;
  // The codes written to one entry, in order.
  std::vector<uint32_t> Written(TESSREntryType type, const XeraUuid& uuid) const;
  // Until the daemon has nothing left to do that is not held or silent; real time.
  bool WaitIdle(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

 private:
  using Key = std::tuple<uint8_t, XeraUuid, XeraUuid>;  // type, owner, uuid
  enum class Phase { kIdle, kProgress, kEnd, kCancelCleanup, kCancelEnd };
  struct Tracked {
    Phase phase = Phase::kIdle;
    Plan plan;
    size_t nextProgress = 0;
    uint32_t lastWritten = UINT32_MAX;  // none yet
    uint32_t updateNum = 0;
    uint64_t seenRevision = 0;  // the entry's revision when last looked at
    std::vector<uint32_t> written;
  };

  static void OnNotification(void* self, const TESSREntryHeader* header, uint32_t length,
                             NUK_ReturnStatus status);
  void Run();
  // Subscribes to every followed type that it does not follow yet; false while the directory refuses.
  bool Follow();
  void Look(const Key& key);
  void Step(const Key& key, Tracked& tracked);
  void LookAll();
  bool Runnable(const Tracked& tracked) const;
  // The entry's newest record: false when it is gone or unreadable.
  bool Read(const Key& key, TessrDecomStateEntry& record, std::vector<XeraUuid>& affected,
            std::string& report, uint64_t* revision = nullptr) const;
  void Write(const Key& key, Tracked& tracked, uint32_t code, uint32_t errorCode);

  SimTessr::ControlClient control_;
  TESSRContext* context_ = nullptr;
  uint32_t handle_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool silent_ = false;
  bool released_ = false;
  bool overflowed_ = false;
  bool busy_ = false;
  // Subscriptions that the directory ended on going inactive; once all have, they are made again.
  size_t ended_ = 0;
  bool refollow_ = false;
  Plan plan_;
  std::deque<Key> queued_;
  std::map<Key, Tracked> tracked_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace SimPlacement
