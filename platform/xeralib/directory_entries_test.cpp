// The library publishes the host's node and its disks in service in the cluster directory, where a
// placement database following the directory finds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "fault_domain.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_pxdb_tessr.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

using enum TESSREntryType;

constexpr const char* kCluster = "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b";

// Two cache flash devices and three hard disks.
constexpr const char* kHost = R"({"disks": [
  {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.ssd2", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.hdd1", "capacityBytes": 4000000000000},
  {"name": "naa.hdd2", "capacityBytes": 4000000000000},
  {"name": "naa.hdd3", "capacityBytes": 4000000000000}]})";

XeraUuid UuidOf(const std::string& text) { return XeraUuid::Parse(text).value_or(XeraUuid{}); }

// A host in a simulated directory, the process's directory client on it, and the library over the host.
class DirectoryEntriesTest : public ::testing::Test {
 protected:
  DirectoryEntriesTest() {
    Testing::WriteFile("/etc/drumel/host.json", kHost);
    EXPECT_EQ(directory_.Control().Activate(), NUK_OK);
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &handle_), NUK_OK);
    EXPECT_EQ(TESSR_WaitForArenaMapping(60), NUK_OK);
  }
  ~DirectoryEntriesTest() override {
    if (handle_ != kNoHandle) {
      TESSR_Deinitialize(handle_);
    }
  }

  const XeraUuid& Self() const { return directory_.Self(); }

  bool Has(TESSREntryType type, const XeraUuid& uuid) {
    TESSRQuery query{};
    query.owner = Self();
    query.uuid = uuid;
    query.type = static_cast<uint8_t>(type);
    query.flags = kTessrQueryLatestFirst;
    TESSREntryHeader header{};
    return TESSR_FindEntry(&query, 0, &header, sizeof header) == NUK_OK;
  }

  // Whether a disk has any of the entries that follow its DISK entry.
  bool HasFollowers(const XeraUuid& disk) {
    return Has(DISK_USAGE, disk) || Has(DISK_STATUS, disk) || Has(HEALTH_STATUS, disk);
  }

  // The disks that this node has DISK entries for.
  std::set<XeraUuid> PublishedDisks() {
    TESSRQuery query{};
    query.owner = Self();
    query.type = static_cast<uint8_t>(DISK);
    query.flags = kTessrQueryAnyUuid | kTessrQueryLatestFirst;
    std::set<XeraUuid> disks;
    TESSREntryHeader header{};
    for (uint32_t flags = 0; TESSR_FindEntry(&query, flags, &header, sizeof header) == NUK_OK;
         flags = kTessrFindNext) {
      disks.insert(header.uuid);
    }
    return disks;
  }

  // The UUIDs of the model's disks in its groups, cache disks first.
  std::set<XeraUuid> ModelDisks() {
    std::set<XeraUuid> disks;
    for (const XeraDiskGroupEntry& group : info_.QueryDiskGroups(false)) {
      disks.insert(UuidOf(group.cacheDiskUuid));
      for (const XeraDiskGroupEntry::CapacityDisk& capacity : group.capacityDisks) {
        disks.insert(UuidOf(capacity.xeraUuid));
      }
    }
    return disks;
  }

  std::string UuidOfDisk(const std::string& name) { return info_.QueryDisks({name}, false).at(0).xeraUuid; }

  Testing::TempRoot root_;
  Testing::LogCapture log_;
  SimTessr::TestDirectory directory_;
  // 0 is a handle like any other: the process's first.
  static constexpr uint32_t kNoHandle = 0xFFFFFFFF;
  uint32_t handle_ = kNoHandle;
  XeraInfo2 info_;
};

