// Every payload descriptor against its record: the fields it names, and a filled record written and read
// back in the payload's own form, also by a peer that knows fewer trailing fields.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/payload_catalogue.h"
#include "records_fixture.h"
#include "testing/counting_allocator.h"
#include "testing/support.h"
#include "xera_policy_desc.h"

namespace {

using RecordsTesting::Aligned;
using RecordsTesting::Difference;
using RecordsTesting::Filler;
using Testing::CountingAllocator;

using enum TESSREntryType;

// Written out by hand rather than derived from the catalogue, so that a changed descriptor or a
// moved row shows up as a mismatch.
struct Expected {
  TESSREntryType entryType;
  const char* name;
  // Without the end marker, as FieldCount counts.
  size_t fields;
};

// Which record each kind of entry carries, and how many fields the record has.
constexpr Expected kExpected[] = {
    {NODE, "TessrNodeEntry", 5},
    {DISK, "TessrDiskEntry", 26},
    {SUBNET, "SubnetEntry", 1},
    {NET_INTERFACE, "NetInterfaceEntry", 1},
    {HEALTH_STATUS, "TessrHealthStatusEntry", 3},
    {YMFS_NAME, "TessrYmfsName", 4},
    {KRIL_OBJECT, "TessrKRILObjectEntry", 5},
    {DISK_USAGE, "TessrDiskUsage", 13},
    {DISK_STATUS, "TessrDiskStatus", 22},
    {ZOB_NAME, "TessrZobName", 2},
    {POLICY, "XeraConfigurationPolicy", 53},
    {HA_METADATA, "TessrHAMetadata", 1},
    {CONFIG_STATUS, "XeraConfigurationPolicyState", 4},
    {NODE_DECOM_STATE, "TessrDecomStateEntry", 13},
    {NODE_USAGE, "TessrNodeUsage", 6},
    {DISK_INCOMING, "TessrDiskIncoming", 1},
    {NODE_FAULT_DOMAIN, "TessrNodeFaultDomain", 2},
    {DISK_DECOM_STATE, "TessrDecomStateEntry", 13},
    {DISCARDED_COMPONENTS, "TessrDiscardedComponentsEntry", 3},
    {DISK_OUTGOING, "TessrDiskOutgoing", 9},
    {TESSREntryType{}, "XeraDataProtectionPolicy", 16},
};

// The payloads and the one policy record that travels on its own.
std::vector<XeraPayloadRecord> Kinds() {
  // Both calls view the same static array, so the begin of one span pairs with the end of the
  // other.
  std::vector<XeraPayloadRecord> kinds(XeraPayload_Records().begin(), XeraPayload_Records().end());
  // Has no entry type of its own, so it carries the zero value; it goes last to match the last row
  // of kExpected.
  kinds.push_back({TESSREntryType{}, kXeraDataProtectionPolicyName, kXeraDataProtectionPolicyDesc,
                   sizeof(XeraDataProtectionPolicy), XeraPayloadForm::kAttributeList});
  return kinds;
}

// A record of the kind, freed with the allocator that filled it.
class Record {
 public:
  // The memory starts zeroed, so the destructor meets no stray pointers when a test stops before
  // the record is filled.
  Record(const XeraPayloadRecord& kind, const XeraExprAllocator* allocator)
      : kind_(kind), allocator_(allocator), memory_(kind.size) {}
  // A copy would hold the same owned pointers and free them a second time.
  Record(const Record&) = delete;
  ~Record() { ExprMsh_DeallocStructure(allocator_, kind_.desc, memory_.data()); }
  void* data() { return memory_.data(); }

