// The engine's promises to the directory client, checked through the raw device: the status event
// before the handshake returns; IS_ENABLED first and IS_DISABLED last for every subscription; the
// local-node UUID replaced; written entries healthy, updates of absent entries added, revisions assigned,
// the writer notified too; the arena changed before the event, events in order, requests never blocked
// by a full pipe, entry notifications alone folded; every subscription ended on deactivation.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>

#include "arena_check.h"
#include "base/faults.h"
#include "raw_device.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"

namespace SimTessr {
namespace {

using std::chrono::milliseconds;

// The time after which silence counts as no event; a test that expects silence spends all of it.
constexpr milliseconds kQuiet(50);
// An owner other than this node. A device may not write its entries, so the tests add them through
// the control client.
const XeraUuid kPeer = Testing::Uuid(77);
// Leaves the owner and type of a query to select entries; tests that want every owner add
// kTessrQueryAnyOwner.
constexpr uint8_t kAnyUuidAnyRevision = kTessrQueryAnyUuid | kTessrQueryAnyRevision;

// Googletest builds the fixture anew for each test, so entries, subscriptions, holds and injected
// statuses do not carry over.
class Engine : public testing::Test {
 protected:
  // A device after its handshake and the status event.
  std::unique_ptr<RawDevice> Open() {
    auto device = std::make_unique<RawDevice>();
    EXPECT_GE(device->Fd(), 0);
    EXPECT_EQ(device->Handshake(), NUK_OK);
    // Takes the status event off the pipe, so that the first event a test sees is one it caused.
    const auto status = device->Read();
    EXPECT_TRUE(status && status->type == static_cast<uint32_t>(TESSREventType::kStatus));
    return device;
  }

  // Takes exactly one event, so a run of these calls also checks the order and that nothing came
  // in between. The event is returned for checks of its header.
  static TESSREvent Expect(RawDevice& device, TESSREventType type, uint64_t cookie, NUK_ReturnStatus status) {
    const auto event = device.Next();
    EXPECT_TRUE(event.has_value());
    if (!event) {
      // A zeroed event lets the caller's further checks fail normally instead of reading an empty
      // optional.
      return {};
    }
    EXPECT_EQ(event->type, static_cast<uint32_t>(type));
    EXPECT_EQ(event->cookie, cookie);
    EXPECT_EQ(event->status, status);
    return *event;
  }

  static void ExpectNothing(RawDevice& device) {
    const auto event = device.Next(kQuiet);
    // The message is evaluated only when the check fails, that is, when there is an event to
    // describe.
    EXPECT_FALSE(event.has_value()) << "type " << event->type << " status " << std::hex << event->status;
  }

  NUK_ReturnStatus PutPeer(TESSREntryType type, uint64_t uuid, const std::vector<uint8_t>& value = {}) {
    return directory_.Control().Put(ControlClient::Header(kPeer, type, Testing::Uuid(uuid)), value);
  }