// A placement database that follows the directory; unsubscribed and destroyed with the test.
class Following {
 public:
  Following() {
    EXPECT_EQ(
        Pxdb_Create(&handle_, kPxdbHandleOnDeliveringThread, &Following::AllGone, this, nullptr, nullptr),
        NUK_OK);
    EXPECT_EQ(Pxdb_TESSRSubscribeDefault(handle_, 0), NUK_OK);
  }
  ~Following() {
    EXPECT_EQ(Pxdb_TESSRUnsubscribe(handle_), NUK_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return allGone_.load(); }));
    Pxdb_Destroy(handle_);
  }

  std::set<XeraUuid> Uuids(PxdbObjectType type) {
    struct Collect {
      PxdbObjectType type;
      std::set<XeraUuid> uuids;
    } collect{type, {}};
    Pxdb_ForEachEntry(
        handle_,
        [](const XeraUuid* key, PxdbObject** object, void* context) {
          auto* into = static_cast<Collect*>(context);
          if ((*object)->header.type == into->type) {
            into->uuids.insert(*key);
          }
        },
        &collect);
    return collect.uuids;
  }

  // Waits until the database holds exactly these objects of the type.
  [[nodiscard]] bool Holds(PxdbObjectType type, const std::set<XeraUuid>& uuids) {
    return Testing::Eventually([&] { return Uuids(type) == uuids; });
  }

  // The stored node's record without its texts, or a zeroed one.
  PxdbNodeInfo Node(const XeraUuid& uuid) {
    PxdbObject* object = nullptr;
    PxdbNodeInfo node{};
    if (Pxdb_RetrieveEntry(handle_, &uuid, &object) == NUK_OK) {
      node = object->info.node;
      node.faultDomain.faultDomainName = nullptr;
      Pxdb_FreePxdbObject(object);
    }
    return node;
  }

  std::string FaultDomainName(const XeraUuid& uuid) {
    PxdbObject* object = nullptr;
    std::string name;
    if (Pxdb_RetrieveEntry(handle_, &uuid, &object) == NUK_OK) {
      name = object->info.node.faultDomain.faultDomainName != nullptr
                 ? object->info.node.faultDomain.faultDomainName
                 : "";
      Pxdb_FreePxdbObject(object);
    }
    return name;
  }

  // A copy of the stored disk's entry without its texts, or a zeroed one.
  TessrDiskEntry DiskEntry(const XeraUuid& uuid) {
    PxdbObject* object = nullptr;
    TessrDiskEntry entry{};
    if (Pxdb_RetrieveEntry(handle_, &uuid, &object) == NUK_OK) {
      entry = object->info.disk->entry;
      entry.devName = nullptr;
      entry.volumeName = nullptr;
      Pxdb_FreePxdbObject(object);
    }
    return entry;
  }

 private:
  static void AllGone(void* context) { static_cast<Following*>(context)->allGone_ = true; }

  PxdbHandle* handle_ = nullptr;
  std::atomic<bool> allGone_{false};
};

TEST_F(DirectoryEntriesTest, ClaimedDisksAppearInThePlacementDatabaseAndRemovedOnesGo) {
  Following database;
  info_.JoinCluster(kCluster, true, false);
  EXPECT_TRUE(database.Holds(PxdbObjectNode, {Self()}));

  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {});
  const XeraUuid cache = UuidOf(UuidOfDisk("naa.ssd1"));
  const XeraUuid hdd1 = UuidOf(UuidOfDisk("naa.hdd1"));
  const XeraUuid hdd2 = UuidOf(UuidOfDisk("naa.hdd2"));
  ASSERT_TRUE(database.Holds(PxdbObjectDisk, {cache, hdd1, hdd2}));
  const TessrDiskEntry capacity = database.DiskEntry(hdd1);
  EXPECT_EQ(capacity.isSsd, 0);
  EXPECT_EQ(capacity.ssdUuid, cache);
  EXPECT_EQ(capacity.capacity, 4000000000000U);
  EXPECT_EQ(database.DiskEntry(cache).isSsd, 1);
  EXPECT_EQ(database.DiskEntry(cache).ssdUuid, cache);
  EXPECT_EQ(database.DiskEntry(cache).isAllFlash, 0);

  // A capacity disk that joins the group appears; an unmounted group's disks go until a restamp.
  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd3"}, {});
  const XeraUuid hdd3 = UuidOf(UuidOfDisk("naa.hdd3"));
  EXPECT_TRUE(database.Holds(PxdbObjectDisk, {cache, hdd1, hdd2, hdd3}));
  info_.UnmountDiskGroup("naa.ssd1", true);
  EXPECT_TRUE(database.Holds(PxdbObjectDisk, {}));
  info_.RestampDisks("naa.ssd1", {});
  info_.CompleteRestamp("naa.ssd1", {}, false);
  EXPECT_TRUE(database.Holds(PxdbObjectDisk, {cache, hdd1, hdd2, hdd3}));

  info_.RemoveDisk("naa.hdd2", kNoAction, {});
  EXPECT_TRUE(database.Holds(PxdbObjectDisk, {cache, hdd1, hdd3}));
  EXPECT_FALSE(Has(DISK_USAGE, hdd2));
  EXPECT_FALSE(Has(HEALTH_STATUS, hdd2));
  info_.RemoveDiskGroup("naa.ssd1", kNoAction, {});
  EXPECT_TRUE(database.Holds(PxdbObjectDisk, {}));

  info_.LeaveCluster(false);
  EXPECT_TRUE(database.Holds(PxdbObjectNode, {}));
}

