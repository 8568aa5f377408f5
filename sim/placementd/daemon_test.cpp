/*
 * Plays the provider against a running SimPlacement::Daemon: a test writes a decommissioning
 * entry, waits until the daemon's log of written codes has the expected sequence, and then reads
 * the entry back. Put writes through the directory's control connection, so it can act for any
 * owner, while Get reads through the TESSR library and unmarshals the record. The daemon answers
 * on a thread of its own, so a test has to wait with WrittenIs or WaitIdle before it reads an
 * entry that the daemon may still change.
 */
#include "simplacementd/daemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simtessr/test_directory.h"
#include "status/return_status.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"

namespace {

using SimPlacement::Daemon;
using SimPlacement::End;
using SimPlacement::Plan;

// Plain copy of a record that stays valid after Get has freed the unmarshalled one. Of the
// affected objects it keeps only the count.
struct Decoded {
  uint32_t code = 0;
  uint32_t jobType = 0;
  uint32_t progress = 0;
  uint32_t errorCode = 0;
  uint32_t majorVersion = 0;
  uint32_t affected = 0;
  uint64_t remaining = 0;
  std::string report;
};

class PlacementDaemonTest : public testing::Test {
 protected:
  // The members are built before this body runs, so the directory is there when the library
  // starts, and the destructor body shuts the library down before the directory goes.
  PlacementDaemonTest() { EXPECT_EQ(TESSR_Initialize(1, nullptr, &handle_), NUK_OK); }
  ~PlacementDaemonTest() override { TESSR_Deinitialize(handle_); }

  // Writes a record as a provider would, for this node or another.
  void Put(TESSREntryType type, const XeraUuid& owner, const XeraUuid& uuid, uint32_t code, uint32_t jobType,
           std::vector<XeraUuid> affected = {}) {
    // A failed assertion below leaves only Put, not the test that called it, which then goes on to
    // its own wait.
    TessrDecomStateEntry record{};
    record.decomState = code;
    record.decomJobType = jobType;
    // A mark that the first test looks for again after the daemon's writes.
    record.majorVersion = 7;
    // The list borrows the storage of the by-value parameter, which lives until Put returns and so
    // outlasts the marshalling.
    record.affObjList = {affected.data(), static_cast<uint32_t>(affected.size()),
                         static_cast<uint32_t>(affected.size())};
    // Goes in as the buffer's capacity and is afterwards the length handed to the directory. 4096
    // bytes are 512 words, and the word type keeps the buffer aligned to eight bytes.
    uint32_t length = 4096;
    std::vector<uint64_t> words(length / 8);
    ASSERT_EQ(ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record,
                                         &length, words.data()),
              NUK_OK);
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    ASSERT_EQ(directory_.Control().Put(SimTessr::ControlClient::Header(owner, type, uuid), {bytes, length}),
              NUK_OK);
  }

  Decoded Get(TESSREntryType type, const XeraUuid& owner, const XeraUuid& uuid) {
    TESSRQuery query{};
    query.owner = owner;
    query.uuid = uuid;
    query.type = static_cast<uint8_t>(type);
    query.flags = kTessrQueryAnyRevision;
    TESSREntryHeader* entry = nullptr;
    Decoded out;
    EXPECT_EQ(TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry), NUK_OK);
    // The expectation above has already failed the test; an all-zero result spares the caller a
    // null check.
    if (entry == nullptr) {
      return out;
    }
    TessrDecomStateEntry record{};
    // The marshalled value lies directly behind the header, so entry + 1 is its first byte.
    EXPECT_EQ(ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, entry + 1,
                                          entry->valueLength, kTessrDecomStateEntryName, &record),
              NUK_OK);
    // The report has to become a std::string here, because its characters go with the record
    // below; a null report reads as empty.
    out = {record.decomState,
           record.decomJobType,
           record.progress,
           record.errorCode,
           record.majorVersion,
           record.affObjList.count,
           record.bytesToSyncRemaining,
           record.auditReport != nullptr ? record.auditReport : ""};
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
    exprDefaultAlloc.Free(entry);
    return out;
  }

  // Until the daemon wrote `codes` to the entry.
  bool WrittenIs(Daemon& daemon, TESSREntryType type, const XeraUuid& uuid,
                 const std::vector<uint32_t>& codes) {
    // Compares the whole list, not a prefix, so a code too many fails as well. Wait for a list at
    // which the plan rests: one that the daemon soon extends can be missed between two looks.
    return Testing::Eventually([&] { return daemon.Written(type, uuid) == codes; }, std::chrono::seconds(20));
  }

  Testing::TempRoot root_;
  SimTessr::TestDirectory directory_;
  uint32_t handle_ = 0;
  const XeraUuid self_ = directory_.Self();
};

