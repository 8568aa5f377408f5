// A removal that evacuates asks the placement daemon through the disk's decommission entry and waits for
// its end. This test plays the daemon by rewriting the entry itself.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "directory_write.h"
#include "simtessr/test_directory.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

constexpr const char* kCluster = "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b";
// One flash device and two capacity disks: one capacity disk can leave and the group keeps
// another, while removing the second as well is refused.
constexpr const char* kHost = R"({"disks": [
  {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.hdd1", "capacityBytes": 4000000000000},
  {"name": "naa.hdd2", "capacityBytes": 4000000000000}]})";

// One call of diskOpProgFun. Whole-struct equality lets a test compare the complete sequence of
// reports, and PrintTo makes a mismatch readable in the test output.
struct Progress {
  std::string task;
  int32_t total;
  int32_t index;
  int32_t percent;
  bool operator==(const Progress&) const = default;
  friend void PrintTo(const Progress& p, std::ostream* out) {
    *out << p.task << " " << p.total << " " << p.index << " " << p.percent;
  }
};

class DiskDecommissionTest : public ::testing::Test {
 protected:
  // The order matters: the disks are described before the group is made of them, and the directory
  // is active and initialized before the host joins the cluster that uses it.
  DiskDecommissionTest() {
    Testing::WriteFile("/etc/drumel/host.json", kHost);
    EXPECT_EQ(directory_.Control().Activate(), NUK_OK);
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &handle_), NUK_OK);
    EXPECT_EQ(TESSR_WaitForArenaMapping(60), NUK_OK);
    // Reports may come from the thread that runs the removal, so the list is guarded by mutex_ and
    // read through Reports().
    XeraInfo::diskOpProgFun = [this](const std::string& task, int32_t total, int32_t index, int32_t percent) {
      const std::lock_guard lock(mutex_);
      progress_.push_back({task, total, index, percent});
    };
    info_.JoinCluster(kCluster, true, false);
    info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {});
  }
  // The hook is process-wide and holds this fixture's pointer, so it is cleared before progress_
  // and mutex_ are destroyed.
  ~DiskDecommissionTest() override {
    XeraInfo::diskOpProgFun = nullptr;
    TESSR_Deinitialize(handle_);
  }

  // A disk has a UUID only while it belongs to a disk group, so ask before removing it. An
  // unparsable text gives the zero UUID.
  XeraUuid UuidOfDisk(const std::string& name) {
    return XeraUuid::Parse(info_.QueryDisks({name}, false).at(0).xeraUuid).value_or(XeraUuid{});
  }

  // Owner, UUID and type together pick out the entry; Write fills in the same three, so both
  // address one entry.
  TESSRQuery EntryQuery(const XeraUuid& disk) {
    TESSRQuery query{};
    query.owner = directory_.Self();
    query.uuid = disk;
    query.type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
    query.flags = kTessrQueryLatestFirst;
    return query;
  }

  // The disk's decommission record, when it has an entry.
  std::optional<TessrDecomStateEntry> Entry(const XeraUuid& disk) {
    TessrEntryPtr entry;
    // Any failure of the lookup counts as having no entry, not just a missing one.
    if (Tessr_FindWholeEntry(EntryQuery(disk), &entry) != NUK_OK) {
      return std::nullopt;
    }
    TessrDecomStateEntry record{};
    // The encoded record starts right after the header and is valueLength bytes long.
    EXPECT_EQ(
        ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc,
                                    reinterpret_cast<const uint8_t*>(entry.get()) + sizeof(TESSREntryHeader),
                                    entry->valueLength, kTessrDecomStateEntryName, &record),
        NUK_OK);
    // Releases what decoding allocated. The numbers that the tests read lie in the record itself
    // and stay usable.
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
    return record;
  }

  // What the placement daemon (or the provider) writes into the entry.
  void Write(const XeraUuid& disk, uint32_t code, uint32_t progress = 0, uint32_t errorCode = 0) {
    // Starting from the current record keeps the fields that the library wrote, such as the job
    // type; only the three below change.
    TessrDecomStateEntry record = Entry(disk).value_or(TessrDecomStateEntry{});
    record.decomState = code;
    record.progress = progress;
    record.errorCode = errorCode;
    // Words of 64 bits keep the header aligned. The buffer has 128 * 8 = 1024 bytes, so the
    // payload may take 1024 less the header.
    std::vector<uint64_t> words(128);
    auto* entry = reinterpret_cast<TESSREntryHeader*>(words.data());
    uint32_t length = (words.size() * 8) - sizeof(TESSREntryHeader);
    // length goes in as the room available and comes out as the encoded size, which becomes
    // valueLength below.
    ASSERT_EQ(
        ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                                   reinterpret_cast<uint8_t*>(entry) + sizeof(TESSREntryHeader)),
        NUK_OK);
    entry->uuid = disk;
    entry->owner = directory_.Self();
    entry->type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
    entry->valueLength = length;
    ASSERT_EQ(Directory::Written([&](TESSRWriteCallback callback, void* context) {
                return TESSR_UpdateEntry(entry, callback, context);
              }),
              NUK_OK);
  }

  // Waits for the request of a removal under way.
  [[nodiscard]] bool Requested(const XeraUuid& disk) {
    // The removal runs on another thread, so its request appears at some later moment. The code is
    // checked too, since an entry in another state is no fresh request.
    return Testing::Eventually([&] {
      const std::optional<TessrDecomStateEntry> entry = Entry(disk);
      return entry && entry->decomState == kTessrDecomRequested;
    });
  }

  std::vector<Progress> Reports() {
    const std::lock_guard lock(mutex_);
    return progress_;
  }

  // Throws when the host has no disk group, so tests that remove the group check for an empty list
  // instead.
  size_t CapacityDisks() { return info_.QueryDiskGroups(false).at(0).capacityDisks.size(); }

  Testing::TempRoot root_;
  Testing::LogCapture log_;
  SimTessr::TestDirectory directory_;
  uint32_t handle_ = 0;
  XeraInfo2 info_;
  std::mutex mutex_;
  std::vector<Progress> progress_;
};

