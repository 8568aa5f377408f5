#include <gtest/gtest.h>

#include <vector>

#include "pxdb_fixture.h"
#include "tessr_fixture.h"
#include "tree_fixture.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace {

using namespace PxdbTesting;
using Testing::Uuid;

template <typename Record>
std::vector<uint8_t> Value(const ExprMshFieldDesc* desc, const Record& record, bool attributes = false) {
  const auto write = attributes ? ExprMsh_MshSingleAttributeList : ExprMsh_MshSingleStructure;
  uint32_t length = 0;
  write(desc, "record", &record, &length, nullptr);
  std::vector<uint8_t> bytes(length);
  EXPECT_EQ(write(desc, "record", &record, &length, bytes.data()), NUK_OK);
  return bytes;
}

class PxdbRefreshTest : public TessrTesting::DirectoryTest {
 protected:
  void SetUp() override { Open(false); }

  void PutEntry(TESSREntryType type, const XeraUuid& uuid, const std::vector<uint8_t>& value,
                const XeraUuid& owner = Uuid(50)) {
    Put(TessrTesting::Header(owner, static_cast<uint8_t>(type), uuid), value);
  }

  uint64_t Revision(TESSREntryType type, const XeraUuid& uuid) {
    TESSRQuery query = TessrTesting::Query({}, static_cast<uint8_t>(type), uuid,
                                           kTessrQueryAnyOwner | kTessrQueryAnyRevision);
    TESSREntryHeader found{};
    EXPECT_EQ(TESSR_FindEntry(&query, 0, &found, sizeof found), NUK_OK);
    return found.revision;
  }

  ObjectPtr Stored(const XeraUuid& uuid) {
    PxdbObject* copy = nullptr;
    EXPECT_EQ(Pxdb_RetrieveEntry(store_.get(), &uuid, &copy), NUK_OK);
    return ObjectPtr(copy);
  }

  StorePtr store_ = NewStore();
  ObjectMaker maker_{Testing::Seed()};
};

TEST_F(PxdbRefreshTest, ADiskRereadsItsEntriesUpToTheFirstAbsentMove) {
  const XeraUuid uuid = Uuid(1);
  PxdbObject* disk = nullptr;
  Pxdb_AllocPxdbObject(PxdbObjectDisk, &disk);
  disk->header.uuid = uuid;
  disk->info.disk->iRev = kPxdbNoRevision;
  disk->info.disk->oRev = kPxdbNoRevision;
  ASSERT_EQ(Pxdb_AddEntry(store_.get(), disk), NUK_OK);

  const ObjectPtr source = maker_.Make(PxdbObjectDisk);
  const PxdbDiskInfo& fresh = *source->info.disk;
  PutEntry(TESSREntryType::DISK, uuid, Value(kTessrDiskEntryDesc, fresh.entry));
  PutEntry(TESSREntryType::DISK_STATUS, uuid, Value(kTessrDiskStatusDesc, fresh.status));
  {
    Testing::LogCapture log;
    EXPECT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_NOT_FOUND);
    EXPECT_TRUE(log.Contains("Failed to find TESSR entry for disk " + uuid.ToString() + " usage Not found"))
        << (log.Lines().empty() ? "" : log.Lines()[0]);
    // The failed copy is dropped: the stored disk is as it was.
    EXPECT_EQ(Stored(uuid)->info.disk->eRev, 0U);
  }
  PutEntry(TESSREntryType::DISK_USAGE, uuid, Value(kTessrDiskUsageDesc, fresh.usage));
  PutEntry(TESSREntryType::DISK_OUTGOING, uuid, Value(kTessrDiskOutgoingDesc, fresh.outgoing));
  ASSERT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_OK);
  ObjectPtr read = Stored(uuid);
  EXPECT_EQ(RecordsTesting::Difference(kTessrDiskEntryDesc, &fresh.entry, &read->info.disk->entry), "");
  EXPECT_EQ(RecordsTesting::Difference(kTessrDiskUsageDesc, &fresh.usage, &read->info.disk->usage), "");
  EXPECT_EQ(RecordsTesting::Difference(kTessrDiskStatusDesc, &fresh.status, &read->info.disk->status), "");
  EXPECT_EQ(read->info.disk->eRev, Revision(TESSREntryType::DISK, uuid));
  EXPECT_EQ(read->info.disk->sRev, Revision(TESSREntryType::DISK_STATUS, uuid));
  // Without an incoming entry the refresh ends there, before the outgoing one.
  EXPECT_EQ(read->info.disk->iRev, kPxdbNoRevision);
  EXPECT_EQ(read->info.disk->oRev, kPxdbNoRevision);

  PutEntry(TESSREntryType::DISK_INCOMING, uuid, Value(kTessrDiskIncomingDesc, fresh.incoming));
  ASSERT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_OK);
  read = Stored(uuid);
  EXPECT_EQ(read->info.disk->iRev, Revision(TESSREntryType::DISK_INCOMING, uuid));
  EXPECT_EQ(read->info.disk->oRev, Revision(TESSREntryType::DISK_OUTGOING, uuid));
  EXPECT_EQ(RecordsTesting::Difference(kTessrDiskOutgoingDesc, &fresh.outgoing, &read->info.disk->outgoing),
            "");

  PutEntry(TESSREntryType::DISK_STATUS, uuid, {0xff, 0xff, 0xff, 0xff});
  Testing::LogCapture log;
  EXPECT_NE(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_OK);
  EXPECT_TRUE(log.Contains("Cannot unmarshal status entry for disk " + uuid.ToString()));
}

