#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host_disks.h"
#include "xeralib/disks.h"

// The host's disks and disk groups: what the host description lists, and the groups formatted on them,
// which are kept in a state file so that they outlive the process. A group member that the description no
// longer lists is lost; a mounted group that loses a member is unmounted, and comes back by a restamp.
//
// Thread-safe. Every operation either does all it says or throws Lib::Xera::XeraCtlException (or one of its
// storage subclasses) and changes nothing. A format holds the model's mutex only to check and to commit, so
// queries answer while it reports progress; the disks it formats count as claimed meanwhile.
namespace Trunctl::Xera::Model {

class DiskModel {
 public:
  // Gets a long operation's progress in whole percents, with no lock held; an empty task gets none.
  using ProgressReport = std::function<void(const DiskOpProgress& progress, int32_t percent)>;

  // Reads the description and the state file, if there is one. Throws for either being malformed; a
  // state file is never overwritten before it has been read.
  DiskModel(std::string descriptionPath, std::string statePath, ProgressReport report);
  DiskModel(const DiskModel&) = delete;
  DiskModel& operator=(const DiskModel&) = delete;

  // Entries in the description's order, then the lost ones, which are named kLostDiskPrefix and their UUID.
  // No names means all disks.
  std::vector<XeraDiskEntry> QueryDisks(const std::vector<std::string>& names, bool includeLost) const;
  std::vector<XeraDiskGroupEntry> QueryDiskGroups(bool onlyWithCache) const;

  void InitializeDiskGroup(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks,
                           const DiskOpProgress& progress);
  void RestampDisks(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks);
  void CompleteRestamp(const std::string& cacheDisk, const DiskOpProgress& progress, bool leaveUnmounted);
  void RestampLostDiskGroup(const std::string& cacheDiskUuid, const DiskOpProgress& progress);

  // Moves the data off the disk of this xera UUID before it is taken out of service; empty when no data
  // moves. It runs without the model's mutex, once the removal has been checked, and the removal is
  // checked again after it. Whatever it throws ends the removal, which then changes nothing.
  using Evacuate = std::function<void(const std::string& xeraUuid)>;

  void RemoveDisk(const std::string& capacityDisk, std::string_view evacuationMode,
                  const DiskOpProgress& progress, const Evacuate& evacuate = {});
  // The cache disk's UUID stands for its group.
  void RemoveDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                       const DiskOpProgress& progress, const Evacuate& evacuate = {});
  void RemoveByUuid(const std::string& xeraUuid, std::string_view evacuationMode,
                    const Evacuate& evacuate = {});
  void EvacuateAndUnmountDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                                   const DiskOpProgress& progress, const Evacuate& evacuate = {});
  void UnmountDiskGroup(const std::string& cacheDisk, bool keepUnmounted);

  bool NeedsAutoMount() const;
  bool AutoMountDiskGroups();
  bool IsAutoClaimEnabled() const;
  void SetAutoClaim(bool enabled);

 private:
  struct Member {
    std::string name;  // The device's canonical name when it was formatted.
    std::string uuid;
    bool isSsd = false;
    bool capacityFlash = false;
  };
  struct Group {
    Member cache;
    std::vector<Member> capacity;
    uint8_t formatVersion = 0;
    bool allFlash = false;
    bool mounted = true;
    bool keepUnmounted = false;  // Only a restamp mounts it again.
    bool restamped = false;      // Restamped and waiting for its completion; not kept.
  };
  struct State {
    std::vector<Group> groups;
    bool autoClaim = false;
  };

  // All of these expect mutex_ held.
  const HostDisk* FindHostDisk(std::string_view name) const;
  bool IsPresent(const Member& member) const { return FindHostDisk(member.name) != nullptr; }
  // Indexes into state.groups, or kNone.
  static constexpr size_t kNone = SIZE_MAX;
  size_t GroupHeadedBy(const State& state, const std::string& cacheDisk) const;
  size_t GroupOf(const State& state, std::string_view diskName, bool& isCache) const;
  void CheckAllPresent(const Group& group) const;
  XeraDiskEntry EntryOf(const HostDisk& disk) const;
  XeraDiskEntry LostEntryOf(const Group& group, const Member& member) const;
  // The name that operations take: a lost device goes by kLostDiskPrefix and its UUID.
  std::string DisplayName(const Member& member) const;
  // The name in a group entry: empty for a lost device.
  std::string PresentName(const Member& member) const;
  bool IsAutoMountable(const Group& group) const;
  void CheckFormattable(const std::string& name, bool asCache) const;
  // The state with the group formatted or extended, new members still without UUIDs.
  State PlanFormat(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks) const;
  void Commit(State next);

  // The state after a removal, and the UUID of the disk (or the group's cache disk) that it takes out;
  // throws when the removal is refused.
  State PlanRemoveDisk(const State& state, const std::string& capacityDisk, std::string& uuid) const;
  State PlanRemoveDiskGroup(const State& state, const std::string& cacheDisk, std::string& uuid) const;
  State PlanRemoveByUuid(const State& state, const std::string& xeraUuid, std::string& uuid) const;
  State PlanUnmountDiskGroup(const State& state, const std::string& cacheDisk, bool keepUnmounted,
                             std::string& uuid) const;
  void Save(const State& state) const;
  State Load() const;

  // Takes the mutex itself: the plan runs with it, the evacuation without it, then the plan again and
  // the commit.
  using Plan = std::function<State(const State& state, std::string& uuid)>;
  void TakeOut(const Plan& plan, const Evacuate& evacuate);

  void Report(const DiskOpProgress& progress, int32_t percent) const;

  const std::vector<HostDisk> hostDisks_;
  const std::string statePath_;
  const ProgressReport report_;

  mutable std::mutex mutex_;
  State state_;
  std::set<std::string> formatting_;  // Disks of the formats under way.
};

}  // namespace Trunctl::Xera::Model
