// Subscriptions, notifications, status changes and caller-driven event processing.

#include <poll.h>

#include <algorithm>

#include "recorder.h"
#include "tessr_fixture.h"
#include "tessr_protocol.h"

namespace TessrTesting {
namespace {

using Statuses = std::vector<NUK_ReturnStatus>;

class SubscriptionTest : public DirectoryTest {};

// The four calls are the start, the added entry, its removal and the end. Only the middle two
// concern an entry, so only they carry a header.
TEST_F(SubscriptionTest, FollowsAnEntryFromItsSubscriptionToItsLastCall) {
  const uint32_t handle = Open();
  Recorder heard;
  const TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  Put(Header(Self(), 4, Testing::Uuid(1), 0), CheckedValue(1, 4));
  ASSERT_EQ(Control().Remove(Self(), 4, Testing::Uuid(1)), NUK_OK);
  TESSR_Unsubscribe(&query, Recorder::Notify, &heard);
  ASSERT_TRUE(heard.Await(4));

  EXPECT_EQ(heard.Statuses(), (Statuses{NUK_IS_ENABLED, NUK_OK, NUK_NOT_FOUND, NUK_IS_DISABLED}));
  const std::vector<Heard> all = heard.All();
  EXPECT_FALSE(all[0].withHeader);
  EXPECT_TRUE(all[1].withHeader);
  EXPECT_EQ(all[1].header.uuid, Testing::Uuid(1));
  EXPECT_EQ(all[1].header.valueLength, 32u);
  EXPECT_TRUE(all[2].withHeader);
  EXPECT_EQ(all[2].header.uuid, Testing::Uuid(1));
  EXPECT_FALSE(all[3].withHeader);
  EXPECT_EQ(Control().Statistics().subscriptions, 0u);
  // The callbacks' last calls come before their records go.
  Close(handle);
}

TEST_F(SubscriptionTest, AFoldedBacklogArrivesWithoutAHeader) {
  const uint32_t handle = Open();
  Recorder heard;
  const TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  // The extra word is the backlog that the directory keeps for the subscription.
  ASSERT_EQ(TESSR_SubscribeWithExtra(&query, Recorder::Notify, &heard, 2), NUK_OK);
  ASSERT_TRUE(heard.Await(1));
  // Held events pile up instead of being read one by one, so four entries meet a backlog of two.
  ASSERT_EQ(Control().HoldEvents(), NUK_OK);
  for (uint64_t i = 1; i <= 4; ++i) {
    Put(Header(Self(), 4, Testing::Uuid(i), 0));
  }
  ASSERT_EQ(Control().ReleaseEvents(), NUK_OK);
  // Looks for the overflow anywhere in the list, because the number of ordinary notifications
  // around it is not fixed here.
  ASSERT_TRUE(Testing::Eventually([&] {
    const Statuses statuses = heard.Statuses();
    return std::find(statuses.begin(), statuses.end(), NUK_EOVERFLOW) != statuses.end();
  }));
  // Nothing is removed in this test, so NUK_NOT_FOUND, the other status that brings a header, does
  // not come up.
  for (const Heard& each : heard.All()) {
    EXPECT_EQ(each.withHeader, each.status == NUK_OK) << each.status;
  }
  Close(handle);  // While the recorder lives.
}

TEST_F(SubscriptionTest, RefusesADuplicateUntilTheLastCallOfTheFirstHasCome) {
  const uint32_t handle = Open();
  Recorder heard;
  Recorder other;
  const TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0x08, 77);
  // The revision is wildcarded, so it does not set the two apart.
  const TESSRQuery sameButRevision = Query(Self(), 4, Testing::Uuid(1), 0x08, 78);
  ASSERT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_OK);
  // Callback, context and flags agree, and revisions 77 and 78 are not compared, so this counts as
  // the same subscription. The next one differs in its context alone and is accepted.
  EXPECT_EQ(TESSR_Subscribe(&sameButRevision, Recorder::Notify, &heard), NUK_EXISTS);
  EXPECT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &other), NUK_OK);

  // Keeps the last notification back, so the unsubscribed record is certain to be in the list
  // still, inactive, when the same subscription is tried again.
  ASSERT_EQ(Control().HoldEvents(), NUK_OK);
  TESSR_Unsubscribe(&query, Recorder::Notify, &heard);
  EXPECT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_EXISTS);
  ASSERT_EQ(Control().ReleaseEvents(), NUK_OK);
  // The list may still be empty here, as nothing has waited for the first call; back() needs the
  // check before it.
  ASSERT_TRUE(Testing::Eventually(
      [&] { return !heard.Statuses().empty() && heard.Statuses().back() == NUK_IS_DISABLED; }));
  EXPECT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_OK);

  // Both subscriptions of the same query hear of the change.
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  // Compares the latest status, not a count: heard has been through an end and a second start,
  // while other has only its one start behind it.
  ASSERT_TRUE(Testing::Eventually(
      [&] { return heard.Statuses().back() == NUK_OK && other.Statuses().back() == NUK_OK; }));
  // The callbacks' last calls come before their records go.
  Close(handle);
}

