// The object library against a simulated directory: metadata written, replaced and removed as HA_METADATA
// entries, policies as POLICY entries, and the failures that each request or the whole call reports.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "directory_fixture.h"
#include "fennlib/fennlib.h"
#include "pendra/msg_list.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"
#include "xera_policy_record.h"

namespace {

// Class 4 with code 2 on Linux: (2 << 16) | 4 = 0x20004. An error made without a code, such as the
// next one, is just its class number.
constexpr FennlibError kNotFound = Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ENOENT);
constexpr FennlibError kInvalid = Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS);

// One request with its element, as a caller lays them out.
struct Request {
  // The request points into this string and at `params`, so a Request has to stay where it was
  // built. A copy would still point at the first one's members and would destroy the same
  // dictionary again.
  std::string uri;
  FennlibExtParams params{};
  FennlibRequest request{};

  Request(std::string objectUri, DDBHandle* metadata) : uri(std::move(objectUri)) {
    params.metadata = metadata;
    // The result starts with all bits set, so a later 0 can only have been written by the call
    // under test.
    request = {uri.c_str(), FENNLIB_REQUEST_SET_EXT_PARAMS, &params, ~0ull};
  }
  // Destroys the dictionary handed to the constructor. Removal requests carry null here, which
  // DDBDestroy ignores.
  ~Request() { DDBDestroy(params.metadata); }
};

// Builds a dictionary with the single key that the library stores. The text goes in as an argument
// of "%s", so a percent sign in it is kept as it is. The caller owns the result and normally gives
// it to a Request.
DDBHandle* Metadata(const std::string& text) {
  DDBHandle* db = DDBCreate();
  EXPECT_EQ(DDBSet(db, FENNLIB_HA_METADATA_KEY, "%s", text.c_str()), 0);
  return db;
}

std::string Uri(const XeraUuid& object) { return "xera://" + object.ToString(); }

// Each test writes two mirrored objects of its own into the program's one simulated directory.
class FennlibTest : public TessrUtilTesting::DirectoryTest {
 protected:
  // Takes one count of the library's initialisation, which TearDown gives back. A test that
  // changes the count itself has to allow for that.
  void SetUp() override {
    ASSERT_EQ(Fennlib_Init(), 0u);
    objects_ = {AddObject(), AddObject()};
  }
  void TearDown() override { Fennlib_Exit(); }

  XeraUuid Object(size_t index) const { return objects_[index]; }

  // The HA metadata entry's text and owner, when there is one.
  std::optional<std::string> StoredMetadata(const XeraUuid& object, XeraUuid* owner = nullptr) {
    TESSRQuery query{};
    query.uuid = object;
    query.type = static_cast<uint8_t>(TESSREntryType::HA_METADATA);
    // With any owner allowed, an entry written by another node is found too, which the refused
    // removal below depends on.
    query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
    TESSREntryHeader* entry = nullptr;
    // Whatever the failure, the entry counts as absent. A test that expects std::nullopt therefore
    // cannot tell a missing entry from a failed query.
    if (TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry) != NUK_OK) {
      return std::nullopt;
    }
    TessrHAMetadata record{};
    // The value follows the header directly in the same allocation, so `entry + 1` is its first
    // byte and `valueLength` its extent.
    EXPECT_EQ(ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrHAMetadataDesc, entry + 1,
                                          entry->valueLength, kTessrHAMetadataName, &record),
              NUK_OK);
    // The text is copied before the record is released. An entry with empty text gives "", which
    // is distinct from std::nullopt for no entry at all.
    std::string text = record.haMetadata != nullptr ? record.haMetadata : "";
    if (owner != nullptr) {
      *owner = entry->owner;
    }
    // The record's own allocations and the entry are two separate things to release: the first
    // through the descriptor, the second through the allocator that the query was given.
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrHAMetadataDesc, &record);
    exprDefaultAlloc.Free(entry);
    return text;
  }

  SimTessr::TestDirectory& directory_ = Directory();
  SimCluster::Cluster& cluster_ = Cluster();
  std::vector<XeraUuid> objects_;
};

