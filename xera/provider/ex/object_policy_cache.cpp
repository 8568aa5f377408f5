// The object policy cache: its fill, the readers' copies, and the subscription that keeps it current.

#include "xeraplend/object_policy_cache.h"

#include <cxxabi.h>

#include <exception>
#include <mutex>
#include <shared_mutex>

#include "kiv/base_types.h"
#include "lindrel/logger.h"
#include "pendra/log.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera_policy_desc.h"
#include "xera_policy_record.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

// Inside every provider lock: the configuration update empties the cache while it holds them.
constexpr Lindrel::System::LockRank kCacheLockRank = 0x5000;
// The unit that a not-reached stop names, as the daemon's crash reports know it.
constexpr char kCacheUnit[] = "xera/xeramgmtd/kyr/xerasystem/XeraSystemExImpl";

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

// This node's POLICY entries, any object and revision.
TESSRQuery OwnPolicyEntries() {
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.type = static_cast<uint8_t>(TESSREntryType::POLICY);
  query.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  return query;
}

struct PolicyProfile {
  std::string id;
  int32_t generation = 0;
};

// The newest revision of the entry that `header` names, whole.
NUK_ReturnStatus FetchEntry(const TESSREntryHeader& header, TessrEntryPtr& entry) {
  TESSREntryHeader* found = nullptr;
  const NUK_ReturnStatus status = TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 1, &found);
  entry.reset(status == NUK_OK ? found : nullptr);
  return status;
}

NUK_ReturnStatus DecodeProfile(const TESSREntryHeader& entry, PolicyProfile& profile) {
  XeraConfigurationPolicy policy{};
  const NUK_ReturnStatus status =
      ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &entry + 1,
                                      entry.valueLength, kXeraConfigurationPolicyName, &policy);
  if (status != NUK_OK) {
    return status;
  }
  profile.id = policy.rotkProfileId != nullptr ? policy.rotkProfileId : "";
  // The API carries the generation in 32 bits; its low half is what the profile service counts.
  profile.generation =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(policy.rotkProfileGenerationNumber)));
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &policy);
  return NUK_OK;
}

// Starts the directory client for a fill. A directory that cannot start has logged why; the fill then fails
// at its subscription like any other, and the query answers from the empty cache.
void StartDirectory() {
  try {
    const XeraTessrUtil::TessrUtil scope;
  } catch (const Quelo::Fault::SystemError::Exception&) {
    // Logged where the start failed.
  }
}

}  // namespace

// The context of one subscription. Its last call (NUK_IS_DISABLED) frees it, so a callback never meets a
// freed context, and a new subscription never collides with one whose end is still on its way.
struct XeraObjProfCache::Subscription {
  Lindrel::Ref<XeraObjProfCache> cache;
};

Lindrel::Ref<XeraObjProfCache> XeraObjProfCache::Process() {
  static const auto* const cache = new Lindrel::Ref<XeraObjProfCache>(new XeraObjProfCache());
  return *cache;
}

XeraObjProfCache::XeraObjProfCache() : RWLockableObjectImpl("XeraObjProfCache", kCacheLockRank) {}

// Subscriptions and timers hold the cache, so none is left when it goes.
XeraObjProfCache::~XeraObjProfCache() = default;

void XeraObjProfCache::EnsureFilled() {
  StartDirectory();
  {
    // Queries of a filled cache run side by side.
    const std::shared_lock lock(GetLock());
    if (initialized_) {
      return;
    }
  }
  const std::unique_lock lock(GetLock());
  if (!initialized_) {
    Log().Warning("_cache is empty");
    XeraObjProfCacheInit();
  }
}

std::vector<std::optional<XeraObjProfItem>> XeraObjProfCache::FindObjects(
    const std::vector<std::string>& uuids) const {
  std::vector<std::optional<XeraObjProfItem>> found;
  found.reserve(uuids.size());
  const std::shared_lock lock(GetLock());
  for (const std::string& uuid : uuids) {
    const auto item = itemsByObject_.find(uuid);
    found.push_back(item != itemsByObject_.end() ? std::optional(*item->second) : std::nullopt);
  }
  return found;
}