TEST_F(PlacementDaemonTest, ARequestAdvancesToDoneKeepingWhatTheProviderWrote) {
  Daemon daemon;
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 1, 2, {Testing::Uuid(1), Testing::Uuid(2)});
  // The default plan: progress codes 2, 3 and 4, then 6 for success.
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2, 3, 4, 6}));
  const Decoded done = Get(TESSREntryType::NODE_DECOM_STATE, self_, self_);
  EXPECT_EQ(done.code, 6u);
  EXPECT_EQ(done.jobType, 2u);
  EXPECT_EQ(done.majorVersion, 7u);
  EXPECT_EQ(done.affected, 2u);
  EXPECT_EQ(done.progress, 100u);
  EXPECT_EQ(done.remaining, 0u);
  // The four codes that the daemon wrote to the same entry do not count as requests.
  ASSERT_EQ(daemon.Requests().size(), 1u);
  EXPECT_EQ(daemon.Requests()[0].code, 1u);
  EXPECT_EQ(daemon.Requests()[0].jobType, 2u);
}

TEST_F(PlacementDaemonTest, AFailingPlanEndsWithItsErrorAndReportOnADiskEntryOfAnotherNode) {
  Daemon daemon;
  daemon.SetPlan(
      {.progressCodes = {2}, .end = End::kFail, .errorCode = NUK_NO_RESOURCES, .auditReport = "1 20 30 "});
  // The entry's owner is not this node, so an answer shows that the daemon follows other nodes'
  // entries too.
  const XeraUuid node = Testing::Uuid(40);
  const XeraUuid disk = Testing::Uuid(41);
  Put(TESSREntryType::DISK_DECOM_STATE, node, disk, 1, 1);
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::DISK_DECOM_STATE, disk, {2, 5}));
  const Decoded failed = Get(TESSREntryType::DISK_DECOM_STATE, node, disk);
  EXPECT_EQ(failed.code, 5u);
  EXPECT_EQ(failed.errorCode, NUK_NO_RESOURCES);
  EXPECT_EQ(failed.report, "1 20 30 ");
}

TEST_F(PlacementDaemonTest, ACancelOfAHeldRequestIsCleanedUpAndFails) {
  Daemon daemon;
  daemon.SetPlan({.hold = true});
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 1, 1);
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2, 3, 4}));
  // A held plan counts as idle, so the cancel below meets a plan that has stopped before its end.
  ASSERT_TRUE(daemon.WaitIdle());
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 9, 1);
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2, 3, 4, 10, 5}));
  EXPECT_EQ(Get(TESSREntryType::NODE_DECOM_STATE, self_, self_).errorCode, NUK_ABORTED);
  // Release must find nothing to finish: a 6 after the 5 would make six codes.
  daemon.Release();
  ASSERT_TRUE(daemon.WaitIdle());
  EXPECT_EQ(daemon.Written(TESSREntryType::NODE_DECOM_STATE, self_).size(), 5u);  // the cancel ended it
}

TEST_F(PlacementDaemonTest, AResetEndsAHeldRequestAndReleaseThenWritesNothing) {
  Daemon daemon;
  daemon.SetPlan({.progressCodes = {2}, .hold = true});
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 1, 1);
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2}));
  // Code 0 is neither a request nor the 2 last written, so it ends the held plan. The wait before
  // Release gives the daemon time to take in the reset first.
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 0, 0);
  ASSERT_TRUE(daemon.WaitIdle());
  daemon.Release();
  ASSERT_TRUE(daemon.WaitIdle());
  EXPECT_EQ(Get(TESSREntryType::NODE_DECOM_STATE, self_, self_).code, 0u);
}

TEST_F(PlacementDaemonTest, ASilentDaemonAnswersNothingUntilItSpeaksAgain) {
  Daemon daemon;
  daemon.SetSilent(true);
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 1, 0);
  ASSERT_TRUE(daemon.WaitIdle());
  EXPECT_TRUE(daemon.Written(TESSREntryType::NODE_DECOM_STATE, self_).empty());
  EXPECT_EQ(Get(TESSREntryType::NODE_DECOM_STATE, self_, self_).code, 1u);
  // The entry is not written again, so the daemon has to return to the one it ignored.
  daemon.SetSilent(false);
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2, 3, 4, 6}));
}

TEST_F(PlacementDaemonTest, ARequestWrittenBeforeTheDaemonStartedIsAnswered) {
  // The order matters: the daemon must answer an entry that was there before it subscribed.
  Put(TESSREntryType::NODE_DECOM_STATE, self_, self_, 1, 1);
  Daemon daemon;
  ASSERT_TRUE(WrittenIs(daemon, TESSREntryType::NODE_DECOM_STATE, self_, {2, 3, 4, 6}));
}

}  // namespace