TEST_F(PxdbRefreshTest, ACompositeRereadsItsTreePolicyStateAndPolicy) {
  const XeraUuid uuid = Uuid(2);
  ObjectPtr stored = MirrorComposite(uuid, 2, false);
  stored->info.composite->policyState.CSN = 3;
  stored->info.composite->policyState.CSNPresent = 1;
  stored->info.composite->userValue = 99;
  ASSERT_EQ(Pxdb_AddEntry(store_.get(), stored.release()), NUK_OK);

  const ObjectPtr fresh = maker_.Make(PxdbObjectComposite);
  const PxdbCompositeInfo& info = *fresh->info.composite;
  PutEntry(TESSREntryType::ZOB_OBJECT, uuid, ConfigTesting::WriteTree(info.config), Uuid(60));
  PutEntry(TESSREntryType::CONFIG_STATUS, uuid,
           Value(kXeraConfigurationPolicyStateDesc, info.policyState, true));
  {
    Testing::LogCapture log;
    EXPECT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_NOT_FOUND);
    EXPECT_TRUE(log.Contains("Failed to lookup ZOB_POLICY entry in TESSR: Not found"));
  }
  PutEntry(TESSREntryType::POLICY, uuid, Value(kXeraConfigurationPolicyDesc, info.policy, true));
  ASSERT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_OK);
  const ObjectPtr read = Stored(uuid);
  const PxdbCompositeInfo& readInfo = *read->info.composite;
  EXPECT_EQ(read->header.owner, Uuid(60));
  EXPECT_EQ(ConfigTesting::TreeDifference(info.config, readInfo.config), "");
  EXPECT_EQ(readInfo.memberCount, Pxdb_CountMembers(info.config));
  EXPECT_EQ(readInfo.prevPolicyState.CSN, 3U);
  EXPECT_EQ(
      RecordsTesting::Difference(kXeraConfigurationPolicyStateDesc, &info.policyState, &readInfo.policyState),
      "");
  EXPECT_EQ(RecordsTesting::Difference(kXeraConfigurationPolicyDesc, &info.policy, &readInfo.policy), "");
  EXPECT_EQ(readInfo.userValue, 99U);

  const XeraUuid absent = Uuid(3);
  ASSERT_EQ(Pxdb_AddEntry(store_.get(), MirrorComposite(absent, 2, false).release()), NUK_OK);
  Testing::LogCapture log;
  EXPECT_EQ(Pxdb_RefreshEntry(store_.get(), &absent), NUK_NOT_FOUND);
  EXPECT_TRUE(log.Contains("Failed to lookup ZOB_OBJECT entry in TESSR: Not found"));
}

TEST_F(PxdbRefreshTest, TypesWithoutARefreshAreStoredAgainUnchanged) {
  const ObjectPtr node = maker_.Make(PxdbObjectNode);
  const std::vector<uint8_t> form = Marshal(node.get());
  const XeraUuid uuid = node->header.uuid;
  PxdbObject* copy = nullptr;
  ASSERT_EQ(Pxdb_ClonePxdbObject(node.get(), &copy), NUK_OK);
  ASSERT_EQ(Pxdb_AddEntry(store_.get(), copy), NUK_OK);
  EXPECT_EQ(Pxdb_RefreshEntry(store_.get(), &uuid), NUK_OK);
  EXPECT_EQ(Marshal(Stored(uuid).get()), form);
}

}  // namespace