TEST_F(DiskDecommissionTest, AnEvacuatedDiskLeavesOnceTheDaemonIsDoneAndItsEntryGoes) {
  const XeraUuid hdd1 = UuidOfDisk("naa.hdd1");
  // RemoveDisk blocks until the decommission ends, so it needs its own thread while this one plays
  // the daemon.
  auto removal = std::async(std::launch::async, [&] {
    info_.RemoveDisk("naa.hdd1", kEvacuateAllData, {"task-1", 2, 1});
  });
  ASSERT_TRUE(Requested(hdd1));
  EXPECT_EQ(Entry(hdd1)->decomJobType, kTessrDecomJobEvacuateAllData);
  // The disk stays in its group while the request is pending.
  EXPECT_EQ(CapacityDisks(), 2U);

  Write(hdd1, 2, 40);
  // Waiting for each report keeps the next write from replacing this one before it is seen. Total
  // 2 and index 1 come back unchanged from the call.
  EXPECT_TRUE(Testing::Eventually([&] { return Reports() == std::vector<Progress>{{"task-1", 2, 1, 40}}; }));
  // The daemon's 100 stays below the end until the disk is out.
  Write(hdd1, 3, 100);
  EXPECT_TRUE(Testing::Eventually([&] { return Reports().size() == 2; }));
  EXPECT_EQ(Reports().back(), (Progress{"task-1", 2, 1, 99}));
  Write(hdd1, kTessrDecomDone, 100);
  removal.get();

  // The final write carries 100 as well, yet adds no second 99: 40, then 99, then a single 100
  // once the disk is out.
  EXPECT_EQ(Reports(),
            (std::vector<Progress>{{"task-1", 2, 1, 40}, {"task-1", 2, 1, 99}, {"task-1", 2, 1, 100}}));
  EXPECT_FALSE(Entry(hdd1));
  EXPECT_EQ(CapacityDisks(), 1U);
}

TEST_F(DiskDecommissionTest, AGroupIsDecommissionedByItsCacheDiskAndMovesNoDataWithoutAMode) {
  const XeraUuid ssd = UuidOfDisk("naa.ssd1");
  auto removal = std::async(std::launch::async,
                            [&] { info_.RemoveDiskGroup("naa.ssd1", kEnsureObjectAccessibility, {}); });
  ASSERT_TRUE(Requested(ssd));
  EXPECT_EQ(Entry(ssd)->decomJobType, kTessrDecomJobEnsureAccessibility);
  Write(ssd, kTessrDecomDone);
  removal.get();
  EXPECT_TRUE(info_.QueryDiskGroups(false).empty());
  EXPECT_FALSE(Entry(ssd));

  // NoAction and a host outside the cluster take disks out at once.
  info_.InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {});
  // This runs on the test's own thread with nobody playing the daemon, so a request here would
  // never be answered.
  info_.RemoveDisk("naa.hdd2", kNoAction, {});
  EXPECT_EQ(CapacityDisks(), 1U);
  info_.LeaveCluster(false);
  info_.RemoveDiskGroup("naa.ssd1", kEvacuateAllData, {});
  EXPECT_TRUE(info_.QueryDiskGroups(false).empty());
}

