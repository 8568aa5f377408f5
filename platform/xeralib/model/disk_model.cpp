/*
 * Keeps the host's disk groups and mirrors them in a JSON state file that is loaded at
 * construction. A change copies state_, checks and edits the copy, and hands it to Commit, which
 * saves the file before it replaces the state in memory; a refusal therefore leaves both as they
 * were. Formatting and evacuation take long, so they plan under mutex_, work without it, and plan
 * again from the state found afterwards. The private planning and lookup helpers take no lock and
 * count on their caller to hold mutex_.
 */
#include "disk_model.h"

#include <jansson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/scope_guard.h"
#include "base/uuid.h"
#include "durable_file.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Lib::Xera::XeraCtlException;
using Lib::Xera::XeraStorageException;
using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

// The on-disk format that this host writes.
constexpr uint8_t kFormatVersion = 15;
// The percentage that a finished operation reports.
constexpr int32_t kPercentDone = 100;

bool IsEvacuationMode(std::string_view mode) {
  return mode == kNoAction || mode == kEnsureObjectAccessibility || mode == kEvacuateAllData;
}

// The public operations call this before they plan anything, so an unknown mode is refused before
// any data moves.
void CheckEvacuationMode(std::string_view mode) {
  if (!IsEvacuationMode(mode)) {
    throw XeraCtlException("Unknown evacuation mode " + std::string(mode));
  }
}

// The first match wins, so the order decides what is reported: a USB disk that is also the boot
// disk gives kUsb, and CheckFormattable then refuses it as not eligible rather than as
// partitioned.
IneligibleReason ReasonOf(const HostDisk& disk) {
  if (!disk.local) {
    return IneligibleReason::kNotLocal;
  }
  if (disk.usb) {
    return IneligibleReason::kUsb;
  }
  if (disk.boot) {
    return IneligibleReason::kBootDisk;
  }
  if (disk.partitions) {
    return IneligibleReason::kHasPartitions;
  }
  if (disk.capacityBytes < kMinDiskBytes) {
    return IneligibleReason::kTooSmall;
  }
  if (disk.sectorSize == kNative4KSectorSize) {
    return IneligibleReason::kNative4K;
  }
  return IneligibleReason::kNone;
}

// Boot disks and disks with partitions have no text of their own here because CheckFormattable
// throws another exception for them before it asks for one.
const char* ReasonText(IneligibleReason reason) {
  switch (reason) {
    case IneligibleReason::kNotLocal:
      return "not a local disk";
    case IneligibleReason::kUsb:
      return "a USB device";
    case IneligibleReason::kTooSmall:
      return "too small";
    case IneligibleReason::kNative4K:
      return "4K-native sectors";
    default:
      return "ineligible";
  }
}

std::string LostName(const std::string& uuid) { return std::string(kLostDiskPrefix) + uuid; }

bool Named(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// State file members.
json_t* MemberToJson(const std::string& name, const std::string& uuid, bool isSsd, bool capacityFlash) {
  // Returns a new reference. Save hands it to json_array_append_new or to an "o" slot, which both
  // take it over, so nobody releases it separately.
  return json_pack("{s:s, s:s, s:b, s:b}", "name", name.c_str(), "uuid", uuid.c_str(), "ssd", isSsd,
                   "capacityFlash", capacityFlash);
}

}  // namespace

DiskModel::DiskModel(std::string descriptionPath, std::string statePath, ProgressReport report)
    : hostDisks_(ReadHostDisks(descriptionPath)),
      statePath_(std::move(statePath)),
      report_(std::move(report)) {
  State loaded = Load();
  // A group that lost a device while the host was down cannot stay mounted.
  bool changed = false;
  // This works on the loaded copy, and state_ is set only after a needed Save has succeeded; if
  // that throws, construction fails.
  for (Group& group : loaded.groups) {
    bool complete = IsPresent(group.cache);
    for (const Member& member : group.capacity) {
      complete = complete && IsPresent(member);
    }
    if (group.mounted && !complete) {
      // keepUnmounted stays as it was, so AutoMountDiskGroups can bring the group back once all
      // its devices are present again.
      group.mounted = false;
      changed = true;
    }
  }
  if (changed) {
    Save(loaded);
  }
  state_ = std::move(loaded);
}

// Queries.