std::vector<XeraObjProfItem> XeraObjProfCache::FindProfileItems(const std::string& profileId,
                                                                std::optional<int32_t> generation,
                                                                int32_t start, int32_t limit) const {
  std::vector<XeraObjProfItem> taken;
  const std::shared_lock lock(GetLock());
  const auto profile = itemsByProfile_.find(profileId);
  if (profile == itemsByProfile_.end() || limit <= 0) {
    return taken;
  }
  const ProfileItems& items = profile->second;
  auto next = start > 0 ? items.lower_bound(static_cast<uint32_t>(start)) : items.begin();
  for (; next != items.end() && taken.size() < static_cast<size_t>(limit); ++next) {
    const XeraObjProfItem& item = *next->second;
    if (item.profileId == profileId && (!generation || item.generation == *generation)) {
      taken.push_back(item);
    }
  }
  return taken;
}

void XeraObjProfCache::XeraObjProfCacheInit() {
  initialized_ = true;
  Log().Info("Init Xera object policy cache");
  // Whatever an ended subscription left behind is no longer followed.
  ClearLocked();
  auto* subscription = new Subscription{Lindrel::Ref<XeraObjProfCache>(this)};
  const TESSRQuery query = OwnPolicyEntries();
  if (const NUK_ReturnStatus status = TESSR_Subscribe(&query, XeraObjProfCacheCallback, subscription);
      status != NUK_OK) {
    delete subscription;
    Log().Error("Failed to subscribe to TESSR for cache update, status: %1",
                NUK_ReturnStatusToString(status));
    initialized_ = false;
    return;
  }
  subscription_ = subscription;
  if (!ScanEntriesLocked()) {
    AbandonLocked();
  }
}

void XeraObjProfCache::XeraObjProfCacheCleanup() {
  const XeraTessrUtil::TessrUtil scope;
  Log().Info("Cleanup Xera object policy cache");
  const std::unique_lock lock(GetLock());
  AbandonLocked();
}

// Its last call comes later on the poll thread, finds the subscription no longer current and frees it.
void XeraObjProfCache::AbandonLocked() {
  initialized_ = false;
  ClearLocked();
  if (subscription_ != nullptr) {
    const TESSRQuery query = OwnPolicyEntries();
    TESSR_Unsubscribe(&query, XeraObjProfCacheCallback, subscription_);
    subscription_ = nullptr;
  }
}

bool XeraObjProfCache::IsInitialized() const {
  const std::shared_lock lock(GetLock());
  return initialized_;
}

size_t XeraObjProfCache::PendingRemovals() const {
  const std::shared_lock lock(GetLock());
  return pendingRemovals_.size();
}

void XeraObjProfCache::XeraObjProfCacheCallback(void* context, const TESSREntryHeader* header,
                                                uint32_t /*length*/, NUK_ReturnStatus status) {
  auto* subscription = static_cast<Subscription*>(context);
  // Nothing may unwind into the directory client.
  try {
    subscription->cache->OnNotification(subscription, header, status);
  } catch (const std::exception& failure) {
    Log().Error("Object policy cache update failed: %1", failure.what());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    Log().Error("Object policy cache update failed");
  }
  if (status == NUK_IS_DISABLED) {
    delete subscription;
  }
}

void XeraObjProfCache::OnNotification(Subscription* subscription, const TESSREntryHeader* header,
                                      NUK_ReturnStatus status) {
  switch (status) {
    case NUK_OK:
    case NUK_NOT_FOUND:
    case NUK_EOVERFLOW:
    case NUK_IS_DISABLED:
      break;
    case NUK_IS_ENABLED:
      return;
    default:
      Panic_NotReached(kCacheUnit, __LINE__);
  }
  const XeraTessrUtil::TessrUtil scope;
  const std::unique_lock lock(GetLock());
  // A subscription that the clean-up ended still delivers what was under way; the cache no longer
  // follows it.
  if (subscription != subscription_) {
    return;
  }
  switch (status) {
    case NUK_OK:
      Log().Trivia("%1 found", XeraTessrUtil::FormatUuid(header->uuid));
      UpdateLocked(*header);
      break;
    case NUK_NOT_FOUND:
      RemoveLocked(XeraTessrUtil::FormatUuid(header->uuid), false);
      break;
    case NUK_EOVERFLOW:
      // Notifications were folded away, so no single entry can be trusted: read them all again.
      Log().Info("Xera object policy cache missed changes, reading the directory again");
      ClearLocked();
      if (!ScanEntriesLocked()) {
        AbandonLocked();
      }
      break;
    default:
      // The subscription has ended (the directory went inactive): the next query fills the cache anew.
      Log().Info("Xera object policy cache is no longer followed");
      subscription_ = nullptr;
      initialized_ = false;
      break;
  }
}

