// This node's decommission entry and the blocking directory operations on it, against the simulated
// directory and placement daemon.

#include "decom_entries.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "provider_fixture.h"
#include "simplacementd/daemon.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"

namespace Plendsvc {
namespace {

using P = XeraSystemProvider;
using SimPlacement::End;
using SimPlacement::Plan;

class DecomEntriesTest : public ProviderTesting::ProviderTest {
 protected:
  DecomEntriesTest() { JoinCluster(); }

  DecomEntries& Entries() { return Provider().DecomEntryStore(); }
  XeraUuid Self() { return Directory().Self(); }

  // An entry of another writer: the placement daemon's, or another node's.
  void Put(const XeraUuid& node, const TessrDecomStateEntry& record) {
    Cluster().PutRecord(node, TESSREntryType::NODE_DECOM_STATE, node, &record);
  }
  void Put(uint32_t code, uint32_t errorCode = 0) {
    TessrDecomStateEntry record{};
    record.decomState = code;
    record.errorCode = errorCode;
    Put(Self(), record);
  }

  TessrDecomStateEntry Read() {
    TessrDecomStateEntry record{};
    EXPECT_EQ(Entries().ReadNodeDecomEntry(record), NUK_OK);
    return record;
  }
};

TEST_F(DecomEntriesTest, AContextRefusesASecondOperationAndAnIdleOneIgnoresACompletion) {
  TESSRContext& context = Entries().NodeDecomContext();
  context.Complete(NUK_FAILURE);
  EXPECT_TRUE(log_.Contains("No waiters"));
  ASSERT_EQ(context.SetPending(), NUK_OK);
  EXPECT_EQ(context.SetPending(), NUK_EALREADY);
  EXPECT_TRUE(log_.Contains("Another TESSR operation is already pending"));
  context.Complete(NUK_NOT_FOUND);
  EXPECT_EQ(context.WaitForCompletion(), NUK_NOT_FOUND);
  context.Complete(NUK_FAILURE);  // idle again: the status stays
  EXPECT_EQ(context.WaitForCompletion(), NUK_NOT_FOUND);

  // While an unsubscribe waits, only the subscription's end completes it.
  ASSERT_EQ(context.SetPending(TESSRContext::Operation::kUnsubscribe), NUK_OK);
  context.CompleteSubscription(NUK_OK);
  EXPECT_TRUE(context.IsPending());
  context.CompleteSubscription(NUK_IS_DISABLED);
  EXPECT_EQ(context.WaitForCompletion(), NUK_IS_DISABLED);

  // A subscription that ends after its outcome, before its unsubscribe, leaves nothing to wait for.
  ASSERT_EQ(context.SetPending(TESSRContext::Operation::kSubscribe), NUK_OK);
  context.CompleteSubscription(NUK_OK);
  EXPECT_EQ(context.WaitForCompletion(), NUK_OK);
  context.CompleteSubscription(NUK_IS_DISABLED);
  EXPECT_EQ(context.SetPending(TESSRContext::Operation::kUnsubscribe), NUK_IS_DISABLED);
  EXPECT_FALSE(context.IsPending());
  ASSERT_EQ(context.SetPending(TESSRContext::Operation::kSubscribe), NUK_OK);
  context.Reset();
}

TEST_F(DecomEntriesTest, AWrittenRecordReadsBackAndItsBufferHasRoomForItsObjects) {
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, P::kModeEvacuateAllData, 4), NUK_OK);
  const TessrDecomStateEntry written = Read();
  EXPECT_EQ(written.decomState, 1u);
  EXPECT_EQ(written.decomJobType, 2u);
  EXPECT_EQ(written.majorVersion, 4u);
  EXPECT_TRUE(log_.Contains("Decom entry length : 656"));

  std::vector<XeraUuid> objects = {Testing::Uuid(1), Testing::Uuid(2), Testing::Uuid(3)};
  TessrDecomStateEntry three{};
  three.affObjList = {objects.data(), 3, 3};
  ASSERT_EQ(Entries().WriteDecomEntry(three, Entries().NodeDecomContext()), NUK_OK);
  EXPECT_TRUE(log_.Contains("Decom entry length : 728"));

  EXPECT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, 4, 0), NUK_BAD_PARAM);
  EXPECT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, -1, 0), NUK_BAD_PARAM);
}