  TestDirectory directory_;
};

TEST_F(Engine, TheStatusEventWaitsOnTheDeviceWhenTheHandshakeReturns) {
  // Both states are tried, each with a new device, because a device can make one good handshake.
  // The first Activate finds the directory already active, which still answers NUK_OK.
  for (const bool active : {true, false}) {
    ASSERT_EQ(active ? directory_.Control().Activate() : directory_.Control().Deactivate(), NUK_OK);
    RawDevice device;
    ASSERT_EQ(device.Handshake(), NUK_OK);
    const auto status = device.Read();
    ASSERT_TRUE(status.has_value()) << "read at once, without a poll";
    EXPECT_EQ(status->type, static_cast<uint32_t>(TESSREventType::kStatus));
    EXPECT_EQ(status->statusWord, active ? kTessrStatusActive : 0);
    EXPECT_EQ(device.Handshake(), NUK_EALREADY);
  }
}

TEST_F(Engine, RequestsBeforeAGoodHandshakeAreRefused) {
  // A bare device, not Open(), since the point is the state before the handshake.
  RawDevice device;
  TESSRSelfUuidPayload self{};
  EXPECT_EQ(device.Call(TESSROperation::GET_SELF_UUID, self), NUK_NOT_READY);
  TESSRHandshakePayload otherVersion{0, 2};
  EXPECT_EQ(device.Call(TESSROperation::HANDSHAKE, otherVersion), NUK_NOT_SUPPORTED);
  // Four bytes, too short for a handshake payload.
  uint32_t shortWords = 0;
  EXPECT_EQ(device.Call(TESSROperation::HANDSHAKE, shortWords), NUK_BAD_PARAM);
  // The refused handshakes queued no status event. They did not count as a handshake either, or
  // the next one would give NUK_EALREADY.
  EXPECT_FALSE(device.Read().has_value());
  ASSERT_EQ(device.Handshake(), NUK_OK);
  ASSERT_TRUE(device.Read().has_value());
  EXPECT_EQ(device.Call(TESSROperation::GET_SELF_UUID, self), NUK_OK);
  EXPECT_EQ(std::memcmp(self.uuid, directory_.Self().bytes, 16), 0);
}

TEST_F(Engine, ASubscriptionOpensWithIsEnabledAndEndsWithIsDisabled) {
  auto device = Open();
  const TESSRQuery query = QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision);
  ASSERT_EQ(device->Subscribe(1, query), NUK_OK);
  // Made before any event is read, so the order seen below is the one in which the directory
  // queued them.
  ASSERT_EQ(PutPeer(TESSREntryType::DISK, 5), NUK_OK);
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_ENABLED);
  const TESSREvent added = Expect(*device, TESSREventType::kNotification, 1, NUK_OK);
  EXPECT_EQ(added.header.uuid, Testing::Uuid(5));
  // Refused by the request's own status, with no event: the next one read is the IS_DISABLED of
  // the first subscription.
  EXPECT_EQ(device->Subscribe(1, query), NUK_EXISTS) << "a live cookie";

  TESSRQuery other = query;
  // Ending a subscription takes the same query as opening it. The mismatch must leave it live, as
  // the next call ends it properly.
  other.type = static_cast<uint8_t>(TESSREntryType::NODE);
  EXPECT_EQ(device->Unsubscribe(1, other), NUK_BAD_PARAM);
  ASSERT_EQ(device->Unsubscribe(1, query), NUK_OK);
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_DISABLED);
  // Matches the ended query; ExpectNothing at the end shows that no notification followed.
  ASSERT_EQ(PutPeer(TESSREntryType::DISK, 6), NUK_OK);
  EXPECT_EQ(device->Unsubscribe(1, query), NUK_NOT_FOUND) << "an ended cookie";
  EXPECT_EQ(device->Unsubscribe(2, query), NUK_NOT_FOUND) << "an unknown cookie";
  ExpectNothing(*device);
}