TEST_F(DirectoryEntriesTest, AJoiningHostPublishesWhatItHasAndALeavingOneWithdrawsIt) {
  // Outside a cluster nothing is published.
  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  info_.InitializeDiskGroup("naa.ssd2", {"naa.hdd2"}, {});
  info_.UnmountDiskGroup("naa.ssd2", false);
  EXPECT_TRUE(PublishedDisks().empty());
  EXPECT_FALSE(Has(NODE, Self()));

  // Joining publishes the node and the disks of its mounted groups.
  info_.JoinCluster(kCluster, true, true);
  const std::set<XeraUuid> mounted{UuidOf(UuidOfDisk("naa.ssd1")), UuidOf(UuidOfDisk("naa.hdd1"))};
  EXPECT_EQ(PublishedDisks(), mounted);
  for (const TESSREntryType type : {NODE, NODE_FAULT_DOMAIN, NODE_USAGE, NODE_DECOM_STATE}) {
    EXPECT_TRUE(Has(type, Self())) << kTessrEntryTypeNames[static_cast<uint8_t>(type)];
  }
  for (const XeraUuid& disk : mounted) {
    for (const TESSREntryType type : {DISK, DISK_USAGE, DISK_STATUS, HEALTH_STATUS}) {
      EXPECT_TRUE(Has(type, disk)) << kTessrEntryTypeNames[static_cast<uint8_t>(type)];
    }
  }
  {
    // The node is a witness, and a fault domain that it names has a UUID made from the name.
    Following database;
    ASSERT_TRUE(database.Holds(PxdbObjectNode, {Self()}));
    EXPECT_EQ(database.Node(Self()).entry.flags, kTessrNodeIsWitness);
    EXPECT_EQ(database.Node(Self()).faultDomain.faultDomainId, Self());
    info_.SetFaultDomain("rack-1");
    EXPECT_TRUE(Testing::Eventually([&] { return database.FaultDomainName(Self()) == "rack-1"; }));
    const XeraUuid rack = database.Node(Self()).faultDomain.faultDomainId;
    EXPECT_NE(rack, Self());
    EXPECT_EQ(rack, Trunctl::Xera::FaultDomainUuid("rack-1"));  // As the utility library names it.
    info_.ClearFaultDomain();
    EXPECT_TRUE(
        Testing::Eventually([&] { return database.Node(Self()).faultDomain.faultDomainId == Self(); }));
    info_.SetFaultDomain("rack-1");
    EXPECT_TRUE(Testing::Eventually([&] { return database.Node(Self()).faultDomain.faultDomainId == rack; }));
  }

  info_.LeaveCluster(false);
  EXPECT_TRUE(PublishedDisks().empty());
  for (const TESSREntryType type : {NODE, NODE_FAULT_DOMAIN, NODE_USAGE, NODE_DECOM_STATE}) {
    EXPECT_FALSE(Has(type, Self())) << kTessrEntryTypeNames[static_cast<uint8_t>(type)];
  }
  for (const XeraUuid& disk : mounted) {
    EXPECT_FALSE(Has(HEALTH_STATUS, disk));
  }
  // The host's disks are as they were.
  EXPECT_EQ(ModelDisks().size(), 4U);
}