std::vector<XeraDiskEntry> DiskModel::QueryDisks(const std::vector<std::string>& names,
                                                 bool includeLost) const {
  const std::lock_guard lock(mutex_);
  std::vector<XeraDiskEntry> entries;
  for (const HostDisk& disk : hostDisks_) {
    if (Named(names, disk.name)) {
      entries.push_back(EntryOf(disk));
    }
  }
  if (!includeLost) {
    return entries;
  }
  // Lost disks come from the groups, since the host no longer lists them. They match by prefix and
  // UUID, so asking for the old device name does not find them.
  for (const Group& group : state_.groups) {
    if (!IsPresent(group.cache) && Named(names, LostName(group.cache.uuid))) {
      entries.push_back(LostEntryOf(group, group.cache));
    }
    for (const Member& member : group.capacity) {
      if (!IsPresent(member) && Named(names, LostName(member.uuid))) {
        entries.push_back(LostEntryOf(group, member));
      }
    }
  }
  return entries;
}

std::vector<XeraDiskGroupEntry> DiskModel::QueryDiskGroups(bool onlyWithCache) const {
  const std::lock_guard lock(mutex_);
  std::vector<XeraDiskGroupEntry> entries;
  for (const Group& group : state_.groups) {
    if (onlyWithCache && !IsPresent(group.cache)) {
      continue;
    }
    XeraDiskGroupEntry entry;
    // The name is empty for a lost device, here and for the capacity disks below; the UUID
    // identifies the disk in either case.
    entry.cacheDiskName = PresentName(group.cache);
    entry.cacheDiskUuid = group.cache.uuid;
    for (const Member& member : group.capacity) {
      entry.capacityDisks.push_back({PresentName(member), member.uuid});
    }
    entry.formatVersion = group.formatVersion;
    entry.allFlash = group.allFlash;
    // A full group is not skipped: its capacity disks say that it has no room.
    entry.skip = !group.mounted;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Formatting.

void DiskModel::InitializeDiskGroup(const std::string& cacheDisk,
                                    const std::vector<std::string>& capacityDisks,
                                    const DiskOpProgress& progress) {
  std::vector<std::string> claimed;
  {
    const std::lock_guard lock(mutex_);
    // This pass runs for its refusals, so that a bad request fails before any progress is
    // reported. Its result is dropped, and the state to commit is planned anew at the end.
    const State planned = PlanFormat(cacheDisk, capacityDisks);
    claimed = capacityDisks;
    // The cache disk of an existing group is not formatted again, so it is neither claimed nor
    // counted. Two capacity disks make three claimed disks for a new group but two for an existing
    // one.
    if (GroupHeadedBy(state_, cacheDisk) == kNone) {
      claimed.push_back(cacheDisk);
    }
    // From here until release, CheckFormattable refuses these names to other calls, although
    // mutex_ is free and no group holds the disks yet.
    formatting_.insert(claimed.begin(), claimed.end());
  }
  // Touches formatting_, so mutex_ must be held; the guard below and the normal path each take it
  // first.
  auto release = [&]() {
    for (const std::string& name : claimed) {
      formatting_.erase(name);
    }
  };
  // Covers an exception from the progress callback. Without it the names would stay in formatting_
  // and count as in use for as long as this object lives.
  Platform::ScopeGuard unclaim([&]() noexcept {
    const std::lock_guard lock(mutex_);
    release();
  });

  // The disks are written one after the other; the group exists once all are.
  const auto count = static_cast<int32_t>(claimed.size());
  // Integer division rounds down but the last step is always 100: three disks report 33, 66 and
  // 100. mutex_ is not held here, so the callback may query this object.
  for (int32_t done = 1; done <= count; ++done) {
    Report(progress, done * kPercentDone / count);
  }

  const std::lock_guard lock(mutex_);
  // The claims must go before the second plan, because CheckFormattable would otherwise refuse the
  // disks on account of this call's own entries. Both happen under one lock, so no other call can
  // claim them in between.
  release();
  // The guard is destroyed after the lock, since it was declared earlier. Left armed, it would
  // erase the names once more when mutex_ is free again, and could drop a claim that another call
  // has just made.
  unclaim.Dismiss();
  // Check again: the host may have changed while the disks were written.
  State next = PlanFormat(cacheDisk, capacityDisks);
  const size_t index = GroupHeadedBy(next, cacheDisk);
  Group& group = next.groups[index];
  // PlanFormat leaves the UUID of a new member empty. Filling only the empty ones gives each new
  // disk an identity and leaves the members of an existing group with theirs.
  if (group.cache.uuid.empty()) {
    group.cache.uuid = XeraUuid::Random().ToString();
  }
  for (Member& member : group.capacity) {
    if (member.uuid.empty()) {
      member.uuid = XeraUuid::Random().ToString();
    }
  }
  Commit(std::move(next));
}

// Builds the state that would result, in a copy, and throws without side effects if the request
// cannot be met. It serves both passes of InitializeDiskGroup.
DiskModel::State DiskModel::PlanFormat(const std::string& cacheDisk,
                                       const std::vector<std::string>& capacityDisks) const {
  if (capacityDisks.empty()) {
    throw XeraCtlException("No capacity disks given for cache disk " + cacheDisk);
  }
  // The cache disk joins the list, so a disk given in both roles is caught as well. Cache a with
  // capacity disks b and a sorts to a, a, b, and the neighbouring pair is refused.
  std::vector<std::string> all = capacityDisks;
  all.push_back(cacheDisk);
  std::sort(all.begin(), all.end());
  const auto twice = std::adjacent_find(all.begin(), all.end());
  if (twice != all.end()) {
    throw XeraCtlException("Disk " + *twice + " is given twice");
  }

  State next = state_;
  const size_t existing = GroupHeadedBy(next, cacheDisk);
  // Only a new group has its cache disk checked. For an existing one the check would fail, as that
  // disk is in use by the very group being extended.
  if (existing == kNone) {
    CheckFormattable(cacheDisk, true);
    if (next.groups.size() >= kMaxDiskGroups) {
      throw XeraCtlException("The host has " + std::to_string(kMaxDiskGroups) + " disk groups already");
    }
    const HostDisk& cache = *FindHostDisk(cacheDisk);
    Group group;
    group.cache = {cache.name, "", cache.isSsd, cache.capacityFlash};
    group.formatVersion = kFormatVersion;
    // The first capacity disk decides for good whether a new group is all-flash. It may not exist,
    // as it has not been checked yet; the group then counts as hybrid for the moment, and the loop
    // below throws for the missing device.
    group.allFlash =
        FindHostDisk(capacityDisks.front()) != nullptr && FindHostDisk(capacityDisks.front())->IsFlash();
    next.groups.push_back(std::move(group));
  }
  Group& group = next.groups[existing == kNone ? next.groups.size() - 1 : existing];
  if (!group.mounted) {
    throw XeraStorageException("Disk group is not mounted", cacheDisk);
  }
  // The sum is compared before anything is added: a group of 5 that is given 3 more is tested as
  // 8, and either all of them fit or none is taken.
  if (group.capacity.size() + capacityDisks.size() > kMaxCapacityDisks) {
    throw XeraCtlException("A disk group holds at most " + std::to_string(kMaxCapacityDisks) +
                           " capacity disks");
  }
  for (const std::string& name : capacityDisks) {
    CheckFormattable(name, false);
    const HostDisk& disk = *FindHostDisk(name);
    // Holds for each disk, also when an existing group grows, so a group does not mix flash and
    // hard disks in its capacity tier.
    if (disk.IsFlash() != group.allFlash) {
      throw Lib::Xera::XeraExceptionIncompatibleDiskMapping(
          group.allFlash ? "A hard disk cannot join an all-flash disk group"
                         : "A flash device cannot be a capacity disk of a hybrid disk group",
          name);
    }
    group.capacity.push_back({disk.name, "", disk.isSsd, disk.capacityFlash});
  }
  return next;
}

// The checks run from the most basic to the most specific: the device exists, is free, is
// eligible, and suits the role. A disk with several problems reports the first of them.
void DiskModel::CheckFormattable(const std::string& name, bool asCache) const {
  const HostDisk* disk = FindHostDisk(name);
  if (disk == nullptr) {
    throw Lib::Xera::XeraExceptionRescanError("Cannot find device " + name, name);
  }
  bool isCache = false;
  // This looks at state_ and not at the plan being built, so it cannot notice a name repeated
  // within one request; PlanFormat rules that out beforehand.
  if (formatting_.count(name) != 0 || GroupOf(state_, name, isCache) != kNone) {
    throw XeraStorageException("Disk is already in use", name);
  }
  const IneligibleReason reason = ReasonOf(*disk);
  // A boot disk is reported as partitioned too, so callers see one exception type for both
  // reasons.
  if (reason == IneligibleReason::kHasPartitions || reason == IneligibleReason::kBootDisk) {
    throw Lib::Xera::XeraExceptionHasPartition("Disk has partitions", name);
  }
  if (reason != IneligibleReason::kNone) {
    throw XeraStorageException(std::string("Disk is not eligible: ") + ReasonText(reason), name);
  }
  // Flash marked for capacity use is refused as a cache. There is no counterpart for capacity
  // disks, because their kind is compared with the group's in PlanFormat.
  if (asCache && (!disk->isSsd || disk->capacityFlash)) {
    throw Lib::Xera::XeraExceptionIncompatibleDiskMapping("A cache disk must be a cache flash device", name);
  }
}

// Restamping.

void DiskModel::RestampDisks(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks) {
  const std::lock_guard lock(mutex_);
  State next = state_;
  const size_t index = GroupHeadedBy(next, cacheDisk);
  if (index == kNone) {
    throw XeraStorageException("Disk does not head a disk group", cacheDisk);
  }
  Group& group = next.groups[index];
  if (group.mounted) {
    throw XeraStorageException("Disk group is mounted", cacheDisk);
  }
  // The whole group must be present, not just the disks that were named, since completing the
  // restamp can mount all of it.
  CheckAllPresent(group);
  for (const std::string& name : capacityDisks) {
    const bool member = std::any_of(group.capacity.begin(), group.capacity.end(),
                                    [&](const Member& capacity) { return capacity.name == name; });
    if (!member) {
      throw XeraStorageException("Disk is not in the disk group of " + cacheDisk, name);
    }
  }
  // Marks the group as ready for CompleteRestamp, which refuses it otherwise. Save does not write
  // this flag, so it lasts no longer than this object.
  group.restamped = true;
  Commit(std::move(next));
}

void DiskModel::CompleteRestamp(const std::string& cacheDisk, const DiskOpProgress& progress,
                                bool leaveUnmounted) {
  {
    const std::lock_guard lock(mutex_);
    State next = state_;
    const size_t index = GroupHeadedBy(next, cacheDisk);
    if (index == kNone) {
      throw XeraStorageException("Disk does not head a disk group", cacheDisk);
    }
    Group& group = next.groups[index];
    if (!group.restamped) {
      throw XeraStorageException("Disk group has not been restamped", cacheDisk);
    }
    // The mark is used up even when the group stays unmounted, so another CompleteRestamp needs
    // another RestampDisks first. With leaveUnmounted, keepUnmounted also remains as it was.
    group.restamped = false;
    if (!leaveUnmounted) {
      group.mounted = true;
      group.keepUnmounted = false;
    }
    Commit(std::move(next));
  }
  // Reported after the block has released mutex_, so the callback can call this object without
  // deadlock. By then the change is already saved.
  Report(progress, kPercentDone);
}

// Does in one commit what RestampDisks and CompleteRestamp do in two, so it does not ask for the
// restamped mark. It clears a mark left by an earlier RestampDisks, which would otherwise outlive
// the mounting.
void DiskModel::RestampLostDiskGroup(const std::string& cacheDiskUuid, const DiskOpProgress& progress) {
  {
    const std::lock_guard lock(mutex_);
    State next = state_;
    const auto group = std::find_if(next.groups.begin(), next.groups.end(), [&](const Group& candidate) {
      return candidate.cache.uuid == cacheDiskUuid;
    });
    if (group == next.groups.end()) {
      throw XeraCtlException("No disk group has the cache disk " + cacheDiskUuid);
    }
    if (group->mounted) {
      throw XeraStorageException("Disk group is mounted", DisplayName(group->cache));
    }
    CheckAllPresent(*group);
    group->mounted = true;
    group->keepUnmounted = false;
    group->restamped = false;
    Commit(std::move(next));
  }
  Report(progress, kPercentDone);
}

// Looks at the cache disk first and throws for the first device that is gone, naming it by its
// lost name, which is also how QueryDisks lists it.
void DiskModel::CheckAllPresent(const Group& group) const {
  if (!IsPresent(group.cache)) {
    throw Lib::Xera::XeraExceptionRescanError("Cannot find device " + DisplayName(group.cache),
                                              DisplayName(group.cache));
  }
  for (const Member& member : group.capacity) {
    if (!IsPresent(member)) {
      throw Lib::Xera::XeraExceptionRescanError("Cannot find device " + DisplayName(member),
                                                DisplayName(member));
    }
  }
}

// Taking disks out of service. Each removal is planned under the mutex, then the data is moved off
// without it, and then planned again and committed, since the disks may have changed meanwhile.

void DiskModel::TakeOut(const Plan& plan, const Evacuate& evacuate) {
  // Without an evacuation function there is no unlocked gap, so a single plan is enough.
  if (evacuate) {
    std::string uuid;
    {
      const std::lock_guard lock(mutex_);
      // Only the UUID and the refusals of this plan matter. Its state is dropped, because it may
      // be out of date when the evacuation ends.
      plan(state_, uuid);
    }
    // An exception from here passes straight to the caller with nothing committed, so the disk or
    // group stays in service.
    evacuate(uuid);
  }
  const std::lock_guard lock(mutex_);
  std::string uuid;
  // Plans from the current state_, so changes to other groups made during the evacuation are kept.
  // If the target has gone meanwhile, the plan throws instead of committing.
  Commit(plan(state_, uuid));
}

// The mode is only validated here. The evacuation function receives just the UUID, so it has to
// know the mode already.
void DiskModel::RemoveDisk(const std::string& capacityDisk, std::string_view evacuationMode,
                           const DiskOpProgress& progress, const Evacuate& evacuate) {
  CheckEvacuationMode(evacuationMode);
  TakeOut([&](const State& state, std::string& uuid) { return PlanRemoveDisk(state, capacityDisk, uuid); },
          evacuate);
  Report(progress, kPercentDone);
}

DiskModel::State DiskModel::PlanRemoveDisk(const State& state, const std::string& capacityDisk,
                                           std::string& uuid) const {
  // Tested in both plans, so switching automatic claiming on during an evacuation makes the
  // removal fail at the end.
  if (state.autoClaim) {
    throw Lib::Xera::XeraExceptionRemoveDiskAutoModeEnabled(
        "Cannot remove a disk while disks are claimed automatically", capacityDisk);
  }
  // A lost disk has no host device and is refused here; RemoveByUuid does not need the device and
  // can remove it.
  if (FindHostDisk(capacityDisk) == nullptr) {
    throw Lib::Xera::XeraExceptionRescanError("Cannot find device " + capacityDisk, capacityDisk);
  }
  State next = state;
  bool isCache = false;
  const size_t index = GroupOf(next, capacityDisk, isCache);
  if (index == kNone) {
    throw XeraStorageException("Disk is not in use", capacityDisk);
  }
  if (isCache) {
    throw XeraStorageException("Disk is a cache disk: remove its disk group", capacityDisk);
  }
  std::vector<Member>& capacity = next.groups[index].capacity;
  // A group keeps at least one capacity disk. The last one can leave only together with its group.
  if (capacity.size() == 1) {
    throw Lib::Xera::XeraExceptionLastRemainingHDD("Disk is the last capacity disk of its disk group",
                                                   capacityDisk);
  }
  const auto member = std::find_if(capacity.begin(), capacity.end(),
                                   [&](const Member& candidate) { return candidate.name == capacityDisk; });
  // Copied before the erase, which invalidates the iterator.
  uuid = member->uuid;
  capacity.erase(member);
  return next;
}

void DiskModel::RemoveDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                                const DiskOpProgress& progress, const Evacuate& evacuate) {
  CheckEvacuationMode(evacuationMode);
  TakeOut([&](const State& state, std::string& uuid) { return PlanRemoveDiskGroup(state, cacheDisk, uuid); },
          evacuate);
  Report(progress, kPercentDone);
}

// Drops the cache disk and all its capacity disks at once, so the limit on the last capacity disk
// does not apply.
DiskModel::State DiskModel::PlanRemoveDiskGroup(const State& state, const std::string& cacheDisk,
                                                std::string& uuid) const {
  if (state.autoClaim) {
    throw Lib::Xera::XeraExceptionRemoveMappingAutoModeEnabled(
        "Cannot remove a disk group while disks are claimed automatically", cacheDisk);
  }
  if (FindHostDisk(cacheDisk) == nullptr) {
    throw Lib::Xera::XeraExceptionRescanError("Cannot find device " + cacheDisk, cacheDisk);
  }
  State next = state;
  const size_t index = GroupHeadedBy(next, cacheDisk);
  if (index == kNone) {
    throw XeraStorageException("Disk does not head a disk group", cacheDisk);
  }
  // The cache disk's UUID stands for the whole group in the evacuation. It is read before the
  // erase destroys the group.
  uuid = next.groups[index].cache.uuid;
  next.groups.erase(next.groups.begin() + static_cast<std::ptrdiff_t>(index));
  return next;
}

void DiskModel::RemoveByUuid(const std::string& xeraUuid, std::string_view evacuationMode,
                             const Evacuate& evacuate) {
  CheckEvacuationMode(evacuationMode);
  TakeOut([&](const State& state, std::string& uuid) { return PlanRemoveByUuid(state, xeraUuid, uuid); },
          evacuate);
}

// Does not ask whether the device is present, so it also works for lost disks. The UUID of a cache
// disk takes the whole group, that of a capacity disk just the one member.
DiskModel::State DiskModel::PlanRemoveByUuid(const State& state, const std::string& xeraUuid,
                                             std::string& uuid) const {
  if (state.autoClaim) {
    throw Lib::Xera::XeraExceptionRemoveDiskAutoModeEnabled(
        "Cannot remove a disk while disks are claimed automatically", LostName(xeraUuid));
  }
  State next = state;
  for (auto group = next.groups.begin(); group != next.groups.end(); ++group) {
    if (group->cache.uuid == xeraUuid) {
      // The erase invalidates the loop's iterator, so the function has to return from here and
      // must not go on looping. The same goes for the member erased below.
      next.groups.erase(group);
      uuid = xeraUuid;
      return next;
    }
    const auto member = std::find_if(group->capacity.begin(), group->capacity.end(),
                                     [&](const Member& capacity) { return capacity.uuid == xeraUuid; });
    if (member != group->capacity.end()) {
      if (group->capacity.size() == 1) {
        throw Lib::Xera::XeraExceptionLastRemainingHDD("Disk is the last capacity disk of its disk group",
                                                       DisplayName(*member));
      }
      group->capacity.erase(member);
      uuid = xeraUuid;
      return next;
    }
  }
  throw XeraCtlException("No disk has the xera UUID " + xeraUuid);
}

void DiskModel::EvacuateAndUnmountDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                                            const DiskOpProgress& progress, const Evacuate& evacuate) {
  CheckEvacuationMode(evacuationMode);
  // The true is keepUnmounted: it stops AutoMountDiskGroups from mounting the group again right
  // after its data has been moved off.
  TakeOut([&](const State& state,
              std::string& uuid) { return PlanUnmountDiskGroup(state, cacheDisk, true, uuid); },
          evacuate);
  Report(progress, kPercentDone);
}