TEST_F(Engine, WritesAreTheNodesOwnHealthyAndRevisedAndReachTheWritersSubscriptions) {
  auto device = Open();
  const TESSRQuery mine =
      QueryOf(kTessrLocalNodeUuid, TESSREntryType::NODE_DECOM_STATE, {}, kAnyUuidAnyRevision);
  ASSERT_EQ(device->Subscribe(9, mine), NUK_OK);
  Expect(*device, TESSREventType::kNotification, 9, NUK_IS_ENABLED);

  TESSREntryHeader header{};
  header.uuid = kTessrLocalNodeUuid;
  header.owner = kTessrLocalNodeUuid;
  header.type = static_cast<uint8_t>(TESSREntryType::NODE_DECOM_STATE);
  // A revision of the caller's own, which must not survive the write.
  header.revision = 12345;
  // NUK_OK here means that the request was accepted; the result of the write comes later as an
  // outcome event with the same cookie.
  ASSERT_EQ(device->Write(TESSROperation::ENTRY_UPDATE, 100, header, {1, 2, 3}), NUK_OK) << "absent: added";
  const TESSREvent outcome = Expect(*device, TESSREventType::kOutcome, 100, NUK_OK);
  EXPECT_EQ(outcome.header.owner, directory_.Self());
  EXPECT_EQ(outcome.header.uuid, directory_.Self());
  EXPECT_EQ(outcome.header.flags & kTessrEntryHealthy, kTessrEntryHealthy);
  EXPECT_EQ(outcome.header.valueLength, 3u);
  EXPECT_NE(outcome.header.revision, 12345u) << "the directory assigns revisions";
  const TESSREvent notified = Expect(*device, TESSREventType::kNotification, 9, NUK_OK);
  // The whole headers are compared: the outcome and the notification must describe the same stored
  // entry, revision included.
  EXPECT_EQ(std::memcmp(&notified.header, &outcome.header, sizeof outcome.header), 0);

  // The entry exists by now, so the accepted request ends in NUK_EXISTS. Nothing changed, so no
  // notification comes before outcome 102.
  ASSERT_EQ(device->Write(TESSROperation::ADD_ENTRY, 101, header), NUK_OK);
  Expect(*device, TESSREventType::kOutcome, 101, NUK_EXISTS);
  ASSERT_EQ(device->Write(TESSROperation::ENTRY_UPDATE, 102, header), NUK_OK);
  const TESSREvent updated = Expect(*device, TESSREventType::kOutcome, 102, NUK_OK);
  EXPECT_GT(updated.header.revision, outcome.header.revision);
  Expect(*device, TESSREventType::kNotification, 9, NUK_OK);

  ASSERT_EQ(device->Write(TESSROperation::ENTRY_DELETE, 103, header), NUK_OK);
  const TESSREvent deleted = Expect(*device, TESSREventType::kOutcome, 103, NUK_OK);
  // Deleting assigns no new revision: the outcome and the notification both carry the one that
  // update 102 gave the entry.
  EXPECT_EQ(deleted.header.revision, updated.header.revision);
  EXPECT_EQ(deleted.header.valueLength, 0u);
  EXPECT_EQ(Expect(*device, TESSREventType::kNotification, 9, NUK_NOT_FOUND).header.revision,
            updated.header.revision);
  // Deleting an absent entry is accepted too, but its outcome is NUK_NOT_FOUND and subscribers
  // hear nothing.
  ASSERT_EQ(device->Write(TESSROperation::ENTRY_DELETE, 104, header), NUK_OK);
  Expect(*device, TESSREventType::kOutcome, 104, NUK_NOT_FOUND);
  ExpectNothing(*device);
}

TEST_F(Engine, BadWritesAreRefusedWithoutAnEvent) {
  auto device = Open();
  TESSREntryHeader header =
      ControlClient::Header(kTessrLocalNodeUuid, TESSREntryType::DISK, Testing::Uuid(1));
  TESSREntryHeader foreign = header;
  foreign.owner = kPeer;
  EXPECT_EQ(device->Write(TESSROperation::ADD_ENTRY, 1, foreign), NUK_NO_ACCESS) << "another node's entry";
  TESSREntryHeader unknownType = header;
  unknownType.type = 48;
  EXPECT_EQ(device->Write(TESSROperation::ADD_ENTRY, 1, unknownType), NUK_BAD_PARAM);
  // Leaves room for a value of 4 bytes behind the fixed part, against the 5 that the header is
  // about to claim.
  std::vector<uint8_t> payload(sizeof(TESSRWritePayload) + 4);
  header.valueLength = 5;  // one more than the payload carries
  // The header starts 8 bytes into the payload, and the bytes before it stay zero.
  std::memcpy(payload.data() + 8, &header, sizeof header);
  EXPECT_EQ(device->Call(TESSROperation::ADD_ENTRY, payload.data(), static_cast<uint32_t>(payload.size())),
            NUK_BAD_PARAM);
  // A delete is held to the same length check as an add.
  EXPECT_EQ(device->Call(TESSROperation::ENTRY_DELETE, payload.data(), static_cast<uint32_t>(payload.size())),
            NUK_BAD_PARAM);
  TESSREntryHeader mine =
      ControlClient::Header(kTessrLocalNodeUuid, TESSREntryType::ZOB_OBJECT, Testing::Uuid(2));
  // One byte over the limit; the same entry at exactly the limit is accepted below.
  EXPECT_EQ(device->Write(TESSROperation::ADD_ENTRY, 2, mine, std::vector<uint8_t>(kTessrMaxValueLength + 1)),
            NUK_BAD_PARAM);
  ExpectNothing(*device);
  // Checked before the one good write, so it shows that none of the refused ones stored anything.
  EXPECT_EQ(directory_.Control().Statistics().entries, 0u);
  ASSERT_EQ(device->Write(TESSROperation::ADD_ENTRY, 3, mine, std::vector<uint8_t>(kTessrMaxValueLength, 7)),
            NUK_OK);
  EXPECT_EQ(Expect(*device, TESSREventType::kOutcome, 3, NUK_OK).header.valueLength, kTessrMaxValueLength)
      << "the largest value fits";
}

