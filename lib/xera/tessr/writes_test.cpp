// Writes and the other requests, answered by outcome events.

#include <cstring>

#include "recorder.h"
#include "tessr_fixture.h"
#include "tessr_protocol.h"

namespace TessrTesting {
namespace {

using Statuses = std::vector<NUK_ReturnStatus>;
using SimTessr::InjectionStage;

class WritesTest : public DirectoryTest {};

// Checks, when an update's outcome arrives, that the caller's entry holds the new revision already.
struct UpdateCheck {
  Recorder heard;
  uint64_t revisionSeen = 0;
  static void Written(void* context, TESSREntryHeader* entry, uint32_t length, NUK_ReturnStatus status) {
    auto* self = static_cast<UpdateCheck*>(context);
    TESSRQuery query = Query(entry->owner, entry->type, entry->uuid, kTessrQueryAnyRevision);
    TESSREntryHeader stored;
    if (TESSR_FindEntry(&query, 0, &stored, sizeof stored) == NUK_OK && stored.revision == entry->revision) {
      self->revisionSeen = entry->revision;
    }
    EXPECT_EQ(length, sizeof(TESSREntryHeader) + entry->valueLength);
    Recorder::Written(&self->heard, entry, length, status);
  }
};

TEST_F(WritesTest, AddsUpdatesAndDeletesWithOutcomes) {
  const uint32_t handle = Open();
  Entry entry{Header(kTessrLocalNodeUuid, 4, Testing::Uuid(1), 0)};
  const std::vector<uint8_t> value = CheckedValue(3, 8);
  entry.header.valueLength = static_cast<uint32_t>(value.size());
  std::memcpy(entry.value, value.data(), value.size());

  Recorder added;
  ASSERT_EQ(TESSR_AddEntry(&entry.header, Recorder::Written, &added), NUK_OK);
  ASSERT_TRUE(added.Await(1));
  EXPECT_EQ(added.Statuses(), Statuses{NUK_OK});
  Entry found;
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  ASSERT_EQ(TESSR_FindEntry(&query, 0, &found, sizeof found), NUK_OK);
  EXPECT_TRUE(IsIntact(found.value, found.header.valueLength));
  EXPECT_NE(found.header.flags & kTessrEntryHealthy, 0);

  UpdateCheck updated;
  ASSERT_EQ(TESSR_UpdateEntry(&entry.header, UpdateCheck::Written, &updated), NUK_OK);
  ASSERT_TRUE(updated.heard.Await(1));
  EXPECT_GT(entry.header.revision, found.header.revision);
  EXPECT_EQ(updated.revisionSeen, entry.header.revision);

  Recorder deleted;
  ASSERT_EQ(TESSR_DeleteEntry(&entry.header, Recorder::Written, &deleted), NUK_OK);
  EXPECT_EQ(entry.header.valueLength, 0u);
  ASSERT_TRUE(deleted.Await(1));
  EXPECT_EQ(deleted.All()[0].header.valueLength, 0u);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_FOUND);

