// The placement daemon's side of decommissioning: one thread that reads each changed entry and takes the
// next step for it.

#include "simplacementd/daemon.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"

namespace SimPlacement {

namespace {

// OnNotification takes the size of this list as the number of subscriptions that end when the
// directory goes inactive, so each type here must be subscribed exactly once.
constexpr uint8_t kFollowedTypes[] = {static_cast<uint8_t>(TESSREntryType::NODE_DECOM_STATE),
                                      static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE)};
// How often a directory that is still inactive is asked again for the subscriptions.
constexpr std::chrono::milliseconds kRefollowPause{20};
constexpr uint8_t kEveryEntryOfType = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;

TESSRQuery FollowQuery(uint8_t type) {
  TESSRQuery query{};
  query.type = type;
  query.flags = kEveryEntryOfType;
  return query;
}

}  // namespace

// Opens the directory, starts the thread, then subscribes, so a notification that comes during the
// second subscription already has a thread to serve it.
Daemon::Daemon(const std::string& socketPath) : control_(socketPath) {
  const NUK_ReturnStatus opened = TESSRMI_Initialize(
      1, nullptr, 1, socketPath.empty() ? nullptr : socketPath.c_str(), &handle_, &context_);
  if (opened != NUK_OK) {
    throw std::runtime_error("placement daemon: cannot open the directory");
  }
  thread_ = std::thread([this] { Run(); });
  for (const uint8_t type : kFollowedTypes) {
    const TESSRQuery query = FollowQuery(type);
    if (TESSRMI_Subscribe(context_, &query, &Daemon::OnNotification, this, 0) != NUK_OK) {
      {
        // A constructor that throws gets no destructor call, and destroying a joinable std::thread
        // ends the program. The thread is therefore stopped and joined here, before the context it
        // uses is closed.
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      changed_.notify_all();
      thread_.join();
      TESSRMI_DeinitializeEx(context_, handle_, 1);
      throw std::runtime_error("placement daemon: cannot follow the decommissioning entries");
    }
  }
}

Daemon::~Daemon() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined while the context is still open, as a step under way may be using it. Notifications
  // that come between the join and the shutdown touch members that are still alive.
  thread_.join();
  // The forced shutdown ends the subscriptions before the context goes, so no callback outlives us.
  TESSRMI_DeinitializeEx(context_, handle_, 1);
}

// Applies to requests seen from now on, since an entry under way keeps its own copy of the plan.
// Clearing `released_` makes held endings wait for another Release.
void Daemon::SetPlan(const Plan& plan) {
  std::lock_guard lock(mutex_);
  plan_ = plan;
  released_ = false;
}

void Daemon::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void Daemon::SetSilent(bool silent) {
  {
    std::lock_guard lock(mutex_);
    silent_ = silent;
    // Notifications were dropped during the silence, so the changed entries are unknown and a full
    // look replaces them. Entries whose revision has not moved are then skipped by Look.
    if (!silent) {
      overflowed_ = true;  // look again at whatever changed meanwhile
    }
  }
  changed_.notify_all();
}

std::vector<Request> Daemon::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<uint32_t> Daemon::Written(TESSREntryType type, const XeraUuid& uuid) const {
  std::lock_guard lock(mutex_);
  // The owner is left out of the comparison: the first entry with this type and identifier
  // answers. An entry the daemon does not know gives an empty list.
  for (const auto& [key, tracked] : tracked_) {
    if (std::get<0>(key) == static_cast<uint8_t>(type) && std::get<2>(key) == uuid) {
      return tracked.written;
    }
  }
  return {};
}

// True once nothing is left to do, false when the deadline passes first. An ending held back by
// its plan is not runnable and counts as idle, so a test can wait here and then call Release.
bool Daemon::WaitIdle(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [this] {
    // In silence, queued work stays where it is, so idle just means that no step is under way.
    if (silent_) {
      return !busy_;
    }
    return !busy_ && queued_.empty() && !overflowed_ &&
           std::none_of(tracked_.begin(), tracked_.end(),
                        [this](const auto& entry) { return Runnable(entry.second); });
  });
}