TEST_F(DirectoryEntriesTest, AFailedPublicationIsLoggedAndTheNextRefreshRepairsIt) {
  info_.JoinCluster(kCluster, true, false);

  // The first write of the format fails: the group is formatted all the same, and the entry comes later.
  ASSERT_EQ(directory_.Control().InjectStatus(TESSROperation::ENTRY_UPDATE,
                                              SimTessr::InjectionStage::kOutcome, NUK_NO_RESOURCES),
            NUK_OK);
  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  EXPECT_EQ(ModelDisks().size(), 2U);
  EXPECT_EQ(PublishedDisks().size(), 1U);
  EXPECT_EQ(log_.Count("Cannot publish this node's directory entry DISK "), 1U);
  // The disk without its DISK entry has none of the others, which nothing could find again.
  const std::set<XeraUuid> disks = ModelDisks();
  for (const XeraUuid& disk : disks) {
    EXPECT_EQ(HasFollowers(disk), Has(DISK, disk));
  }
  info_.Refresh();
  EXPECT_EQ(PublishedDisks(), disks);

  // A removal that fails leaves the disk's DISK entry, by which the next refresh finds the rest.
  ASSERT_EQ(directory_.Control().InjectStatus(TESSROperation::ENTRY_DELETE,
                                              SimTessr::InjectionStage::kOutcome, NUK_NO_RESOURCES),
            NUK_OK);
  info_.RemoveDiskGroup("naa.ssd1", kNoAction, {});
  EXPECT_TRUE(ModelDisks().empty());
  EXPECT_EQ(PublishedDisks().size(), 1U);
  EXPECT_EQ(log_.Count("Cannot remove this node's directory entry "), 1U);
  info_.Refresh();
  EXPECT_TRUE(PublishedDisks().empty());
  for (const XeraUuid& disk : disks) {
    EXPECT_FALSE(HasFollowers(disk));
  }
}

// Counts the events of one subscription of the process's directory client.
struct Heard {
  std::atomic<int> changes{0};
  std::atomic<int> ends{0};

  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* heard = static_cast<Heard*>(context);
    if (status == NUK_OK) {
      heard->changes++;
    } else if (status == NUK_IS_DISABLED) {
      heard->ends++;
    }
  }
};

TEST_F(DirectoryEntriesTest, MembershipSwitchesTheDirectoryAndTheClientHasSeenItWhenTheCallReturns) {
  TESSRQuery faultDomain{};
  faultDomain.owner = Self();
  faultDomain.type = static_cast<uint8_t>(NODE_FAULT_DOMAIN);
  faultDomain.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  Heard heard;
  const auto clientStatus = [] {
    uint32_t status = 0;
    EXPECT_EQ(TESSR_GetStatus(&status), NUK_OK);
    return status;
  };
  // Leave then join at once, again and again: no wait of the caller's own is needed in between.
  for (int round = 1; round <= 10; ++round) {
    info_.JoinCluster(kCluster, true, false);
    EXPECT_EQ(clientStatus(), kTessrStatusActive | kTessrStatusArenaMapped);
    EXPECT_TRUE(Has(NODE, Self()));
    // Not refused as a subscription still ending: the one of the last round has heard its end.
    ASSERT_EQ(TESSR_Subscribe(&faultDomain, &Heard::Notify, &heard), NUK_OK) << "round " << round;
    info_.SetFaultDomain("rack-" + std::to_string(round));
    EXPECT_TRUE(Testing::Eventually([&] { return heard.changes.load() == round; }));

    info_.LeaveCluster(false);
    EXPECT_EQ(heard.ends.load(), round);
    EXPECT_EQ(clientStatus() & kTessrStatusActive, 0U);
    EXPECT_EQ(directory_.Control().Statistics().active, 0U);
  }
  // However late the directory's events reach the client, the leave waits for them. With nothing of the
  // node's to remove, the leave only deactivates.
  info_.JoinCluster(kCluster, true, false);
  ASSERT_EQ(TESSR_Subscribe(&faultDomain, &Heard::Notify, &heard), NUK_OK);
  for (const TESSREntryType type : {NODE, NODE_FAULT_DOMAIN, NODE_USAGE, NODE_DECOM_STATE}) {
    ASSERT_EQ(directory_.Control().Remove(Self(), static_cast<uint8_t>(type), Self()), NUK_OK);
  }
  ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
  auto leave = std::async(std::launch::async, [&] { info_.LeaveCluster(false); });
  ASSERT_TRUE(Testing::Eventually([&] { return directory_.Control().Statistics().active == 0; }));
  EXPECT_EQ(leave.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(heard.ends.load(), 10);
  ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
  leave.get();
  EXPECT_EQ(heard.ends.load(), 11);

  // Without a directory client the calls switch the directory all the same.
  TESSR_Deinitialize(handle_);
  handle_ = kNoHandle;
  info_.JoinCluster(kCluster, true, false);
  EXPECT_EQ(directory_.Control().Statistics().active, 1U);
  info_.LeaveCluster(false);
  EXPECT_EQ(directory_.Control().Statistics().active, 0U);
}

}  // namespace
}  // namespace Trunctl::Xera