TEST_F(Engine, TheArenaHasChangedWhenTheEventArrives) {
  auto device = Open();
  TESSRMapArenaPayload mapped{};
  ASSERT_EQ(device->Call(TESSROperation::MAP_ARENA, mapped), NUK_OK);
  ASSERT_NE(mapped.address, 0u);
  // The address is valid in this process, so the test reads the arena directly instead of asking
  // the directory for its contents.
  const auto* arena = reinterpret_cast<const uint8_t*>(mapped.address);
  TESSRArenaSuperblock superblock;
  // Copied into a local object; its size tells CheckArena how far it may read.
  std::memcpy(&superblock, arena, sizeof superblock);
  EXPECT_EQ(device->Call(TESSROperation::MAP_ARENA, mapped), NUK_EXISTS);

  ASSERT_EQ(
      device->Subscribe(3, QueryOf({}, TESSREntryType::DISK, {}, kTessrQueryAnyOwner | kAnyUuidAnyRevision)),
      NUK_OK);
  Expect(*device, TESSREventType::kNotification, 3, NUK_IS_ENABLED);
  // Seven UUIDs take turns, so the first 7 puts add entries and the other 13 replace them with
  // longer values. UUID 3, for instance, holds 150, then 500, then 850 bytes, at i = 3, 10 and 17.
  // The first value is empty.
  for (uint64_t i = 0; i < 20; ++i) {
    ASSERT_EQ(PutPeer(TESSREntryType::DISK, i % 7, std::vector<uint8_t>(i * 50, static_cast<uint8_t>(i))),
              NUK_OK);
    const TESSREvent event = Expect(*device, TESSREventType::kNotification, 3, NUK_OK);
    // The next put is not sent until this check is done, so the arena is not being rewritten while
    // it is read.
    const CheckedArena checked = CheckArena(arena, superblock.size);
    ASSERT_TRUE(checked.faults.empty()) << checked.faults.front();
    // Entries owned by kPeer are looked up among the remote ones, because kPeer is not this node.
    const auto& entries = checked.indices[static_cast<uint32_t>(TESSRArenaIndex::kRemoteOwner)];
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const CheckedEntry& entry) {
                              // Both the event's revision and the new length must be there
                              // already; an arena written after the event could still show the
                              // older value.
                              return entry.header.revision == event.header.revision &&
                                     entry.value.size() == i * 50;
                            }))
        << "revision " << event.header.revision;
  }
  ASSERT_EQ(device->Call(TESSROperation::UNMAP_ARENA), NUK_OK);
  // A device has at most one mapping: a second map gives NUK_EXISTS above, and a second unmap
  // finds none.
  EXPECT_EQ(device->Call(TESSROperation::UNMAP_ARENA), NUK_NOT_FOUND);
}