void XeraObjProfCache::XeraObjProfUpdate(const TESSREntryHeader& header) {
  const XeraTessrUtil::TessrUtil scope;
  const std::unique_lock lock(GetLock());
  UpdateLocked(header);
}

// The entry is read under the lock, so that a removal that runs meanwhile decides on the same directory.
void XeraObjProfCache::UpdateLocked(const TESSREntryHeader& header) {
  TessrEntryPtr entry;
  PolicyProfile profile;
  if (FetchEntry(header, entry) != NUK_OK || DecodeProfile(*entry, profile) != NUK_OK) {
    return;
  }
  const std::string uuid = XeraTessrUtil::FormatUuid(header.uuid);
  const auto found = itemsByObject_.find(uuid);
  if (found == itemsByObject_.end()) {
    AddItemLocked(uuid, profile.id, profile.generation);
    Log().Trivia("Add object %1 with profile %2", uuid, profile.id);
    return;
  }
  const ItemRef item = found->second;
  if (item->profileId != profile.id) {
    Log().Trivia("Update object %1 profile to %2", uuid, profile.id);
    MoveItemLocked(item, profile.id);
  }
  item->generation = profile.generation;
}

// False when the directory could not be read to its end (the arena is not mapped, say): the cache would
// then lack entries that no notification brings back, so its callers give it up for the next query to fill.
bool XeraObjProfCache::ScanEntriesLocked() {
  // The query holds where the scan stands; each entry is fetched whole by its header, so one that goes
  // between the two reads is skipped rather than ending the scan.
  TESSRQuery scan = OwnPolicyEntries();
  TESSREntryHeader header{};
  NUK_ReturnStatus status = TESSR_FindEntry(&scan, 0, &header, sizeof header);
  for (; status == NUK_OK; status = TESSR_FindEntry(&scan, kTessrFindNext, &header, sizeof header)) {
    TessrEntryPtr entry;
    if (const NUK_ReturnStatus fetched = FetchEntry(header, entry); fetched != NUK_OK) {
      // Gone since it was found: its removal needs nothing more.
      if (fetched != NUK_NOT_FOUND) {
        Log().Error("Failed to query TESSR entry, status: %1", NUK_ReturnStatusToString(fetched));
      }
      continue;
    }
    PolicyProfile profile;
    if (const NUK_ReturnStatus decoded = DecodeProfile(*entry, profile); decoded != NUK_OK) {
      Log().Error("Unmarshal policy failed, status: %1", NUK_ReturnStatusToString(decoded));
      continue;
    }
    const std::string uuid = XeraTessrUtil::FormatUuid(header.uuid);
    AddItemLocked(uuid, profile.id, profile.generation);
    Log().Trivia("Add object %1 with profile Id %2", uuid, profile.id);
  }
  if (status != NUK_NOT_FOUND) {
    Log().Error("Failed to query TESSR entry, status: %1", NUK_ReturnStatusToString(status));
    return false;
  }
  return true;
}

void XeraObjProfCache::ClearLocked() {
  itemsByObject_.clear();
  itemsByProfile_.clear();
}