 private:
  // Only a reference: the kind, and the descriptor array it points to, must outlive the record.
  const XeraPayloadRecord& kind_;
  const XeraExprAllocator* allocator_;
  Aligned memory_;
};

// Keeps the first `fields` descriptors and closes them with an end marker; for TessrNodeEntry's 5
// fields halved, that is 2 and the marker. The result points into `*desc`, which must therefore
// outlive it and stay unchanged. The size remains the full record's, so the offsets still fit.
XeraPayloadRecord Prefix(const XeraPayloadRecord& kind, size_t fields, std::vector<ExprMshFieldDesc>* desc) {
  desc->assign(kind.desc, kind.desc + fields);
  desc->push_back(kExprMshEnd);
  XeraPayloadRecord prefix = kind;
  prefix.desc = desc->data();
  return prefix;
}

TEST(PayloadRecords, EachEntryTypeHasItsRecordWithEachFieldNamedOnce) {
  const std::vector<XeraPayloadRecord> kinds = Kinds();
  // Fatal on purpose: the loop indexes kExpected by the position in `kinds`.
  ASSERT_EQ(kinds.size(), std::size(kExpected));
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    EXPECT_EQ(kinds[i].entryType, kExpected[i].entryType);
    EXPECT_STREQ(kinds[i].name, kExpected[i].name);
    EXPECT_EQ(RecordsTesting::FieldCount(kinds[i].desc), kExpected[i].fields);
    EXPECT_EQ(RecordsTesting::Overlap(kinds[i].desc, kinds[i].size), "");
  }
}

TEST(PayloadRecords, FilledRecordsReadBackAsTheyWereWritten) {
  Filler filler(Testing::Seed());
  for (const XeraPayloadRecord& kind : Kinds()) {
    // The filler draws list lengths, address families and single-value ranges at random, so
    // several rounds reach more of these cases than one would.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round));
      // Must be exprDefaultAlloc, because the filler allocates owned fields from it.
      Record written(kind, &exprDefaultAlloc);
      filler.Fill(kind.desc, written.data());
      Aligned value;
      ASSERT_EQ(RecordsTesting::Write(kind, written.data(), &value), NUK_OK);

      CountingAllocator allocator;
      {
        // The inner scope destroys `read` before Live() is checked, so the count covers both what
        // the reader allocated and what deallocation gave back.
        Record read(kind, allocator.get());
        ASSERT_EQ(RecordsTesting::Read(kind, allocator.get(), value, read.data()), NUK_OK);
        EXPECT_EQ(Difference(kind.desc, written.data(), read.data()), "");
      }
      EXPECT_EQ(allocator.Live(), 0U);
    }
  }
}

// A peer of another version knows more or fewer trailing fields; both sides read what they share.
TEST(PayloadRecords, PeersThatKnowFewerFieldsReadTheSharedOnes) {
  Filler filler(Testing::Seed());
  for (const XeraPayloadRecord& kind : XeraPayload_Records()) {
    const size_t fields = RecordsTesting::FieldCount(kind.desc);
    // Attribute lists are left out here, and a record with one field can't be halved: 1 / 2 would
    // leave an empty prefix.
    if (kind.form != XeraPayloadForm::kStructure || fields < 2) {
      continue;
    }
    SCOPED_TRACE(kind.name);
    // Declared before the records so that it is destroyed after them; the destructor of `byOlder`
    // still walks this descriptor.
    std::vector<ExprMshFieldDesc> storage;
    const XeraPayloadRecord older = Prefix(kind, fields / 2, &storage);
    Record full(kind, &exprDefaultAlloc);
    filler.Fill(kind.desc, full.data());
    const Aligned zero(kind.size);

    Aligned shorter;
    ASSERT_EQ(RecordsTesting::Write(older, full.data(), &shorter), NUK_OK);
    Record fromOlder(kind, &exprDefaultAlloc);
    ASSERT_EQ(RecordsTesting::Read(kind, &exprDefaultAlloc, shorter, fromOlder.data()), NUK_OK);
    EXPECT_EQ(Difference(older.desc, full.data(), fromOlder.data()), "");
    // The tail of the descriptor ends in the same marker, so it serves as a descriptor itself.
    // Fields the shorter value lacks must still be zero, and their present flags unset.
    EXPECT_EQ(Difference(kind.desc + fields / 2, zero.data(), fromOlder.data()), "");

    Aligned longer;
    ASSERT_EQ(RecordsTesting::Write(kind, full.data(), &longer), NUK_OK);
    // Read with the shorter descriptor, so the surplus trailing fields of `longer` have to be
    // tolerated, not refused.
    Record byOlder(older, &exprDefaultAlloc);
    ASSERT_EQ(RecordsTesting::Read(older, &exprDefaultAlloc, longer, byOlder.data()), NUK_OK);
    EXPECT_EQ(Difference(older.desc, full.data(), byOlder.data()), "");
  }
}

}  // namespace