  // A second delete finds nothing to delete, and says so through its outcome.
  ASSERT_EQ(TESSR_DeleteEntry(&entry.header, Recorder::Written, &deleted), NUK_OK);
  ASSERT_TRUE(deleted.Await(2));
  EXPECT_EQ(deleted.Statuses(), (Statuses{NUK_OK, NUK_NOT_FOUND}));
  Close(handle);
}

TEST_F(WritesTest, ARefusedRequestNeverCallsBack) {
  const uint32_t handle = Open();
  Recorder heard;
  TESSREntryHeader entry = Header(kTessrLocalNodeUuid, 4, Testing::Uuid(1), 0);
  ASSERT_EQ(Control().InjectStatus(TESSROperation::ADD_ENTRY, InjectionStage::kRequest, NUK_NO_RESOURCES),
            NUK_OK);
  EXPECT_EQ(TESSR_AddEntry(&entry, Recorder::Written, &heard), NUK_NO_RESOURCES);
  // Another owner's entry is not this node's to write.
  TESSREntryHeader foreign = Header(Testing::Uuid(50), 4, Testing::Uuid(1), 0);
  EXPECT_EQ(TESSR_AddEntry(&foreign, Recorder::Written, &heard), NUK_NO_ACCESS);
  EXPECT_EQ(TESSR_AddEntry(nullptr, Recorder::Written, &heard), NUK_BAD_PARAM);

  ASSERT_EQ(TESSR_AddEntry(&entry, nullptr, nullptr), NUK_OK);
  Recorder promoted;
  ASSERT_EQ(TESSR_PromoteNodeVersion(0, Recorder::Requested, &promoted), NUK_OK);
  ASSERT_TRUE(promoted.Await(1));
  EXPECT_TRUE(heard.All().empty());
  EXPECT_EQ(promoted.Statuses(), Statuses{NUK_OK});
  Close(handle);
}

TEST_F(WritesTest, ConfigurationChangesAndAsynchronousFindsComplete) {
  const uint32_t handle = Open();
  EXPECT_EQ(TESSR_NotifyConfigChange(nullptr, nullptr), NUK_BAD_PARAM);
  Recorder changed;
  ASSERT_EQ(TESSR_NotifyConfigChange(Recorder::Requested, &changed), NUK_OK);
  ASSERT_TRUE(changed.Await(1));
  EXPECT_EQ(changed.Statuses(), Statuses{NUK_OK});

  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  Put(Header(Self(), 4, Testing::Uuid(2), 0));
  uint8_t key[33] = {};
  std::memcpy(key, Self().bytes, 16);
  std::memcpy(key + 16, Testing::Uuid(2).bytes, 16);
  key[32] = 4;
  struct Results {
    static void Callback(void* context, const TESSREntryHeader* header, uint32_t length,
                         NUK_ReturnStatus status) {
      Recorder::Notify(context, header, header != nullptr ? sizeof *header : 0, status);
      EXPECT_EQ(length, header != nullptr ? header->valueLength : 0u);
    }
  };
  Recorder results;
  EXPECT_EQ(TESSR_FindEntryAsync(key, 0, nullptr, &results), NUK_BAD_PARAM);
  ASSERT_EQ(TESSR_FindEntryAsync(key, 0, Results::Callback, &results), NUK_OK);
  ASSERT_TRUE(results.Await(2));
  EXPECT_EQ(results.Statuses(), (Statuses{NUK_OK, NUK_NOT_FOUND}));
  EXPECT_EQ(results.All()[0].header.uuid, Testing::Uuid(2));
  Close(handle);
}

TEST_F(WritesTest, ShuttingDownCompletesWhatIsStillPending) {
  const uint32_t handle = Open();
  ASSERT_EQ(Control().HoldEvents(), NUK_OK);
  TESSREntryHeader entry = Header(kTessrLocalNodeUuid, 4, Testing::Uuid(1), 0);
  Recorder written;
  Recorder promoted;
  Recorder changed;
  ASSERT_EQ(TESSR_UpdateEntry(&entry, Recorder::Written, &written), NUK_OK);
  ASSERT_EQ(TESSR_PromoteNodeVersion(0, Recorder::Requested, &promoted), NUK_OK);
  ASSERT_EQ(TESSR_NotifyConfigChange(Recorder::Requested, &changed), NUK_OK);
  Recorder found;
  const uint8_t key[33] = {};
  ASSERT_EQ(TESSR_FindEntryAsync(key, 0, Recorder::Notify, &found), NUK_OK);
  Close(handle);
  EXPECT_EQ(found.Statuses(), Statuses{NUK_NOT_INITIALIZED});
  EXPECT_EQ(written.Statuses(), Statuses{NUK_NOT_INITIALIZED});
  EXPECT_EQ(written.All()[0].header.revision, 0u);
  EXPECT_EQ(promoted.Statuses(), Statuses{NUK_NOT_INITIALIZED});
  EXPECT_EQ(changed.Statuses(), Statuses{NUK_NOT_INITIALIZED});
  EXPECT_EQ(TESSR_AddEntry(&entry, nullptr, nullptr), NUK_NOT_INITIALIZED);
}

}  // namespace
}  // namespace TessrTesting