// Nobody reads while far more changes happen than the pipe holds: every request still returns, the
// outcomes all arrive, and the subscription's notifications, in order, end in one NUK_EOVERFLOW.
TEST_F(Engine, AFullPipeBlocksNoRequestAndFoldsOnlyEntryNotifications) {
  auto device = Open();
  constexpr uint32_t kBacklog = 8;
  // The small backlog is passed with the subscription; 0 would choose the default one.
  ASSERT_EQ(device->Subscribe(5, QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision), kBacklog),
            NUK_OK);
  constexpr int kChanges = 1500;
  constexpr int kWrites = 30;
  for (int i = 0; i < kChanges; ++i) {
    ASSERT_EQ(PutPeer(TESSREntryType::DISK, i % 100), NUK_OK);
    // 1500 / 30 = 50, so a write goes out at i = 0, 50, 100 and so on up to 1450.
    if (i % (kChanges / kWrites) == 0) {
      // This node's NODE entries do not match the subscription to kPeer's DISK entries, so these
      // writes yield outcomes and no notifications. Each has a new UUID, so each is a real
      // addition.
      const TESSREntryHeader mine =
          ControlClient::Header(kTessrLocalNodeUuid, TESSREntryType::NODE, Testing::Uuid(i));
      ASSERT_EQ(device->Write(TESSROperation::ADD_ENTRY, 1000 + i, mine), NUK_OK);
    }
  }
  Expect(*device, TESSREventType::kNotification, 5, NUK_IS_ENABLED);
  int outcomes = 0;
  int overflows = 0;
  uint64_t lastRevision = 0;
  // Nothing was read until all the changes were made. The loop ends once the pipe has been quiet
  // for kQuiet.
  while (const auto event = device->Next(kQuiet)) {
    if (event->type == static_cast<uint32_t>(TESSREventType::kOutcome)) {
      EXPECT_EQ(event->status, NUK_OK);
      // Cookies follow i, so the first outcome must carry 1000, the second 1050 and the last, with
      // outcomes at 29, 2450. A lost or reordered outcome breaks the sequence.
      EXPECT_EQ(event->cookie, 1000u + outcomes * (kChanges / kWrites)) << "outcomes in order";
      ++outcomes;
      continue;
    }
    ASSERT_EQ(event->cookie, 5u);
    // The overflow stands for the notifications that were dropped. Its header is not checked, as
    // it describes no single entry.
    if (event->status == NUK_EOVERFLOW) {
      ++overflows;
      continue;
    }
    ASSERT_EQ(event->status, NUK_OK);
    EXPECT_EQ(overflows, 0) << "nothing of the folded backlog comes after the overflow";
    // Gaps are allowed because of the folding, but a revision may neither repeat nor go back.
    EXPECT_GT(event->header.revision, lastRevision) << "notifications in order";
    lastRevision = event->header.revision;
  }
  EXPECT_EQ(outcomes, kWrites);
  EXPECT_EQ(overflows, 1);
  // The overflow must not end the subscription: a change after it is reported under the same
  // cookie.
  ASSERT_EQ(PutPeer(TESSREntryType::DISK, 1), NUK_OK);
  EXPECT_GT(Expect(*device, TESSREventType::kNotification, 5, NUK_OK).header.revision, lastRevision)
      << "once drained, notifications flow again";
}

TEST_F(Engine, DeactivationEndsEverySubscriptionAfterTheStatusEvent) {
  auto device = Open();
  ASSERT_EQ(device->Subscribe(1, QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision)), NUK_OK);
  ASSERT_EQ(device->Subscribe(2, QueryOf(kPeer, TESSREntryType::NODE, {}, kAnyUuidAnyRevision)), NUK_OK);
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_ENABLED);
  Expect(*device, TESSREventType::kNotification, 2, NUK_IS_ENABLED);
  ASSERT_EQ(directory_.Control().Deactivate(), NUK_OK);
  // The status comes first, then one IS_DISABLED for each subscription in the order they were
  // opened.
  EXPECT_EQ(Expect(*device, TESSREventType::kStatus, 0, NUK_OK).statusWord, 0u);
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_DISABLED);
  Expect(*device, TESSREventType::kNotification, 2, NUK_IS_DISABLED);
  EXPECT_EQ(directory_.Control().Statistics().subscriptions, 0u);

  TESSRMapArenaPayload mapped{};
  // While inactive, the directory refuses these requests by their status, so the write gets no
  // outcome event either.
  EXPECT_EQ(device->Call(TESSROperation::MAP_ARENA, mapped), NUK_SHUTTING_DOWN);
  EXPECT_EQ(device->Subscribe(3, QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision)),
            NUK_SHUTTING_DOWN);
  EXPECT_EQ(device->Write(TESSROperation::ADD_ENTRY, 4,
                          ControlClient::Header(kTessrLocalNodeUuid, TESSREntryType::DISK, Testing::Uuid(1))),
            NUK_SHUTTING_DOWN);
  ExpectNothing(*device);

  ASSERT_EQ(directory_.Control().Activate(), NUK_OK);
  // The device needs no second handshake: it made one before, so it is told of the new state. Its
  // old subscriptions stay ended.
  EXPECT_EQ(Expect(*device, TESSREventType::kStatus, 0, NUK_OK).statusWord, kTessrStatusActive);
  EXPECT_EQ(device->Call(TESSROperation::MAP_ARENA, mapped), NUK_OK);
}