void XeraObjProfCache::AddItemLocked(const std::string& uuid, const std::string& profileId,
                                     int32_t generation) {
  if (const auto old = itemsByObject_.find(uuid); old != itemsByObject_.end()) {
    EraseItemLocked(ItemRef(old->second));
  }
  auto item =
      std::make_shared<XeraObjProfItem>(XeraObjProfItem{nextSequence_++, uuid, profileId, generation});
  itemsByProfile_[profileId].emplace(item->sequence, item);
  itemsByObject_.emplace(uuid, std::move(item));
}

// The item keeps its sequence number, so its place among the new profile's items follows from it.
void XeraObjProfCache::MoveItemLocked(const ItemRef& item, const std::string& profileId) {
  if (const auto old = itemsByProfile_.find(item->profileId); old != itemsByProfile_.end()) {
    old->second.erase(item->sequence);
    if (old->second.empty()) {
      itemsByProfile_.erase(old);
    }
  }
  item->profileId = profileId;
  itemsByProfile_[profileId].emplace(item->sequence, item);
}

void XeraObjProfCache::EraseItemLocked(const ItemRef& item) {
  if (const auto profile = itemsByProfile_.find(item->profileId); profile != itemsByProfile_.end()) {
    profile->second.erase(item->sequence);
    if (profile->second.empty()) {
      itemsByProfile_.erase(profile);
    }
  }
  itemsByObject_.erase(item->objectUuid);
}

void XeraObjProfCache::XeraObjProfRemove(const std::string& uuidText, bool retry) {
  const XeraTessrUtil::TessrUtil scope;
  const std::unique_lock lock(GetLock());
  RemoveLocked(uuidText, retry);
}

// With `retry`, the timer's pass over what is pending; `uuidText` is then not used.
void XeraObjProfCache::RemoveLocked(const std::string& uuidText, bool retry) {
  if (!retry) {
    pendingRemovals_.insert(uuidText);
  }
  for (auto pending = pendingRemovals_.begin(); pending != pendingRemovals_.end();) {
    pending = TryRemoveLocked(*pending) ? pendingRemovals_.erase(pending) : std::next(pending);
  }
  if (retry) {
    retryArmed_ = false;
  } else if (retryArmed_) {
    return;
  }
  if (!pendingRemovals_.empty()) {
    ArmRetryLocked();
  }
}

// True once the object's removal is decided, either way.
bool XeraObjProfCache::TryRemoveLocked(const std::string& uuidText) {
  XeraUuid uuid;
  if (XeraTessrUtil::ParseUuid(uuidText, uuid) != XeraTessrUtil::kUuidBytes) {
    Log().Error("%1 invalid object uuid", uuidText);
    return true;
  }
  if (XeraTessrUtil::HasOwnerCandidateEntry(uuid)) {
    return false;
  }
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(TESSREntryType::POLICY);
  query.flags = kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  if (status == NUK_NOT_FOUND) {
    if (const auto item = itemsByObject_.find(uuidText); item != itemsByObject_.end()) {
      Log().Trivia("%1 is removed from cache", uuidText);
      EraseItemLocked(ItemRef(item->second));
    }
    return true;
  }
  if (status != NUK_OK) {
    Log().Trivia("Query %1 failed", uuidText);
  }
  // Published again before the removal ran: the item stays.
  Log().Trivia("%1 is owned by local node", uuidText);
  return true;
}

void XeraObjProfCache::ArmRetryLocked() {
  const Lindrel::Ref<XeraObjProfCache> self(this);
  Lindrel::Ref<Lindrel::System::ScheduledItem> item;
  try {
    Xera::PyXeraCommonUtil::ScheduleTimerWrapper([self] { self->XeraObjProfRemove("", true); },
                                                 kRemovalRetryMicroseconds, item);
  } catch (const std::exception& failure) {
    // The next removal tries to arm it again.
    Log().Error("Cannot schedule the retry of object policy removals: %1", failure.what());
    return;
  }
  retryArmed_ = true;
  Log().Verbose("Still objects in owner transferring, will retry remove them %1 seconds later",
                kRemovalRetryMicroseconds / 1'000'000);
}

void XeraObjProfCacheCleanup() { XeraObjProfCache::Process()->XeraObjProfCacheCleanup(); }

}  // namespace Plendsvc