// The empty evacuation function makes TakeOut plan and commit under a single lock.
void DiskModel::UnmountDiskGroup(const std::string& cacheDisk, bool keepUnmounted) {
  TakeOut([&](const State& state,
              std::string& uuid) { return PlanUnmountDiskGroup(state, cacheDisk, keepUnmounted, uuid); },
          {});
}

DiskModel::State DiskModel::PlanUnmountDiskGroup(const State& state, const std::string& cacheDisk,
                                                 bool keepUnmounted, std::string& uuid) const {
  State next = state;
  const size_t index = GroupHeadedBy(next, cacheDisk);
  if (index == kNone) {
    throw XeraStorageException("Disk does not head a disk group", cacheDisk);
  }
  Group& group = next.groups[index];
  // A group that is already unmounted is refused, so this operation cannot change keepUnmounted
  // for it afterwards.
  if (!group.mounted) {
    throw XeraStorageException("Disk group is not mounted", cacheDisk);
  }
  group.mounted = false;
  group.keepUnmounted = keepUnmounted;
  uuid = group.cache.uuid;
  return next;
}

// Mounting and claiming.

bool DiskModel::NeedsAutoMount() const {
  const std::lock_guard lock(mutex_);
  // Uses the same test as AutoMountDiskGroups, so the answer matches what that would do as long as
  // the state does not change in between.
  return std::any_of(state_.groups.begin(), state_.groups.end(),
                     [&](const Group& group) { return IsAutoMountable(group); });
}