// Follows one object's entry through writing, replacing and removing, with a second object beside
// it to show that neither call touches the wrong entry. The end covers an entry that belongs to
// another node.
TEST_F(FennlibTest, MetadataIsPublishedReplacedAndRemovedAsTheObjectsEntryOfThisNode) {
  {
    Request set(Uri(Object(0)), Metadata("[ds] vm/vm.tlx;first"));
    ASSERT_EQ(Fennlib_ListSetExtParams(&set.request, 1, 1000), 0u);
    EXPECT_EQ(set.request.result, 0u);
  }
  XeraUuid owner;
  EXPECT_EQ(StoredMetadata(Object(0), &owner), "[ds] vm/vm.tlx;first");
  EXPECT_EQ(owner, directory_.Self());

  {
    Request replace(Uri(Object(0)), Metadata("[ds] vm/vm.tlx;second"));
    Request other(Uri(Object(1)), Metadata(""));
    // The array holds copies of the requests that still point at the text and parameters of
    // `replace` and `other`, so both must outlive the call. The results land in the array, not in
    // the two originals.
    FennlibRequest list[] = {replace.request, other.request};
    // A timeout of 0 must still give both requests success here.
    ASSERT_EQ(Fennlib_ListSetExtParams(list, 2, 0), 0u);
    EXPECT_EQ(list[0].result, 0u);
    EXPECT_EQ(list[1].result, 0u);
  }
  EXPECT_EQ(StoredMetadata(Object(0)), "[ds] vm/vm.tlx;second");
  // Empty metadata is stored as an entry with empty text; only a null dictionary removes the
  // entry.
  EXPECT_EQ(StoredMetadata(Object(1)), "");

  for (int pass = 0; pass < 2; ++pass) {  // A second removal finds nothing to remove and succeeds.
    Request remove(Uri(Object(0)), nullptr);
    ASSERT_EQ(Fennlib_ListSetExtParams(&remove.request, 1, 1000), 0u);
    EXPECT_EQ(remove.request.result, 0u);
    EXPECT_EQ(StoredMetadata(Object(0)), std::nullopt);
  }
  EXPECT_EQ(StoredMetadata(Object(1)), "");

  // Another node's entry is not this node's to remove: refused, and left as it is.
  const XeraUuid other =
      cluster_.Nodes()[1].uuid == directory_.Self() ? cluster_.Nodes()[0].uuid : cluster_.Nodes()[1].uuid;
  const std::string stored = "[ds] vm/vm.tlx;elsewhere";
  TessrHAMetadata record{const_cast<char*>(stored.c_str())};
  // Written into the cluster directly in the other node's name, since the library writes entries
  // of this node only.
  cluster_.PutRecord(other, TESSREntryType::HA_METADATA, Object(0), &record);
  // The record comes from another node, so the test waits until a query here finds it. Without the
  // wait the removal could run first and succeed because nothing is there.
  ASSERT_TRUE(Testing::Eventually([&] { return StoredMetadata(Object(0)).has_value(); }));
  Request remove(Uri(Object(0)), nullptr);
  ASSERT_EQ(Fennlib_ListSetExtParams(&remove.request, 1, 1000), 0u);
  EXPECT_EQ(remove.request.result, Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EACCES));
  EXPECT_EQ(StoredMetadata(Object(0)), stored);
  // The directory is shared by the whole program, and the library has just refused to remove this
  // entry, so it is taken out in its owner's name.
  cluster_.Remove(other, TESSREntryType::HA_METADATA, Object(0));
}

// Puts four requests that fail for different reasons ahead of a good one, so that the last result
// shows the list was worked through to its end.
TEST_F(FennlibTest, EachRequestHasItsOwnResultAndABadOneStopsNoOther) {
  DDBHandle* unrelated = DDBCreate();
  ASSERT_EQ(DDBSet(unrelated, "xera.other", "%d", 5), 0);
  Request unknown(Uri(cluster_.NewUuid()), Metadata("x;y"));
  // Dropping the first character leaves 35 of the 36 UUID characters, so the URI has 42 characters
  // where 43 are needed.
  Request malformed("xera://" + Object(0).ToString().substr(1), Metadata("x;y"));
  // The dictionary is valid but lacks the HA metadata key. That is an error and not a removal,
  // which only a null dictionary asks for.
  Request withoutKey(Uri(Object(0)), unrelated);
  Request wrongOperation(Uri(Object(0)), Metadata("x;y"));
  wrongOperation.request.operation = 7;
  Request good(Uri(Object(1)), Metadata("vm;kept"));
  FennlibRequest list[] = {unknown.request, malformed.request, withoutKey.request, wrongOperation.request,
                           good.request};

  // The call itself succeeds although four of five requests fail, because its return value speaks
  // for the list and each `result` for one request.
  ASSERT_EQ(Fennlib_ListSetExtParams(list, 5, 1000), 0u);
  EXPECT_EQ(list[0].result, kNotFound);
  EXPECT_EQ(Fennlib_GetErrorType(list[0].result), FENNLIB_ERR_SYSTEM);
  EXPECT_EQ(list[1].result, kInvalid);
  EXPECT_EQ(list[2].result, kInvalid);
  EXPECT_EQ(list[3].result, kInvalid);
  EXPECT_EQ(list[4].result, 0u);
  // Three of the bad requests named this object or a cut form of it, and none may have left an
  // entry.
  EXPECT_EQ(StoredMetadata(Object(0)), std::nullopt);
  EXPECT_EQ(StoredMetadata(Object(1)), "vm;kept");
}