// Subscribes again from inside the last call of the subscription it replaces.
struct Resubscriber {
  TESSRQuery query;
  // NUK_NOT_INITIALIZED means that no attempt has been made yet.
  NUK_ReturnStatus again = NUK_NOT_INITIALIZED;
  Recorder heard;

  static void Notify(void* context, const TESSREntryHeader* header, uint32_t length,
                     NUK_ReturnStatus status) {
    auto* self = static_cast<Resubscriber*>(context);
    if (status == NUK_IS_DISABLED && self->again == NUK_NOT_INITIALIZED) {
      // Marks the attempt as made. A later NUK_IS_DISABLED, such as the one at the context's end,
      // then does not subscribe again and overwrite the result.
      self->again = NUK_BUSY;
      self->again = TESSR_Subscribe(&self->query, Notify, self);
    }
    // Recorded last, so a test that sees NUK_IS_DISABLED through the recorder's mutex also sees
    // the final value of again.
    Recorder::Notify(&self->heard, header, length, status);
  }
};

// TessrDeliverNotification unlinks the record before its last call. Were it still linked, the
// subscription made inside that call would find it and get NUK_EXISTS.
TEST_F(SubscriptionTest, AnEndedSubscriptionLeavesTheListBeforeItsLastCall) {
  const uint32_t handle = Open();
  Resubscriber resubscriber{Query(Self(), 4, {}, 0x0A)};
  ASSERT_EQ(TESSR_Subscribe(&resubscriber.query, Resubscriber::Notify, &resubscriber), NUK_OK);
  TESSR_Unsubscribe(&resubscriber.query, Resubscriber::Notify, &resubscriber);
  // The third call is the start of the second subscription.
  ASSERT_TRUE(resubscriber.heard.Await(3));
  EXPECT_EQ(resubscriber.again, NUK_OK);
  EXPECT_EQ(resubscriber.heard.Statuses(), (Statuses{NUK_IS_ENABLED, NUK_IS_DISABLED, NUK_IS_ENABLED}));
  // The callbacks' last calls come before their records go.
  Close(handle);
}

// The first call comes on the registering thread and later ones from event handling, so the mutex
// guards the list against the test's reads.
struct StatusLog {
  static void Callback(void* context, uint32_t status) {
    auto* self = static_cast<StatusLog*>(context);
    const std::lock_guard lock(self->mutex);
    self->statuses.push_back(status);
  }
  std::vector<uint32_t> All() {
    const std::lock_guard lock(mutex);
    return statuses;
  }
  std::mutex mutex;
  std::vector<uint32_t> statuses;
};

TEST_F(SubscriptionTest, DeactivationEndsSubscriptionsAndUnmapsTheArenaAfterTellingStatusCallbacks) {
  const uint32_t handle = Open();
  StatusLog log;
  ASSERT_EQ(TESSR_RegisterStatusCallback(StatusLog::Callback, &log), NUK_OK);
  EXPECT_EQ(TESSR_RegisterStatusCallback(StatusLog::Callback, &log), NUK_EXISTS);
  Recorder heard;
  const TESSRQuery query = Query({}, 14, {}, 0x07);
  ASSERT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_OK);

  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  // Registering already logged one status and subscribing brings one call, so two of each means
  // that the deactivation has reached both.
  ASSERT_TRUE(Testing::Eventually([&] { return log.All().size() >= 2 && heard.All().size() >= 2; }));
  EXPECT_EQ(heard.Statuses(), (Statuses{NUK_IS_ENABLED, NUK_IS_DISABLED}));
  uint32_t status = 0;
  // Polled, because the word reaches 0 only when the mapped bit is cleared, after the callbacks
  // have returned.
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_GetStatus(&status) == NUK_OK && status == 0; }));

  ASSERT_EQ(Control().Activate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return log.All().size() >= 3; }));
  const uint32_t mapped = kTessrStatusActive | kTessrStatusArenaMapped;
  // Registration reports active and mapped. Deactivation drops the active bit while the arena is
  // still mapped, and activation maps it anew.
  EXPECT_EQ(log.All(), (std::vector<uint32_t>{mapped, kTessrStatusArenaMapped, mapped}));
  TESSR_DeregisterStatusCallback(StatusLog::Callback, &log);
  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  // The word becomes 0 only after the walk over the callbacks, so a fourth call would be in the
  // log by now and the size check needs no wait.
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_GetStatus(&status) == NUK_OK && status == 0; }));
  EXPECT_EQ(log.All().size(), 3u);
  // The callbacks' last calls come before their records go.
  Close(handle);
}