// Notes which entry changed and leaves reading it to the thread. The codes that cannot name an
// entry ask for a full look instead.
void Daemon::OnNotification(void* self, const TESSREntryHeader* header, uint32_t, NUK_ReturnStatus status) {
  auto& daemon = *static_cast<Daemon*>(self);
  {
    std::lock_guard lock(daemon.mutex_);
    // Handled before the check for silence, so a silent daemon still gets its subscriptions back.
    // Each followed type reports its own end, and the thread is asked to subscribe again once both
    // have.
    if (status == NUK_IS_DISABLED) {
      // The directory went inactive: follow it again when it is back, as the cluster's daemon does.
      if (++daemon.ended_ == std::size(kFollowedTypes)) {
        daemon.ended_ = 0;
        daemon.refollow_ = true;
        daemon.changed_.notify_all();
      }
      return;
    }
    if (daemon.silent_) {
      return;
    }
    if ((status == NUK_OK || status == NUK_NOT_FOUND) && header != nullptr) {
      // The mask strips the bits outside the type, so that the key equals the one LookAll builds
      // for the same entry. A removed entry is queued as well; Look then finds it gone.
      daemon.queued_.emplace_back(header->type & kTessrEntryTypeMask, header->owner, header->uuid);
    } else if (status == NUK_EOVERFLOW || status == NUK_IS_ENABLED) {
      daemon.overflowed_ = true;
    } else {
      return;
    }
  }
  daemon.changed_.notify_all();
}

// The caller holds `mutex_`, as `released_` changes under it.
bool Daemon::Runnable(const Tracked& tracked) const {
  switch (tracked.phase) {
    case Phase::kIdle:
      return false;
    case Phase::kProgress:
      return true;
    case Phase::kEnd:
      // A plan that ends in silence leaves its entry in this phase until someone writes to it.
      // Holding affects only this ending: progress and both cancel phases go on regardless.
      return tracked.plan.end != End::kSilent && (!tracked.plan.hold || released_);
    case Phase::kCancelCleanup:
    case Phase::kCancelEnd:
      return true;
  }
  return false;
}

// Tries both types even when the first fails. NUK_EXISTS counts as success because an earlier
// attempt may have subscribed that type already. Run calls this without the lock, which
// OnNotification needs.
bool Daemon::Follow() {
  bool following = true;
  for (const uint8_t type : kFollowedTypes) {
    const TESSRQuery query = FollowQuery(type);
    const NUK_ReturnStatus status = TESSRMI_Subscribe(context_, &query, &Daemon::OnNotification, this, 0);
    following = following && (status == NUK_OK || status == NUK_EXISTS);
  }
  return following;
}