TEST_F(FennlibTest, AFaultPointFailsOneRequestOrTheWholeListWhichThenWritesNoResult) {
  constexpr FennlibError kTimedOut = Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ETIMEDOUT);
  Request first(Uri(Object(0)), Metadata("a;1"));
  Request second(Uri(Object(1)), Metadata("b;2"));
  FennlibRequest list[] = {first.request, second.request};
  // The count of 2 lets the first request pass the point and fails the second. The code must fit
  // 32 bits: on Linux (110 << 16) | 4 = 0x6E0004 does.
  Platform::Faults::Fail("fennlib.SetExtParams", 2, static_cast<uint32_t>(kTimedOut));
  ASSERT_EQ(Fennlib_ListSetExtParams(list, 2, 1000), 0u);
  EXPECT_EQ(list[0].result, 0u);
  EXPECT_EQ(list[1].result, kTimedOut);
  // The injected failure comes before anything is written, so the object has no entry.
  EXPECT_EQ(StoredMetadata(Object(1)), std::nullopt);

  // 77 is a marker that the library would not produce here, so finding it afterwards shows that
  // the result was left alone.
  list[0].result = list[1].result = 77;
  Platform::Faults::Fail("fennlib.ListSetExtParams", 1, static_cast<uint32_t>(kInvalid));
  EXPECT_EQ(Fennlib_ListSetExtParams(list, 2, 1000), kInvalid);
  // A null list is refused when the count says there is something to read. With a count of 0, as
  // in the last check, it is an empty list and succeeds.
  EXPECT_EQ(Fennlib_ListSetExtParams(nullptr, 1, 1000), kInvalid);
  EXPECT_EQ(list[0].result, 77u);
  EXPECT_EQ(Fennlib_ListSetExtParams(nullptr, 0, 1000), 0u);
}

TEST_F(FennlibTest, ADirectoryThatDoesNotAnswerInTimeGivesATimeOut) {
  // With the clock frozen, the five seconds pass only when the test moves them on, so the outcome
  // does not depend on the machine's speed.
  Platform::Clock::Freeze();
  // Keeps back the directory's answer, so the write is accepted but its outcome is not reported
  // while the call waits.
  ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
  Request set(Uri(Object(0)), Metadata("late;1"));
  FennlibError listResult = ~0ull;
  // The call blocks until time moves, and this thread has to move it, so the call needs a thread
  // of its own.
  std::thread call([&]() { listResult = Fennlib_ListSetExtParams(&set.request, 1, 5000); });
  // Advances by exactly the call's 5000 ms, and only once something is waiting. Moving the clock
  // earlier would leave the call waiting for time that never comes.
  EXPECT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(5)));
  call.join();
  EXPECT_EQ(listResult, 0u);
  // The library's own timeout class, not FENNLIB_ERR_SYSTEM with ETIMEDOUT, which stands for a
  // timeout that the directory itself reported.
  EXPECT_EQ(set.request.result, Fennlib_MakeError(FENNLIB_ERR_TIMEOUT));
  ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
  Platform::Clock::Resume();
  // The write still lands, and its late outcome finds nothing freed.
  EXPECT_TRUE(Testing::Eventually([&]() { return StoredMetadata(Object(0)) == "late;1"; }));
}

TEST_F(FennlibTest, InitialisationCountsAndCallsWithoutItAreRefused) {
  // SetUp made the count 1, this makes it 2 and the Exit brings it back to 1, so the next call
  // must still work. The Exit after that reaches 0.
  ASSERT_EQ(Fennlib_Init(), 0u);
  Fennlib_Exit();
  Request set(Uri(Object(0)), Metadata("a;1"));
  EXPECT_EQ(Fennlib_ListSetExtParams(&set.request, 1, 1000), 0u);
  Fennlib_Exit();
  set.request.result = 77;
  EXPECT_EQ(Fennlib_ListSetExtParams(&set.request, 1, 1000), Fennlib_MakeError(FENNLIB_ERR_NOT_INITIALIZED));
  EXPECT_EQ(set.request.result, 77u);
  MsgList* messages = nullptr;
  // Only the class is compared. The refusal also appends an explanation, so the list has to be
  // freed.
  EXPECT_EQ(Fennlib_GetErrorType(Fennlib_SetPolicy(Uri(Object(0)).c_str(), "[]", 0, nullptr, &messages)),
            FENNLIB_ERR_NOT_INITIALIZED);
  MsgList_Free(messages);
  Fennlib_Exit();  // One too many changes nothing.
  EXPECT_EQ(Fennlib_ListSetExtParams(&set.request, 1, 1000), Fennlib_MakeError(FENNLIB_ERR_NOT_INITIALIZED));
  ASSERT_EQ(Fennlib_Init(), 0u);
  Fennlib_Init();  // For TearDown.
}