TEST_F(SubscriptionTest, ACallerDrivesEventsItselfWithoutThePollThread) {
  uint32_t handle;
  int32_t device = -1;
  // The caller gets the device's descriptor to poll, and events are dispatched only inside its own
  // TESSR_ProcessEvents calls.
  ASSERT_EQ(TESSR_Initialize(0, &device, &handle), NUK_OK);
  ASSERT_GE(device, 0);

  Recorder heard;
  const TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_OK);
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  Put(Header(Self(), 4, Testing::Uuid(2), 0));
  pollfd ready{device, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);

  // With readiness 0 the first call only finds out that the device is readable and dispatches
  // nothing. Passing the result back in makes each further call dispatch one event: the start and
  // two entries take three calls, and the next has nothing left.
  uint32_t readiness = 0;
  EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_OK);
  EXPECT_EQ(readiness, kTessrReadable);
  EXPECT_TRUE(heard.All().empty());
  for (int event = 0; event < 3; ++event) {
    EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_OK);
  }
  EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_WOULD_BLOCK);
  EXPECT_EQ(heard.Statuses(), (Statuses{NUK_IS_ENABLED, NUK_OK, NUK_OK}));
  EXPECT_EQ(TESSR_ProcessEvents(nullptr), NUK_BAD_PARAM);
  TESSR_Deinitialize(handle);
}

struct Nested {
  TESSRContext* context = nullptr;

  static void Notify(void* self, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus /*status*/) {
    // Claims readiness up front, so the nested call goes on to handling events instead of just
    // asking for readiness.
    uint32_t readiness = kTessrReadable;
    TESSRMI_ProcessEvents(static_cast<Nested*>(self)->context, &readiness);
  }
};

// Drives events on this thread, with a directory of its own, and dispatches one whose callback processes
// events again.
void ProcessNested() {
  SimTessr::EngineOptions options;
  options.socketPath = Testing::RootPath() + "/nested";
  const SimTessr::TestDirectory directory(options);
  Nested nested;
  uint32_t handle;
  int32_t device;
  // Fills nested.context before the subscription exists, so the callback has a context to
  // re-enter. Results go unchecked here: the death test judges only how the process ends.
  TESSRMI_Initialize(0, &device, 1, options.socketPath.c_str(), &handle, &nested.context);
  const TESSRQuery query = Query(options.self, 4, {}, 0x0A);
  TESSRMI_Subscribe(nested.context, &query, Nested::Notify, &nested, 0);
  pollfd ready{device, POLLIN, 0};
  poll(&ready, 1, 5000);
  uint32_t readiness = kTessrReadable;
  // Dispatches the subscription's first notification, whose callback calls back into event
  // processing; the process should not get past this call.
  TESSRMI_ProcessEvents(nested.context, &readiness);
}

// Without the fixture's directory, so that the process is single-threaded when the death test forks.
TEST(SubscriptionDeathTest, ProcessingEventsFromInsideACallbackStopsTheProcess) {
  // The pattern stops at the colon, so it does not depend on what follows the file name in the
  // message.
  EXPECT_DEATH(ProcessNested(), "NOT_REACHED lib/xera/tessr/tessr_lib:");
}

// Open is not called, so there is a directory but no initialized client.
TEST_F(SubscriptionTest, NothingWorksOnAClosedContext) {
  const TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  Recorder heard;
  uint32_t status;
  uint32_t readiness = 1;
  EXPECT_EQ(TESSR_Subscribe(&query, Recorder::Notify, &heard), NUK_NOT_INITIALIZED);
  // Parameters are checked before the context's state, so a null query gives NUK_BAD_PARAM even
  // here.
  EXPECT_EQ(TESSR_Subscribe(nullptr, Recorder::Notify, &heard), NUK_BAD_PARAM);
  EXPECT_EQ(TESSR_RegisterStatusCallback(StatusLog::Callback, nullptr), NUK_NOT_INITIALIZED);
  EXPECT_EQ(TESSR_GetStatus(&status), NUK_NOT_INITIALIZED);
  EXPECT_EQ(TESSR_ProcessEvents(&readiness), NUK_NOT_INITIALIZED);
  // These two return nothing; the test only requires that they come back without an initialized
  // context.
  TESSR_Unsubscribe(&query, Recorder::Notify, &heard);
  TESSR_DeregisterStatusCallback(StatusLog::Callback, nullptr);
}

}  // namespace
}  // namespace TessrTesting