bool DiskModel::AutoMountDiskGroups() {
  const std::lock_guard lock(mutex_);
  State next = state_;
  bool mounted = false;
  for (Group& group : next.groups) {
    if (IsAutoMountable(group)) {
      group.mounted = true;
      mounted = true;
    }
  }
  // All groups are mounted by one commit, so a failed save mounts none of them. With nothing to
  // mount, the file is not written.
  if (mounted) {
    Commit(std::move(next));
  }
  return mounted;
}

// A group qualifies when it is unmounted, was not told to stay so, and has its cache and every
// capacity device. One missing capacity disk keeps the whole group unmounted.
bool DiskModel::IsAutoMountable(const Group& group) const {
  if (group.mounted || group.keepUnmounted || !IsPresent(group.cache)) {
    return false;
  }
  return std::all_of(group.capacity.begin(), group.capacity.end(),
                     [&](const Member& member) { return IsPresent(member); });
}

bool DiskModel::IsAutoClaimEnabled() const {
  const std::lock_guard lock(mutex_);
  return state_.autoClaim;
}

void DiskModel::SetAutoClaim(bool enabled) {
  const std::lock_guard lock(mutex_);
  State next = state_;
  next.autoClaim = enabled;
  Commit(std::move(next));
}

// Lookups.

const HostDisk* DiskModel::FindHostDisk(std::string_view name) const {
  const auto disk = std::find_if(hostDisks_.begin(), hostDisks_.end(),
                                 [&](const HostDisk& candidate) { return candidate.name == name; });
  return disk == hostDisks_.end() ? nullptr : &*disk;
}