TEST_F(DecomEntriesTest, ACancelRequestKeepsWhatTheDaemonWroteAndWritesAFreshRecordWithoutOne) {
  std::vector<XeraUuid> objects = {Testing::Uuid(7), Testing::Uuid(8)};
  TessrDecomStateEntry daemon{};
  daemon.decomState = 3;
  daemon.decomJobType = 1;
  daemon.progress = 40;
  daemon.numObjectsEvacuated = 4;
  daemon.totalObjectstoEvacuate = 10;
  daemon.totalBytesToSync = 100;
  daemon.bytesToSyncRemaining = 60;
  daemon.affObjList = {objects.data(), 2, 2};
  Put(Self(), daemon);
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomCancelRequested, P::kModeNone, 0), NUK_OK);
  FoundDecomEntry found;
  ASSERT_EQ(Entries().FindNodeDecomEntry(found), NUK_OK);
  EXPECT_EQ(found.record.decomState, 9u);
  EXPECT_EQ(found.record.decomJobType, 1u);
  EXPECT_EQ(found.record.progress, 40u);
  EXPECT_EQ(found.record.numObjectsEvacuated, 4u);
  EXPECT_EQ(found.record.bytesToSyncRemaining, 60u);
  ASSERT_EQ(found.record.affObjList.count, 2u);
  EXPECT_EQ(found.record.affObjList.uuids[1], Testing::Uuid(8));
  EXPECT_TRUE(log_.Contains("AffObj cnt: 2"));

  Cluster().Remove(Self(), TESSREntryType::NODE_DECOM_STATE, Self());
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomCancelRequested, P::kModeEnsureAccessibility, 0), NUK_OK);
  const TessrDecomStateEntry fresh = Read();
  EXPECT_EQ(fresh.decomState, 9u);
  EXPECT_EQ(fresh.decomJobType, 1u);
  EXPECT_EQ(fresh.progress, 0u);
}

TEST_F(DecomEntriesTest, AnUpdateThatAlreadyExistsIsTriedTenTimesMoreThreeSecondsApart) {
  Directory().Control().InjectStatus(TESSROperation::ENTRY_UPDATE, SimTessr::InjectionStage::kOutcome,
                                     NUK_EXISTS, 11);
  auto write = std::async(std::launch::async,
                          [this] { return Entries().UpdateDecomEntry(kTessrDecomNone, P::kModeNone, 0); });
  for (int retry = 0; retry < 10; ++retry) {
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(3))) << "retry " << retry;
  }
  EXPECT_EQ(write.get(), NUK_EXISTS);
  EXPECT_EQ(log_.Count("schedule retry"), 10u);
  EXPECT_TRUE(log_.Contains("Receiving status: Already exists, schedule retry 9"));

  // Two refusals, then the write goes through.
  Directory().Control().InjectStatus(TESSROperation::ENTRY_UPDATE, SimTessr::InjectionStage::kOutcome,
                                     NUK_EXISTS, 2);
  write = std::async(std::launch::async, [this] {
    return Entries().UpdateDecomEntry(kTessrDecomRequested, P::kModeNoAction, 0);
  });
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(3)));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(3)));
  EXPECT_EQ(write.get(), NUK_OK);
  EXPECT_EQ(Read().decomState, 1u);
}

// What the wait for a decommission's end gives for each end the placement daemon writes.
TEST_F(DecomEntriesTest, TheWaitEndsWithTheDaemonsOutcome) {
  struct Case {
    const char* name;
    Plan plan;
    NUK_ReturnStatus expected;
  };
  const Case cases[] = {
      {"done", {}, NUK_OK},
      {"failed",
       {.end = End::kFail, .errorCode = NUK_NO_RESOURCES, .auditReport = "0,0,12,"},
       NUK_NO_RESOURCES},
      {"failed without a code", {.progressCodes = {2}, .end = End::kFail, .errorCode = NUK_OK}, NUK_FAILURE},
      {"done before the subscription", {.progressCodes = {}}, NUK_OK},
  };
  SimPlacement::Daemon daemon;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.SetPlan(c.plan);
    ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, P::kModeEnsureAccessibility, 0), NUK_OK);
    if (std::string(c.name) == "done before the subscription") {
      ASSERT_TRUE(Testing::Eventually([&] { return Read().decomState == kTessrDecomDone; }));
    }
    EXPECT_EQ(Entries().WaitForDecomCompletion(), c.expected);
    ASSERT_TRUE(daemon.WaitIdle());
  }
  EXPECT_EQ(log_.Count("Warning: TESSRUnsubscribeDecomEntry returned unexpected error"), 0u);
}

TEST_F(DecomEntriesTest, ACancelOrAnEndWithoutACodeReadsAsAborted) {
  SimPlacement::Daemon daemon;
  daemon.SetPlan({.hold = true});
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, P::kModeEnsureAccessibility, 0), NUK_OK);
  ASSERT_TRUE(daemon.WaitIdle());
  auto wait = std::async(std::launch::async, [this] { return Entries().WaitForDecomCompletion(); });
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomCancelRequested, P::kModeNone, 0), NUK_OK);
  EXPECT_EQ(wait.get(), NUK_ABORTED);
  ASSERT_TRUE(daemon.WaitIdle());

  // A clean-up or an abort that carries no error code, whether it comes before the subscription or after.
  daemon.SetSilent(true);
  for (const uint32_t code : {kTessrDecomCancelCleaning, kTessrDecomNone, kTessrDecomCancelRequested}) {
    SCOPED_TRACE(code);
    Put(kTessrDecomRequested);
    wait = std::async(std::launch::async, [this] { return Entries().WaitForDecomCompletion(); });
    Put(code);
    EXPECT_EQ(wait.get(), NUK_ABORTED);
  }
}