// The thread's loop: wait for work, subscribe again if needed, look at changed entries, then take
// steps. The lock is let go around directory calls, so the flags must be checked anew after each
// of them.
void Daemon::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || refollow_ ||
             (!silent_ && (!queued_.empty() || overflowed_ ||
                           std::any_of(tracked_.begin(), tracked_.end(),
                                       [this](const auto& entry) { return Runnable(entry.second); })));
    });
    if (stopping_) {
      return;
    }
    if (refollow_) {
      lock.unlock();
      const bool following = Follow();
      lock.lock();
      refollow_ = !following;
      if (!following) {
        // Waits without a condition: a wake-up before the pause is over merely brings the next
        // attempt forward, and the wait at the top notices a stop.
        changed_.wait_for(lock, kRefollowPause);
        continue;
      }
    }
    // Set under the lock before work leaves the queue, so WaitIdle cannot see an empty queue while
    // the last entry is still being handled.
    busy_ = true;
    if (overflowed_) {
      // Cleared before the look, so an overflow reported during it causes another one.
      overflowed_ = false;
      lock.unlock();
      LookAll();
      lock.lock();
    }
    while (!queued_.empty() && !stopping_ && !silent_) {
      const Key key = queued_.front();
      queued_.pop_front();
      lock.unlock();
      Look(key);
      lock.lock();
    }
    // One step for each entry that has one, so that entries advance side by side.
    std::vector<Key> runnable;
    for (const auto& [key, tracked] : tracked_) {
      if (Runnable(tracked)) {
        runnable.push_back(key);
      }
    }
    for (const Key& key : runnable) {
      if (stopping_ || silent_ || !queued_.empty()) {
        break;  // what changed meanwhile comes first
      }
      Tracked& tracked = tracked_[key];
      // Checked again because the lock was free during earlier steps, and a SetPlan in between may
      // have put a hold back in force.
      if (Runnable(tracked)) {
        lock.unlock();
        Step(key, tracked);
        lock.lock();
      }
    }
    busy_ = false;
    changed_.notify_all();
  }
}

void Daemon::LookAll() {
  for (const uint8_t type : kFollowedTypes) {
    TESSRQuery query = FollowQuery(type);
    TESSREntryHeader header{};
    uint32_t flags = 0;
    std::vector<Key> keys;
    // The buffer has room for the header alone, which is enough for a key. Keys are collected
    // first, so that the reads in Look do not fall in the middle of the walk.
    while (TESSRMI_FindEntry(context_, &query, flags, &header, sizeof header) == NUK_OK) {
      keys.emplace_back(type, header.owner, header.uuid);
      flags = kTessrFindNext;
    }
    for (const Key& key : keys) {
      Look(key);
    }
  }
}

// Gives the decoded record, with its list and text copied out. False covers both an entry that is
// gone and one that cannot be decoded.
bool Daemon::Read(const Key& key, TessrDecomStateEntry& record, std::vector<XeraUuid>& affected,
                  std::string& report, uint64_t* revision) const {
  TESSRQuery query{};
  query.owner = std::get<1>(key);
  query.uuid = std::get<2>(key);
  query.type = std::get<0>(key);
  query.flags = kTessrQueryAnyRevision;
  // 64-bit words give the header suitable alignment; 512 of them make 4096 bytes.
  std::vector<uint64_t> words(512);
  for (;;) {
    TESSRQuery probe = query;
    if (TESSRMI_FindEntry(context_, &probe, 0, words.data(), static_cast<uint32_t>(words.size() * 8)) !=
        NUK_OK) {
      return false;
    }
    const auto* header = reinterpret_cast<const TESSREntryHeader*>(words.data());
    const size_t whole = sizeof(TESSREntryHeader) + header->valueLength;
    // The header tells the full size. An entry of 5000 bytes grows the buffer to 625 words and is
    // read again, in a loop because it may have changed in the meantime.
    if (whole > words.size() * 8) {
      words.resize((whole + 7) / 8);
      continue;
    }
    record = {};
    if (ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, header + 1,
                                    header->valueLength, kTessrDecomStateEntryName, &record) != NUK_OK) {
      return false;
    }
    affected.assign(record.affObjList.begin(), record.affObjList.end());
    if (revision != nullptr) {
      *revision = header->revision;
    }
    report = record.auditReport != nullptr ? record.auditReport : "";
    // Frees what the list and text pointers in `record` refer to, so callers use the copies. Write
    // points the record at them before it encodes it.
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
    return true;
  }
}