// Compares display names, so a group whose cache device is lost is found under its lost name, not
// under the old device name. Callers must check for kNone before they use the result as an index.
size_t DiskModel::GroupHeadedBy(const State& state, const std::string& cacheDisk) const {
  for (size_t index = 0; index < state.groups.size(); ++index) {
    if (DisplayName(state.groups[index].cache) == cacheDisk) {
      return index;
    }
  }
  return kNone;
}

// isCache is meaningful only when a group is found, so read it after checking the result against
// kNone.
size_t DiskModel::GroupOf(const State& state, std::string_view diskName, bool& isCache) const {
  for (size_t index = 0; index < state.groups.size(); ++index) {
    const Group& group = state.groups[index];
    isCache = DisplayName(group.cache) == diskName;
    if (isCache || std::any_of(group.capacity.begin(), group.capacity.end(),
                               [&](const Member& member) { return DisplayName(member) == diskName; })) {
      return index;
    }
  }
  return kNone;
}

std::string DiskModel::PresentName(const Member& member) const {
  return IsPresent(member) ? member.name : std::string();
}

// This is the key by which the lookups match members and the name that exceptions carry. It
// changes when a device is lost or returns, so only the UUID is a lasting identity.
std::string DiskModel::DisplayName(const Member& member) const {
  return IsPresent(member) ? member.name : LostName(member.uuid);
}