// Writes a policy as text and reads the stored entry back through the policy descriptor, which
// checks the stored form as well as the numbers.
TEST_F(FennlibTest, APolicyReplacesTheObjectsPolicyEntry) {
  MsgList* messages = nullptr;
  ASSERT_EQ(
      Fennlib_SetPolicy(Uri(Object(0)).c_str(), R"([["hostFailuresToTolerate", 2], ["stripeWidth", 3]])", 0,
                        nullptr, &messages),
      0u);
  // Messages are appended on failure only, so success leaves the pointer null and there is nothing
  // to free.
  EXPECT_EQ(messages, nullptr);

  TESSRQuery query{};
  query.uuid = Object(0);
  query.type = static_cast<uint8_t>(TESSREntryType::POLICY);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  TESSREntryHeader* entry = nullptr;
  ASSERT_EQ(TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry), NUK_OK);
  XeraConfigurationPolicy policy{};
  ASSERT_EQ(ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, entry + 1,
                                            entry->valueLength, kXeraConfigurationPolicyName, &policy),
            NUK_OK);
  EXPECT_EQ(policy.hostFailuresToTolerate, 2u);
  // This attribute carries flags of its own, so its presence is checked apart from its number.
  EXPECT_TRUE(XeraPolicy_IsPresent(policy.stripeWidthFlags));
  EXPECT_EQ(policy.stripeWidth, 3u);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &policy);
  exprDefaultAlloc.Free(entry);
}

TEST_F(FennlibTest, APolicyForAnUnknownObjectOrOfBadTextFailsWithItsExplanation) {
  struct Case {
    std::string object;
    const char* policy;
    FennlibError error;
    std::string explanation;
  };
  const XeraUuid unknown = cluster_.NewUuid();
  // Each case stops at a different step of Fennlib_SetPolicy: the object lookup, the reading of
  // the policy text, and the parsing of the URI, which comes before any lookup.
  const std::vector<Case> cases = {
      {Uri(unknown), "[]", kNotFound, "Object " + Uri(unknown) + " not found: System error (No such file"},
      {Uri(Object(0)), "[[\"hostFailuresToTolerate\"", kInvalid,
       "is no configuration policy: Invalid arguments"},
      {"file://" + Object(0).ToString(), "[]", kInvalid, "Cannot set the policy of file://"},
  };
  for (const Case& c : cases) {
    MsgList* messages = nullptr;
    EXPECT_EQ(Fennlib_SetPolicy(c.object.c_str(), c.policy, 0, nullptr, &messages), c.error) << c.object;
    char* text = MsgList_ToEnglishString(messages);
    ASSERT_NE(text, nullptr);
    // Looks for a fragment, because the full text also holds parts that differ from run to run,
    // such as the UUID.
    EXPECT_NE(std::string(text).find(c.explanation), std::string::npos) << text;
    // The text and the message list are separate allocations, each with its own way of being
    // freed.
    free(text);
    MsgList_Free(messages);
  }
}

TEST(FennlibErrors, ClassesAndTextsAndThePrefix) {
  EXPECT_EQ(Fennlib_GetErrorType(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 110)), FENNLIB_ERR_SYSTEM);
  EXPECT_EQ(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 110) >> 16, 110u);
  EXPECT_STREQ(Fennlib_Err2String(0), "Success");
  EXPECT_STREQ(Fennlib_Err2String(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, ENOENT)),
               "System error (No such file or directory)");
  EXPECT_STREQ(Fennlib_Err2String(Fennlib_MakeError(FENNLIB_ERR_TIMEOUT)), "Timed out");
  // The low byte is 0x05, which no error class uses, so the code 0x55 shifted into bits 8 to 15
  // plays no part.
  EXPECT_STREQ(Fennlib_Err2String(0x5505), "Unknown error");
  char* prefix = Fennlib_GetURIPrefix(FENNLIB_OBJECT_XERA);
  EXPECT_STREQ(prefix, "xera://");
  free(prefix);
  // 1 is no object kind; the known one is FENNLIB_OBJECT_XERA, 3.
  EXPECT_EQ(Fennlib_GetURIPrefix(1), nullptr);
  EXPECT_EQ(DDBGet(nullptr, "k"), nullptr);
  EXPECT_EQ(DDBSet(nullptr, "k", "v"), EINVAL);
}

}  // namespace