// Reads the entry as it stands now and sets its phase accordingly. Several notifications for one
// key may thus lead to the same read, which the revision check sorts out.
void Daemon::Look(const Key& key) {
  TessrDecomStateEntry record{};
  std::vector<XeraUuid> affected;
  std::string report;
  uint64_t revision = 0;
  const bool present = Read(key, record, affected, report, &revision);
  std::lock_guard lock(mutex_);
  Tracked& tracked = tracked_[key];
  if (!present) {
    tracked.phase = Phase::kIdle;
    // UINT32_MAX stands for "nothing written by us". Without the reset, a new entry under the same
    // key could be mistaken for our own write.
    tracked.lastWritten = UINT32_MAX;
    return;
  }
  if (revision == tracked.seenRevision) {
    return;  // told twice of the same write
  }
  tracked.seenRevision = revision;
  if (record.decomState == tracked.lastWritten) {
    return;  // our own write
  }
  tracked.lastWritten = UINT32_MAX;
  switch (record.decomState) {
    case kTessrDecomRequested:
      requests_.push_back({static_cast<TESSREntryType>(std::get<0>(key)), std::get<1>(key), std::get<2>(key),
                           record.decomState, record.decomJobType});
      // Copied, so that a later SetPlan leaves this run alone.
      tracked.plan = plan_;
      tracked.nextProgress = 0;
      // With no progress codes the run goes straight to its end, since Step would otherwise index
      // an empty list.
      tracked.phase = tracked.plan.progressCodes.empty() ? Phase::kEnd : Phase::kProgress;
      break;
    case kTessrDecomCancelRequested:
      requests_.push_back({static_cast<TESSREntryType>(std::get<0>(key)), std::get<1>(key), std::get<2>(key),
                           record.decomState, record.decomJobType});
      if (tracked.phase == Phase::kIdle) {
        tracked.plan = plan_;  // a cancel of a request this daemon did not see
      }
      // Replaces the phase under way, so progress stops and the next step writes the cleaning
      // code.
      tracked.phase = Phase::kCancelCleanup;
      break;
    default:
      // A reset, an abort or someone else's state: whatever was under way is over.
      tracked.phase = Phase::kIdle;
      break;
  }
}

// Picks the next code under the lock, writes it without the lock, and moves on only if that code
// is the last one written. When Write gives up it sets the entry to idle instead.
void Daemon::Step(const Key& key, Tracked& tracked) {
  // `tracked` lives in the map, whose nodes stay put; only this thread changes it.
  uint32_t code = 0;
  uint32_t errorCode = 0;
  Phase next = Phase::kIdle;
  {
    std::lock_guard lock(mutex_);
    switch (tracked.phase) {
      case Phase::kProgress:
        // Counted before the write, so Write sees this step as done. With two codes, the first
        // call leaves the phase at progress and the second moves it to the end.
        code = tracked.plan.progressCodes[tracked.nextProgress++];
        next = tracked.nextProgress < tracked.plan.progressCodes.size() ? Phase::kProgress : Phase::kEnd;
        break;
      case Phase::kEnd:
        code = tracked.plan.end == End::kSucceed ? kTessrDecomDone : kTessrDecomFailed;
        errorCode = tracked.plan.end == End::kSucceed ? NUK_OK : tracked.plan.errorCode;
        break;
      case Phase::kCancelCleanup:
        code = kTessrDecomCancelCleaning;
        next = Phase::kCancelEnd;
        break;
      case Phase::kCancelEnd:
        code = kTessrDecomFailed;
        errorCode = tracked.plan.cancelErrorCode;
        break;
      case Phase::kIdle:
        return;
    }
  }
  Write(key, tracked, code, errorCode);
  std::lock_guard lock(mutex_);
  if (tracked.lastWritten == code) {
    tracked.phase = next;
  }
}