XeraDiskEntry DiskModel::EntryOf(const HostDisk& disk) const {
  XeraDiskEntry entry;
  entry.name = disk.name;
  entry.isSsd = disk.isSsd;
  entry.capacityFlash = disk.capacityFlash;
  entry.capacityBytes = disk.capacityBytes;
  entry.sectorSize = disk.sectorSize;
  bool isCache = false;
  const size_t index = GroupOf(state_, disk.name, isCache);
  if (index == kNone) {
    entry.reason = ReasonOf(disk);
    entry.state = entry.reason == IneligibleReason::kNone ? DiskState::kEligible : DiskState::kIneligible;
    return entry;
  }
  const Group& group = state_.groups[index];
  // GroupOf has just matched this disk, so if it is not the cache it is among the capacity disks;
  // the search result is dereferenced without a test for that reason.
  const auto member =
      isCache ? &group.cache
              : &*std::find_if(group.capacity.begin(), group.capacity.end(),
                               [&](const Member& candidate) { return candidate.name == disk.name; });
  entry.xeraUuid = member->uuid;
  entry.formatVersion = group.formatVersion;
  // Members of an unmounted group are listed as ineligible with kDeviceOff, although they still
  // belong to the group and keep their UUID.
  entry.state = group.mounted ? DiskState::kInUse : DiskState::kIneligible;
  entry.reason = group.mounted ? IneligibleReason::kNone : IneligibleReason::kDeviceOff;
  return entry;
}