TEST_F(Engine, ControlPutsStoreUnhealthyAndHiddenEntriesAsGiven) {
  auto device = Open();
  ASSERT_EQ(
      device->Subscribe(1, QueryOf({}, TESSREntryType::DISK, {}, kTessrQueryAnyOwner | kAnyUuidAnyRevision)),
      NUK_OK);
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_ENABLED);
  TESSREntryHeader hidden = ControlClient::Header(kPeer, TESSREntryType::DISK, Testing::Uuid(1));
  // The type byte now carries a flag besides the type, yet the plain DISK query must still match
  // it.
  hidden.type |= kTessrEntryStateFlag;
  hidden.state = kTessrHiddenState;
  // A write through the device would come back marked healthy; a control put keeps the flags as
  // given.
  hidden.flags = 0;
  ASSERT_EQ(directory_.Control().Put(hidden), NUK_OK);
  const TESSREvent event = Expect(*device, TESSREventType::kNotification, 1, NUK_OK);
  EXPECT_EQ(event.header.type, hidden.type);
  EXPECT_EQ(event.header.state, kTessrHiddenState);
  EXPECT_EQ(event.header.flags, 0u) << "unhealthy";
  ASSERT_EQ(directory_.Control().Remove(kPeer, hidden.type, Testing::Uuid(1)), NUK_OK);
  Expect(*device, TESSREventType::kNotification, 1, NUK_NOT_FOUND);
  // The second removal finds nothing and so reports NUK_NOT_FOUND directly, as control requests
  // have no outcome event.
  EXPECT_EQ(directory_.Control().Remove(kPeer, hidden.type, Testing::Uuid(1)), NUK_NOT_FOUND);
}

TEST_F(Engine, HeldEventsWaitUntilReleased) {
  auto device = Open();
  ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
  // Requests are still carried out and answered during a hold; only the events they cause are kept
  // back.
  ASSERT_EQ(device->Subscribe(1, QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision)), NUK_OK);
  ASSERT_EQ(PutPeer(TESSREntryType::DISK, 1), NUK_OK);
  ExpectNothing(*device);
  // Connected during the hold, so it starts out held and receives its status event only because
  // the handshake lifts the hold for that one event.
  auto late = std::make_unique<RawDevice>();
  ASSERT_EQ(late->Handshake(), NUK_OK);
  EXPECT_TRUE(late->Read().has_value()) << "a handshake's status event is never held";
  ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
  // The release delivers both events in the order in which they were queued.
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_ENABLED);
  Expect(*device, TESSREventType::kNotification, 1, NUK_OK);
}

TEST_F(Engine, InjectedStatusesRefuseARequestOrEndItsOutcome) {
  auto device = Open();
  ControlClient& control = directory_.Control();
  const TESSRQuery query = QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision);
  // At the request stage the status replaces the whole request, so no subscription is made and no
  // IS_ENABLED follows.
  ASSERT_EQ(control.InjectStatus(TESSROperation::SUBSCRIBE, InjectionStage::kRequest, NUK_NO_MEMORY), NUK_OK);
  EXPECT_EQ(device->Subscribe(1, query), NUK_NO_MEMORY);
  ExpectNothing(*device);
  // Cookie 1 is still free, which also shows that the refused request left no subscription behind.
  EXPECT_EQ(device->Subscribe(1, query), NUK_OK) << "the rule was for one call";
  Expect(*device, TESSREventType::kNotification, 1, NUK_IS_ENABLED);

  // At the outcome stage the request is still accepted and the status arrives in its event. Count
  // 2 covers the writes with cookies 10 and 11.
  ASSERT_EQ(control.InjectStatus(TESSROperation::ENTRY_UPDATE, InjectionStage::kOutcome, NUK_EXISTS, 2),
            NUK_OK);
  const TESSREntryHeader mine =
      ControlClient::Header(kTessrLocalNodeUuid, TESSREntryType::DISK, Testing::Uuid(1));
  for (uint64_t cookie : {10, 11}) {
    ASSERT_EQ(device->Write(TESSROperation::ENTRY_UPDATE, cookie, mine), NUK_OK);
    Expect(*device, TESSREventType::kOutcome, cookie, NUK_EXISTS);
  }
  // A write that ends in an injected outcome stores nothing.
  EXPECT_EQ(control.Statistics().entries, 0u);
  // The third write finds the rule used up and is stored normally.
  ASSERT_EQ(device->Write(TESSROperation::ENTRY_UPDATE, 12, mine), NUK_OK);
  Expect(*device, TESSREventType::kOutcome, 12, NUK_OK);
  EXPECT_EQ(control.InjectStatus(TESSROperation::SUBSCRIBE, InjectionStage::kOutcome, NUK_FAILURE),
            NUK_BAD_PARAM)
      << "a subscription has no outcome";
}