TEST_F(DecomEntriesTest, ARemovedEntryEndsTheWaitAndARefusedSubscriptionDoesNotWait) {
  ASSERT_EQ(Entries().UpdateDecomEntry(kTessrDecomRequested, P::kModeEnsureAccessibility, 0), NUK_OK);
  auto wait = std::async(std::launch::async, [this] { return Entries().WaitForDecomCompletion(); });
  Cluster().Remove(Self(), TESSREntryType::NODE_DECOM_STATE, Self());
  EXPECT_EQ(wait.get(), NUK_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("Complete. Status: Not found"));

  Directory().Control().InjectStatus(TESSROperation::SUBSCRIBE, SimTessr::InjectionStage::kRequest,
                                     NUK_NO_MEMORY);
  EXPECT_EQ(Entries().WaitForDecomCompletion(), NUK_NO_MEMORY);
  EXPECT_FALSE(Entries().SubscriptionContext().IsPending());
}

TEST_F(DecomEntriesTest, TheClusterCheckReturnsTheFirstNodeWhoseDecommissionIsUnderWay) {
  TessrDecomStateEntry record{};
  EXPECT_FALSE(Entries().FindActiveClusterDecomEntry(record));
  P::HostDecommissionState state = P::kStateInProgress;
  Entries().GetClusterDecomState(state);
  EXPECT_EQ(state, P::kStateNotDecommissioned);

  for (const uint32_t code : {5u, 6u}) {
    TessrDecomStateEntry other{};
    other.decomState = code;
    Put(Cluster().AddNode(), other);
  }
  EXPECT_FALSE(Entries().FindActiveClusterDecomEntry(record));
  TessrDecomStateEntry cancelling{};
  cancelling.decomState = 10;
  cancelling.decomJobType = 2;
  Put(Cluster().AddNode(), cancelling);
  ASSERT_TRUE(Entries().FindActiveClusterDecomEntry(record));
  EXPECT_EQ(record.decomState, 10u);
  EXPECT_EQ(record.decomJobType, 2u);
  Entries().GetClusterDecomState(state);
  EXPECT_EQ(state, P::kStateCancellingOrCleaning);
}

TEST_F(DecomEntriesTest, EntriesMapToStatesAndModes) {
  struct Case {
    uint32_t code;
    uint32_t jobType;
    NUK_ReturnStatus status;
    P::HostDecommissionState state;
    P::HostDecommissionMode mode;
  };
  const Case cases[] = {
      {0, 2, NUK_OK, P::kStateNotDecommissioned, P::kModeNone},
      {5, 1, NUK_OK, P::kStateNotDecommissioned, P::kModeNone},
      {1, 0, NUK_OK, P::kStateInProgress, P::kModeNoAction},
      {8, 2, NUK_OK, P::kStateInProgress, P::kModeEvacuateAllData},
      {6, 1, NUK_OK, P::kStateDecommissioned, P::kModeEnsureAccessibility},
      {9, 1, NUK_OK, P::kStateCancellingOrCleaning, P::kModeEnsureAccessibility},
      {10, 0, NUK_OK, P::kStateCancellingOrCleaning, P::kModeNoAction},
      {11, 0, NUK_BAD_PARAM, P::kStateNotDecommissioned, P::kModeNone},
      {6, 3, NUK_BAD_PARAM, P::kStateDecommissioned, P::kModeNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " job type " << c.jobType);
    TessrDecomStateEntry record{};
    record.decomState = c.code;
    record.decomJobType = c.jobType;
    record.majorVersion = 3;
    P::HostDecommissionState state = P::kStateNotDecommissioned;
    P::HostDecommissionMode mode = P::kModeNone;
    uint32_t version = 0;
    EXPECT_EQ(DecomEntries::DecomEntryToState(record, state, &mode, &version), c.status);
    if (c.status == NUK_OK) {
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(mode, c.mode);
      EXPECT_EQ(version, 3u);
    }
  }
}

TEST_F(DecomEntriesTest, TheStateReadTakesAMissingEntryAsNotDecommissionedAndThrowsForABadOne) {
  Cluster().Remove(Self(), TESSREntryType::NODE_DECOM_STATE, Self());
  P::HostDecommissionState state = P::kStateInProgress;
  P::HostDecommissionMode mode = P::kModeNoAction;
  uint32_t version = 9;
  Entries().GetDecomStateInt(state, &mode, &version);
  EXPECT_EQ(state, P::kStateNotDecommissioned);
  EXPECT_EQ(mode, P::kModeNone);
  EXPECT_EQ(version, 0u);

  Put(11);
  try {
    Entries().GetDecomStateInt(state, &mode, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    EXPECT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(error.GetFault()->faultCause.Get()), nullptr);
  }
  EXPECT_TRUE(log_.Contains("Failed to get decommission state: Bad parameter"));
}

}  // namespace
}  // namespace Plendsvc