// Built from what the group remembers, as there is no host disk to ask. Capacity, sector size and
// reason keep their defaults, and the state is kInUse even if the group is unmounted; absent tells
// the difference.
XeraDiskEntry DiskModel::LostEntryOf(const Group& group, const Member& member) const {
  XeraDiskEntry entry;
  entry.name = LostName(member.uuid);
  entry.xeraUuid = member.uuid;
  entry.state = DiskState::kInUse;
  entry.isSsd = member.isSsd;
  entry.capacityFlash = member.capacityFlash;
  entry.absent = true;
  entry.formatVersion = group.formatVersion;
  return entry;
}

void DiskModel::Report(const DiskOpProgress& progress, int32_t percent) const {
  // Does nothing without a callback or for an operation that has no task ID.
  if (report_ && !progress.taskId.empty()) {
    report_(progress, percent);
  }
}

// The state file.

void DiskModel::Commit(State next) {
  // Saving comes first because it can throw: state_ then still holds the old state, and memory
  // never gets ahead of the file.
  Save(next);
  state_ = std::move(next);
}

void DiskModel::Save(const State& state) const {
  const Json groups(json_array(), &json_decref);
  for (const Group& group : state.groups) {
    json_t* capacity = json_array();
    for (const Member& member : group.capacity) {
      json_array_append_new(capacity,
                            MemberToJson(member.name, member.uuid, member.isSsd, member.capacityFlash));
    }
    // The "o" slots take over the references to the cache object and the capacity array, so
    // neither is released here.
    json_array_append_new(groups.get(), json_pack("{s:o, s:o, s:i, s:b, s:b, s:b}", "cache",
                                                  MemberToJson(group.cache.name, group.cache.uuid,
                                                               group.cache.isSsd, group.cache.capacityFlash),
                                                  "capacity", capacity, "formatVersion", group.formatVersion,
                                                  "allFlash", group.allFlash, "mounted", group.mounted,
                                                  "keepUnmounted", group.keepUnmounted));
  }
  // "O" adds a reference of its own, because groups also releases the array when it goes out of
  // scope. With "o" the array would be released twice.
  const Json root(json_pack("{s:b, s:O}", "autoClaim", state.autoClaim, "groups", groups.get()),
                  &json_decref);
  const std::unique_ptr<char, decltype(&std::free)> text(
      root ? json_dumps(root.get(), JSON_INDENT(2)) : nullptr, &std::free);
  // Catches a failed json_pack as well as a failed json_dumps, since a null root leads to a null
  // text.
  if (!text) {
    throw XeraCtlException("Cannot write the disk state " + statePath_ + ": out of memory");
  }
  // Written whole and made durable before it replaces the old state, so a crash leaves one or the other.
  DurableFile file(statePath_);
  const auto refuse = [&](const std::string& path, int error) {
    return XeraCtlException("Cannot write the disk state " + path + ": " + std::strerror(error));
  };
  if (const int error = file.Create(); error != 0) {
    throw refuse(statePath_, error);
  }
  if (const int error = file.Write(text.get()); error != 0) {
    // Names the temporary file, as that is the one being written at this step.
    throw refuse(file.Temporary(), error);
  }
  if (const int error = file.Replace(); error != 0) {
    throw refuse(statePath_, error);
  }
}