TEST_F(Engine, AnAsynchronousFindDeliversOneResultPerAcknowledgement) {
  auto device = Open();
  // Put in the order 3, 1, 2 so that results in the order 1, 2, 3 cannot come from the order of
  // insertion.
  for (const uint64_t owner : {3, 1, 2}) {
    ASSERT_EQ(directory_.Control().Put(ControlClient::Header(
                  Testing::Uuid(owner), TESSREntryType::SUB_CLUSTER_MEMBERSHIP, Testing::Uuid(50))),
              NUK_OK);
  }
  TESSRFindAsyncPayload find{};
  find.cookie = 7;
  // The UUID goes into bytes 16 to 31 of the key. The 16 bytes before it stay zero, a null owner,
  // so entries of every owner are found.
  std::memcpy(find.key + 16, Testing::Uuid(50).bytes, 16);
  find.keyByte32 = static_cast<uint8_t>(TESSREntryType::SUB_CLUSTER_MEMBERSHIP);
  ASSERT_EQ(device->Call(TESSROperation::FIND_ASYNC, find), NUK_OK);
  for (const uint64_t owner : {1, 2, 3}) {
    const TESSREvent result = Expect(*device, TESSREventType::kFindResult, 7, NUK_OK);
    EXPECT_EQ(result.header.owner, Testing::Uuid(owner)) << "in the owner order";
    // The second result must not come by itself; it waits for the acknowledgement below. Each
    // result has its own token.
    ExpectNothing(*device);
    TESSRFindAckPayload ack{result.token};
    ASSERT_EQ(device->Call(TESSROperation::FIND_ASYNC_ACK, ack), NUK_OK);
  }
  // Sent in answer to the third acknowledgement: the end of the find is an event of its own, not a
  // mark on the last result.
  Expect(*device, TESSREventType::kFindResult, 7, NUK_NOT_FOUND);
  // Tokens count from 1, so this was the first result's token. It was replaced by later ones, and
  // the find is over.
  TESSRFindAckPayload stale{1};
  EXPECT_EQ(device->Call(TESSROperation::FIND_ASYNC_ACK, stale), NUK_NOT_FOUND);
}

TEST_F(Engine, PromotionsAndConfigurationChangesComplete) {
  auto device = Open();
  // Cookie 21 asks for version 5.
  TESSRPromotePayload promote{21, 5};
  ASSERT_EQ(device->Call(TESSROperation::PROMOTE_NODE_VERSION, promote), NUK_OK);
  Expect(*device, TESSREventType::kOutcome, 21, NUK_OK);
  promote = {22, 4};
  // Version 4 is below 5, but the request itself is accepted; the refusal comes as the outcome for
  // cookie 22.
  ASSERT_EQ(device->Call(TESSROperation::PROMOTE_NODE_VERSION, promote), NUK_OK);
  Expect(*device, TESSREventType::kOutcome, 22, NUK_BAD_PARAM);  // versions only rise
  TESSRConfigChangePayload change{23};
  ASSERT_EQ(device->Call(TESSROperation::NOTIFY_CONFIG_CHANGE, change), NUK_OK);
  Expect(*device, TESSREventType::kConfigChanged, 23, NUK_OK);
  const ControlStatistics statistics = directory_.Control().Statistics();
  // The refused promotion left the version at 5.
  EXPECT_EQ(statistics.nodeVersion, 5u);
  EXPECT_EQ(statistics.configChanges, 1u);
}

TEST_F(Engine, ClosingADeviceEndsItsSubscriptions) {
  auto device = Open();
  ASSERT_EQ(device->Subscribe(1, QueryOf(kPeer, TESSREntryType::DISK, {}, kAnyUuidAnyRevision)), NUK_OK);
  ASSERT_EQ(directory_.Control().Statistics().subscriptions, 1u);
  device.reset();
  // Closing returns before the server's thread has noticed it, so the count is polled until it
  // drops.
  EXPECT_TRUE(Testing::Eventually([this] { return directory_.Control().Statistics().devices == 0; }));
  // Needs no polling: the subscriptions are part of the device and go in the same step.
  EXPECT_EQ(directory_.Control().Statistics().subscriptions, 0u);
}

}  // namespace
}  // namespace SimTessr
