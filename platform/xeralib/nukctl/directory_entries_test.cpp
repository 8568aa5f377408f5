/*
 * Runs the XeraUtil directory calls against a simulated directory. The fixture switches the
 * directory on and starts the process's client, and each test then writes entries, reads them back
 * through XeraUtil or the client, and checks the result. The client is process-wide, so it has to
 * be shut down exactly once per test, either by the fixture or by the test itself.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/faults.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xeralib/nukctl.h"
#include "xeralib/xera_info.h"

namespace NukCtl::Xera {
namespace {

// A simulated directory, and the process's directory client on it.
class DirectoryEntriesTest : public ::testing::Test {
 protected:
  DirectoryEntriesTest() {
    // The directory is activated before the client starts, and the wait for the arena mapping
    // comes before any lookup.
    EXPECT_EQ(directory_.Control().Activate(), NUK_OK);
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &handle_), NUK_OK);
    EXPECT_EQ(TESSR_WaitForArenaMapping(60), NUK_OK);
  }
  ~DirectoryEntriesTest() override {
    if (open_) {
      TESSR_Deinitialize(handle_);
    }
  }

  // Stores a decommission entry for any owner, so that a test can play a peer. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  void Put(const XeraUuid& owner, const XeraUuid& disk, uint32_t progress) {
    TessrDecomStateEntry record{};
    record.decomState = 2;
    record.progress = progress;
    record.auditReport = "1,20,30,needs a node";
    uint32_t length = 0;  // A first pass only measures.
    ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                               nullptr);
    // Rounded up to whole words: a length of 20 gives 27 / 8 = 3 words, or 24 bytes. The span
    // below still covers only `length` bytes, so the rounding is not stored.
    std::vector<uint64_t> words((length + 7) / 8);  // Expressions are written 8-aligned.
    ASSERT_EQ(ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record,
                                         &length, words.data()),
              NUK_OK);
    const std::span<const uint8_t> value(reinterpret_cast<const uint8_t*>(words.data()), length);
    ASSERT_EQ(directory_.Control().Put(
                  SimTessr::ControlClient::Header(owner, TESSREntryType::DISK_DECOM_STATE, disk), value),
              NUK_OK);
    TESSRQuery query{};
    query.owner = owner;
    query.uuid = disk;
    query.type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
    query.flags = kTessrQueryLatestFirst;
    // Waits until the client sees the entry, so that a lookup that finds nothing afterwards is not
    // merely too early.
    ASSERT_EQ(TESSR_WaitForEntry(&query, 60), NUK_OK);
  }

  ::Testing::TempRoot root_;
  SimTessr::TestDirectory directory_;
  uint32_t handle_ = 0;
  // Tells the destructor whether the client still runs; a test that shuts it down must clear this.
  bool open_ = true;
};

TEST_F(DirectoryEntriesTest, FindsOnlyThisNodesEntries) {
  TessrDecomStateEntry record{};
  EXPECT_FALSE(XeraUtil::FindDiskDecommEntry(XeraUuid{}, record));
  Put(::Testing::Uuid(900), ::Testing::Uuid(2), 10);  // A peer's.
  EXPECT_FALSE(XeraUtil::FindDiskDecommEntry(XeraUuid{}, record));
  Put(directory_.Self(), ::Testing::Uuid(1), 40);

  ASSERT_TRUE(XeraUtil::FindDiskDecommEntry(::Testing::Uuid(1), record));
  EXPECT_EQ(record.decomState, 2U);
  EXPECT_EQ(record.progress, 40U);
  // This call frees the full record before it returns, so it hands back no pointer into it.
  EXPECT_EQ(record.auditReport, nullptr);
  // A null UUID matches any disk of this node.
  EXPECT_TRUE(XeraUtil::FindDiskDecommEntry(XeraUuid{}, record));
  // Disk 2 does have an entry, but under the peer, so the owner must be part of the match.
  EXPECT_FALSE(XeraUtil::FindDiskDecommEntry(::Testing::Uuid(2), record));

  TESSREntryHeader* entry = nullptr;
  ASSERT_TRUE(XeraUtil::FindDiskDecommEntryWithoutCleanup(::Testing::Uuid(1), entry, record));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->uuid, ::Testing::Uuid(1));
  ASSERT_NE(record.auditReport, nullptr);
  EXPECT_STREQ(record.auditReport, "1,20,30,needs a node");
  // The caller owns two allocations here: what the record points to, and the raw entry. Both are
  // released with the allocator that made them.
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
  exprDefaultAlloc.Free(entry);
  // `entry` still holds the freed address at this point, so the null check below proves that a
  // miss resets it.
  EXPECT_FALSE(XeraUtil::FindDiskDecommEntryWithoutCleanup(::Testing::Uuid(2), entry, record));
  EXPECT_EQ(entry, nullptr);
}

TEST_F(DirectoryEntriesTest, PublishesTheNodeFitnessValue) {
  const auto published = [&]() {
    TESSRQuery query{};
    query.owner = directory_.Self();
    query.uuid = directory_.Self();
    query.type = static_cast<uint8_t>(TESSREntryType::NODE_FITNESS);
    query.flags = kTessrQueryLatestFirst;
    // Mirrors the stored layout, a header followed directly by the 4-byte value, so a single
    // lookup fills both.
    struct {
      TESSREntryHeader header;
      uint32_t value;
    } entry{};
    EXPECT_EQ(TESSR_FindEntry(&query, 0, &entry, sizeof entry), NUK_OK);
    EXPECT_EQ(entry.header.valueLength, 4U);
    return entry.value;
  };
  EXPECT_EQ(XeraUtil::UpdateNodeFitnessEntry({7}), NUK_OK);
  EXPECT_EQ(published(), 7U);
  // The entry exists by now, so this call takes the update path where the first one added it.
  EXPECT_EQ(XeraUtil::UpdateNodeFitnessEntry({9}), NUK_OK);
  EXPECT_EQ(published(), 9U);

  Platform::Faults::Fail("xeranukctl.UpdateNodeFitnessEntry", 1, NUK_NOT_FOUND);
  EXPECT_EQ(XeraUtil::UpdateNodeFitnessEntry({3}), NUK_NOT_FOUND);
  // The injected status is returned before anything is written, so the earlier value stands.
  EXPECT_EQ(published(), 9U);
  Platform::Faults::Reset();

  // A member keeps its entry through a refresh; a host outside a cluster has none.
  Trunctl::Xera::XeraInfo2 info;
  info.JoinCluster("52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b", true, false);
  XeraUtil::OnXeraSystemRefresh();
  EXPECT_EQ(published(), 9U);
  // Leaving removes it, and switches the directory off.
  info.LeaveCluster(false);
  // The refresh needs a reachable directory to delete from, so it is switched on again first.
  EXPECT_EQ(directory_.Control().Activate(), NUK_OK);
  EXPECT_EQ(TESSR_WaitForArenaMapping(60), NUK_OK);
  XeraUtil::OnXeraSystemRefresh();
  TESSRQuery query{};
  query.owner = directory_.Self();
  query.uuid = directory_.Self();
  query.type = static_cast<uint8_t>(TESSREntryType::NODE_FITNESS);
  query.flags = kTessrQueryLatestFirst;
  // Polled, because the removal may take a moment to show in the client's view.
  EXPECT_TRUE(
      ::Testing::Eventually([&]() { return TESSR_FindEntry(&query, 0, nullptr, 0) == NUK_NOT_FOUND; }));
  XeraUtil::OnXeraSystemRefresh();  // Nothing left to remove.
  TESSR_Deinitialize(handle_);
  // Keeps the destructor from shutting the client down a second time.
  open_ = false;
  XeraUtil::OnXeraSystemRefresh();  // Nor without a directory client.
}

}  // namespace
}  // namespace NukCtl::Xera