DiskModel::State DiskModel::Load() const {
  State state;
  std::error_code missing;
  // Only a file that surely does not exist gives an empty state. If the test itself fails, for
  // example for lack of permission, loading goes on and throws, so that an unreadable state is not
  // taken for a new host and overwritten later.
  if (!std::filesystem::exists(statePath_, missing) && !missing) {
    return state;
  }
  json_error_t error;
  const Json root(json_load_file(statePath_.c_str(), 0, &error), &json_decref);
  if (!root) {
    throw XeraCtlException("Cannot read the disk state " + statePath_ + ": " + error.text);
  }
  const auto refuse = [&]() { return XeraCtlException("Malformed disk state " + statePath_); };
  const auto readMember = [&](json_t* object, Member& member) {
    // Both pointers lead into the JSON tree and are valid while root lives; the member is filled
    // from them before that ends.
    const char* name = nullptr;
    const char* uuid = nullptr;
    int isSsd = 0;
    int capacityFlash = 0;
    if (json_unpack(object, "{s:s, s:s, s:b, s:b}", "name", &name, "uuid", &uuid, "ssd", &isSsd,
                    "capacityFlash", &capacityFlash) != 0 ||
        !XeraUuid::Parse(uuid)) {
      throw refuse();
    }
    member = {name, uuid, isSsd != 0, capacityFlash != 0};
  };
  int autoClaim = 0;
  json_t* groups = nullptr;
  // In unpacking, "o" only borrows the reference: root still owns the array, so groups must not be
  // released.
  if (json_unpack(root.get(), "{s:b, s:o}", "autoClaim", &autoClaim, "groups", &groups) != 0 ||
      !json_is_array(groups)) {
    throw refuse();
  }
  state.autoClaim = autoClaim != 0;
  size_t index = 0;
  json_t* object = nullptr;
  json_array_foreach(groups, index, object) {
    Group group;
    json_t* cache = nullptr;
    json_t* capacity = nullptr;
    int formatVersion = 0;
    int allFlash = 0;
    int mounted = 0;
    int keepUnmounted = 0;
    // All six members must be present with the right types, or the whole file is refused; members
    // that are not named here are ignored. The range test protects the later cast to uint8_t,
    // where 256 would turn into 0.
    if (json_unpack(object, "{s:o, s:o, s:i, s:b, s:b, s:b}", "cache", &cache, "capacity", &capacity,
                    "formatVersion", &formatVersion, "allFlash", &allFlash, "mounted", &mounted,
                    "keepUnmounted", &keepUnmounted) != 0 ||
        !json_is_array(capacity) || formatVersion < 0 || formatVersion > UINT8_MAX) {
      throw refuse();
    }
    readMember(cache, group.cache);
    size_t position = 0;
    json_t* member = nullptr;
    // emplace_back returns the new member in place for readMember to fill. If that throws, the
    // partly read group and state are discarded with the exception.
    json_array_foreach(capacity, position, member) { readMember(member, group.capacity.emplace_back()); }
    group.formatVersion = static_cast<uint8_t>(formatVersion);
    group.allFlash = allFlash != 0;
    group.mounted = mounted != 0;
    group.keepUnmounted = keepUnmounted != 0;
    state.groups.push_back(std::move(group));
  }
  return state;
}

}  // namespace Trunctl::Xera::Model