// Changes the current record and puts it back whole, so fields that the daemon does not set keep
// what the requester wrote.
void Daemon::Write(const Key& key, Tracked& tracked, uint32_t code, uint32_t errorCode) {
  TessrDecomStateEntry record{};
  std::vector<XeraUuid> affected;
  std::string report;
  if (!Read(key, record, affected, report)) {
    std::lock_guard lock(mutex_);
    tracked.phase = Phase::kIdle;
    return;
  }
  Plan plan;
  {
    // The record must hold our last code or, if we have written nothing since the request, the
    // request's own code. Anything else is dropped here and queued for Look to judge.
    std::lock_guard lock(mutex_);
    // Someone wrote since we looked: that write decides, and its notification is on its way.
    const uint32_t expected =
        tracked.lastWritten == UINT32_MAX
            ? (tracked.phase == Phase::kCancelCleanup ? kTessrDecomCancelRequested : kTessrDecomRequested)
            : tracked.lastWritten;
    if (record.decomState != expected) {
      tracked.phase = Phase::kIdle;
      queued_.push_back(key);
      return;
    }
    plan = tracked.plan;
  }
  // A failed run and a finished cancel write the same code; the phase tells them apart.
  const bool cancelling =
      code == kTessrDecomCancelCleaning || (code == kTessrDecomFailed && tracked.phase == Phase::kCancelEnd);
  // The ending counts as one step more than the progress codes. With three codes there are 4
  // steps, so the first write gives progress 25, 2 of 10 objects and 750 of 1000 bytes remaining.
  // A failure after all three codes stays at 75.
  const uint32_t steps = static_cast<uint32_t>(plan.progressCodes.size()) + 1;
  const uint32_t done = code == kTessrDecomDone
                            ? steps
                            : std::min<uint32_t>(static_cast<uint32_t>(tracked.nextProgress), steps);
  record.decomState = code;
  record.errorCode = errorCode;
  record.updateNum = ++tracked.updateNum;
  // A cancel leaves the figures as the run last wrote them.
  if (!cancelling) {
    record.progress = done * 100 / steps;
    record.totalObjectstoEvacuate = plan.totalObjects;
    record.numObjectsEvacuated = plan.totalObjects * done / steps;
    record.totalBytesToSync = plan.totalBytes;
    record.bytesToSyncRemaining = plan.totalBytes - plan.totalBytes / steps * done;
    // Dividing first keeps the product small but loses a remainder: 1003 bytes in 4 steps would
    // leave 3 at the end.
    if (code == kTessrDecomDone) {
      record.bytesToSyncRemaining = 0;
    }
  }
  record.affObjList = {affected.data(), static_cast<uint32_t>(affected.size()),
                       static_cast<uint32_t>(affected.size())};
  // Only a failed run brings the plan's report; other writes carry on the text read from the
  // entry.
  if (code == kTessrDecomFailed && !cancelling) {
    report = plan.auditReport;
  }
  record.auditReport = report.empty() ? nullptr : report.c_str();

  // Room for the fixed part, the text and 24 bytes per affected object: two objects and no text
  // make 4144 bytes, or 518 words. The call takes `length` by pointer, and Put sends that many
  // bytes.
  uint32_t length = static_cast<uint32_t>(4096 + report.size() + 24 * affected.size());
  std::vector<uint64_t> words((length + 7) / 8);
  if (ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                                 words.data()) != NUK_OK) {
    throw std::logic_error("placement daemon: cannot write a decommissioning record");
  }
  TESSREntryHeader header = SimTessr::ControlClient::Header(
      std::get<1>(key), static_cast<TESSREntryType>(std::get<0>(key)), std::get<2>(key));
  {
    std::lock_guard lock(mutex_);
    tracked.lastWritten = code;  // before the write, whose notification may come first
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  if (control_.Put(header, {bytes, length}) != NUK_OK) {
    std::lock_guard lock(mutex_);
    // The code did not reach the directory, so it must not count as ours if someone else writes
    // the same one.
    tracked.lastWritten = UINT32_MAX;
    tracked.phase = Phase::kIdle;
    return;
  }
  std::lock_guard lock(mutex_);
  // Reached only after a successful Put, so Written lists codes that really went into the
  // directory.
  tracked.written.push_back(code);
}

}  // namespace SimPlacement