// Every end other than success leaves the disk where it was, without its entry.
TEST_F(DiskDecommissionTest, AFailedCancelledOrAbortedDecommissionKeepsTheDisk) {
  struct Case {
    const char* name;
    // Written in turn; the last one ends the decommission, and the earlier ones must not.
    std::vector<uint32_t> codes;
    uint32_t errorCode;
    const char* message;
  };
  const Case cases[] = {
      {"failed", {2, kTessrDecomFailed}, 0x0BAD0022, "failed: "},
      {"cancelled",
       {kTessrDecomCancelRequested, kTessrDecomCancelCleaning, kTessrDecomFailed},
       0x0BAD00E0,
       "failed: "},
      {"aborted", {2, kTessrDecomNone}, 0, "was aborted"},
      {"unknown code", {11}, 0, "unknown code 11"},
  };
  const XeraUuid hdd1 = UuidOfDisk("naa.hdd1");
  // The cases share one fixture, so each relies on the one before having left both capacity disks
  // and no entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto removal =
        std::async(std::launch::async, [&] { info_.RemoveDisk("naa.hdd1", kEvacuateAllData, {}); });
    ASSERT_TRUE(Requested(hdd1));
    for (const uint32_t code : c.codes) {
      // The error code accompanies only the failed state, as the aborted and unknown cases have
      // none to report.
      Write(hdd1, code, 10, code == kTessrDecomFailed ? c.errorCode : 0);
    }
    try {
      // Rethrows here whatever the removal threw on its thread.
      removal.get();
      ADD_FAILURE() << "the removal succeeded";
    } catch (const Lib::Xera::XeraCtlException& error) {
      EXPECT_NE(error.GetMessage().find(c.message), std::string::npos) << error.GetMessage();
      if (c.errorCode != 0) {
        EXPECT_NE(error.GetMessage().find(NUK_ReturnStatusToString(c.errorCode)), std::string::npos);
      }
    }
    EXPECT_FALSE(Entry(hdd1));
    EXPECT_EQ(CapacityDisks(), 2U);
  }
}

TEST_F(DiskDecommissionTest, WaitsEndWhenAbandonedOrWhenTheEntryGoes) {
  const XeraUuid hdd1 = UuidOfDisk("naa.hdd1");
  auto abandoned = std::async(std::launch::async,
                              [&] { info_.EvacuateAndUnmountDiskGroup("naa.ssd1", kEvacuateAllData, {}); });
  // A group's request is filed under its cache disk's UUID.
  ASSERT_TRUE(Requested(UuidOfDisk("naa.ssd1")));
  XeraInfo::AbandonEvacuations();
  EXPECT_THROW(abandoned.get(), Lib::Xera::XeraCtlException);
  // A false skip shows that the group is still mounted after the abandoned evacuation.
  EXPECT_FALSE(info_.QueryDiskGroups(false).at(0).skip);

  // Abandoning ends only the waits under way: this later removal still makes its request and
  // waits.
  auto removal = std::async(std::launch::async, [&] { info_.RemoveDisk("naa.hdd1", kEvacuateAllData, {}); });
  ASSERT_TRUE(Requested(hdd1));
  TESSRQuery query = EntryQuery(hdd1);
  TESSREntryHeader header{};
  // The deletion takes the header as the directory holds it, so it is looked up first; the payload
  // is not needed.
  ASSERT_EQ(TESSR_FindEntry(&query, 0, &header, sizeof header), NUK_OK);
  ASSERT_EQ(Directory::Written([&](TESSRWriteCallback callback, void* context) {
              return TESSR_DeleteEntry(&header, callback, context);
            }),
            NUK_OK);
  EXPECT_THROW(removal.get(), Lib::Xera::XeraCtlException);
  EXPECT_EQ(CapacityDisks(), 2U);
  // Both halves throw the same exception type, so the log tells that the missing entry ended this
  // wait.
  EXPECT_TRUE(log_.Contains("its decommission entry went away"));
}

// A removal that the model refuses asks for no decommission.
TEST_F(DiskDecommissionTest, ARefusedRemovalWritesNoEntry) {
  // Leaves naa.hdd1 as the only capacity disk, which the next call must refuse before it asks the
  // daemon.
  info_.RemoveDisk("naa.hdd2", kNoAction, {});
  EXPECT_THROW(info_.RemoveDisk("naa.hdd1", kEvacuateAllData, {}), Lib::Xera::XeraExceptionLastRemainingHDD);
  EXPECT_FALSE(Entry(UuidOfDisk("naa.hdd1")));
}

}  // namespace
}  // namespace Trunctl::Xera
