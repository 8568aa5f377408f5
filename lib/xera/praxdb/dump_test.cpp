/*
 * Writes stores to dump files and loads them back, and checks what survives, what is refused and
 * what is logged. A round trip compares the marshalled form of each object, keyed by uuid. Damaged
 * dumps are built in memory and given to Pxdb_Load directly, while file errors and bad text go
 * through Pxdb_LoadFromFile. Two rules run through the tests: a failed load keeps the objects it
 * had already added, and a store that cannot be linearized leaves the destination file as it was.
 */
#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/faults.h"
#include "pendra/file_io.h"
#include "pxdb_fixture.h"
#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_pxdb_handle.h"

namespace {

using namespace PxdbTesting;
using ConfigTesting::Encode;
using ConfigTesting::Expr;
using ConfigTesting::List;
using ConfigTesting::Str;
using ConfigTesting::U32;
using Testing::Uuid;

constexpr char kDumpPath[] = "/scratch/pxdb.dump";

// The store travels as the untyped argument of Pxdb_DumpToFile, and Pxdb_DumpTableToFile casts it
// back to a handle.
NUK_ReturnStatus Dump(PxdbHandle* store, const char* path = kDumpPath) {
  return Pxdb_DumpToFile(path, Pxdb_DumpTableToFile, store);
}

// Comparing marshalled bytes covers all that a dump can carry, and the map makes the result
// independent of the order in which a store is walked.
std::map<XeraUuid, std::vector<uint8_t>> Forms(PxdbHandle* store) {
  std::map<XeraUuid, std::vector<uint8_t>> forms;
  Pxdb_ForEachEntry(
      store,
      [](const XeraUuid* key, PxdbObject** object, void* context) {
        (*static_cast<std::map<XeraUuid, std::vector<uint8_t>>*>(context))[*key] = Marshal(*object);
      },
      &forms);
  return forms;
}

TEST(PxdbDump, AStoreLoadsBackWithoutItsComponents) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  for (int i = 0; i < 10; ++i) {
    for (PxdbObjectType type : kAllTypes) {
      // release() hands the object over to the store, which owns it once the call succeeds.
      ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(type).release()), NUK_OK);
    }
  }
  ASSERT_EQ(Dump(store.get()), NUK_OK);
  const StorePtr loaded = NewStore();
  ASSERT_EQ(Pxdb_LoadFromFile(loaded.get(), kDumpPath), NUK_OK);
  // Ten objects of each type went in. The components are skipped by the dump, which leaves ten
  // each of five types.
  EXPECT_EQ(Pxdb_CountEntries(loaded.get()), 50U);

  std::map<XeraUuid, std::vector<uint8_t>> expected = Forms(store.get());
  // The dump leaves components out, so they are taken out of the expected forms as well.
  std::erase_if(expected, [&store](const auto& entry) {
    const PxdbObject* object = nullptr;
    const std::shared_lock reading(Pxdb_Lock(store.get()));
    Pxdb_RetrieveEntryReadOnly(store.get(), &entry.first, &object);
    return object->header.type == PxdbObjectComponent;
  });
  EXPECT_EQ(Forms(loaded.get()), expected);
  // Loading again replaces every object by its twin.
  ASSERT_EQ(Pxdb_LoadFromFile(loaded.get(), kDumpPath), NUK_OK);
  EXPECT_EQ(Forms(loaded.get()), expected);
}

TEST(PxdbDump, AStoreOfComponentsAloneDumpsTheHeaderOnly) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectComponent).release()), NUK_OK);
  ASSERT_EQ(Dump(store.get()), NUK_OK);
  // The frame is written even when no object qualifies, so the result is still a dump that loads.
  EXPECT_EQ(Testing::ReadFile(kDumpPath), "[\"PRAX Database Dump v1.0\"]");
  const StorePtr loaded = NewStore();
  EXPECT_EQ(Pxdb_LoadFromFile(loaded.get(), kDumpPath), NUK_OK);
  EXPECT_EQ(Pxdb_CountEntries(loaded.get()), 0U);
}

TEST(PxdbDump, OnlyTheExactHeaderStringIsADump) {
  const StorePtr store = NewStore();
  // The first variant has the right length and fails on its bytes. The next two are one character
  // too long and one too short, so they fail on length alone.
  for (const char* header : {"PRAX Database Dump v1.1", "PRAX Database Dump v1.0 ", "PRAX Database Dump v1.",
                             "prax database dump v1.0", ""}) {
    Testing::LogCapture log;
    const std::vector<uint8_t> bytes = Encode(List({Str(header)}));
    EXPECT_EQ(Pxdb_Load(store.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), NUK_BAD_PARAM)
        << header;
    EXPECT_TRUE(log.Contains("praxDB: database load failed: Not a valid praxDB dump.")) << header;
  }
  // These fail before any header text is compared: a list that starts with a number, a bare string
  // with no list round it, and a list with nothing in it.
  for (const Expr& notADump : {List({U32(1)}), Str(kPxdbDumpHeader), List()}) {
    const std::vector<uint8_t> bytes = Encode(notADump);
    EXPECT_EQ(Pxdb_Load(store.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), NUK_BAD_PARAM);
  }
  EXPECT_EQ(Pxdb_Load(store.get(), "", 0), NUK_BAD_PARAM);
  Testing::LogCapture log;
  const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Here the tokenizer itself gives up on the first token, and its own status is passed on. The
  // test therefore asks only that it is not NUK_OK.
  EXPECT_NE(Pxdb_Load(store.get(), garbage, sizeof garbage), NUK_OK);
  EXPECT_TRUE(log.Contains("praxDB: database load failed. Error retrieving first token: "));
}

// A dump with `objects` marshalled objects and then `tail` inside its list.
std::vector<uint8_t> DumpWith(const std::vector<const PxdbObject*>& objects,
                              const std::vector<uint8_t>& tail) {
  // Room for 1 MiB to build in, cut down to the finished length once the builder reports it.
  std::vector<uint8_t> bytes(1 << 20);
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, bytes.data(), static_cast<uint32_t>(bytes.size()));
  XeraExprBuilder_OpenList(&builder);
  XeraExprBuilder_AddString(&builder, kPxdbDumpHeader, sizeof kPxdbDumpHeader - 1);
  for (const PxdbObject* object : objects) {
    Pxdb_MshPxdbObject(&builder, object);
  }
  XeraExprBuilder_CloseList(&builder);
  uint32_t length = 0;
  XeraExprBuilder_Finalize(&builder, &length);
  bytes.resize(length);
  if (!tail.empty()) {
    // The tail goes inside the list: its length in the list's header grows by the tail's.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  }
  return bytes;
}

// Loading is not all or nothing: each object is added as soon as it is parsed, and a later syntax
// error does not take it out again.
TEST(PxdbDump, TheObjectsBeforeAMalformedOneStay) {
  ObjectMaker maker(Testing::Seed());
  const ObjectPtr first = maker.Make(PxdbObjectNode);
  const ObjectPtr second = maker.Make(PxdbObjectDisk);
  std::vector<uint8_t> good = DumpWith({first.get(), second.get()}, {});
  const std::vector<uint8_t> secondForm = Marshal(second.get());
  // Break the second object's type name in place: "PxdbObjectDisk" becomes "PxdbObjectDisc".
  const std::string name = "PxdbObjectDisk";
  // The second object is the last in the list, so a search that starts its own length before the
  // end passes over the first one.
  auto at = std::search(good.begin() + static_cast<ptrdiff_t>(good.size() - secondForm.size()), good.end(),
                        name.begin(), name.end());
  ASSERT_NE(at, good.end());
  // Index 13 is the final letter of the name. Replacing one byte by another keeps every length in
  // the encoding right, so only the type name is wrong.
  at[13] = 'c';
  const StorePtr store = NewStore();
  Testing::LogCapture log;
  EXPECT_EQ(Pxdb_Load(store.get(), good.data(), static_cast<uint32_t>(good.size())), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("praxDB: database load failed: Syntax error."));
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 1U);
  const PxdbObject* kept = nullptr;
  const std::shared_lock reading(Pxdb_Lock(store.get()));
  // The one entry counted above has to be the object that came before the broken one.
  EXPECT_EQ(Pxdb_RetrieveEntryReadOnly(store.get(), &first->header.uuid, &kept), NUK_OK);
}

TEST(PxdbDump, AnythingAfterTheListIsRefusedOnceTheObjectsAreIn) {
  ObjectMaker maker(Testing::Seed());
  const ObjectPtr node = maker.Make(PxdbObjectNode);
  std::vector<uint8_t> bytes = DumpWith({node.get()}, {});
  // A complete value of its own, placed behind the closed list. The list still parses in full, and
  // the load fails on finding a token where the end should be.
  const std::vector<uint8_t> extra = Encode(U32(7));
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  const StorePtr store = NewStore();
  EXPECT_EQ(Pxdb_Load(store.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), NUK_BAD_PARAM);
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 1U);
}

// Each block has its own log capture, so a count of 1 covers just the one call made in it.
TEST(PxdbDump, FileFailuresAreReportedOnceWithTheFileLayersWords) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectNode).release()), NUK_OK);
  {
    Testing::LogCapture log;
    EXPECT_EQ(Dump(store.get(), "/scratch/absent/folder/pxdb.dump"), NUK_IO_ERROR);
    EXPECT_EQ(log.Count("praxDB: Failed to dump prax database to file /scratch/absent/folder/pxdb.dump: "
                        "Cannot open/create destination file. "),
              1U);
  }
  {
    Testing::LogCapture log;
    // Makes FileIO_Write report a full disk. The text for that result must appear in the same log
    // line as the dump's own message.
    Platform::Faults::Fail("pendra.FileIO_Write", 1, static_cast<uint32_t>(FileIOResult::kNoSpace));
    EXPECT_EQ(Dump(store.get()), NUK_IO_ERROR);
    EXPECT_EQ(log.Count("Cannot write to destination file. " +
                        std::string(FileIO_ErrorEnglish(FileIOResult::kNoSpace))),
              1U);
    // Clears the injected failure so that it cannot reach later file operations.
    Platform::Faults::Reset();
  }
  {
    Testing::LogCapture log;
    EXPECT_EQ(Pxdb_LoadFromFile(store.get(), "/scratch/none.dump"), NUK_IO_ERROR);
    EXPECT_EQ(
        log.Count("praxDB: Failed to read prax database from file /scratch/none.dump: Cannot open file. "),
        1U);
  }
  {
    // The list is never closed, so the conversion from text fails and Pxdb_Load is not reached.
    Testing::WriteFile(kDumpPath, "[\"PRAX Database Dump v1.0\", ");
    Testing::LogCapture log;
    EXPECT_EQ(Pxdb_LoadFromFile(store.get(), kDumpPath), NUK_BAD_PARAM);
    EXPECT_EQ(log.Count("Cannot load prax database from file"), 1U);
  }
  {
    // This text converts without error. The load then refuses it, because 5 neither opens an
    // object nor ends the list.
    Testing::WriteFile(kDumpPath, "[\"PRAX Database Dump v1.0\", 5]");
    Testing::LogCapture log;
    EXPECT_EQ(Pxdb_LoadFromFile(store.get(), kDumpPath), NUK_BAD_PARAM);
    EXPECT_EQ(log.Count("Cannot extract database entries."), 1U);
  }
}

// Its form would lack the tree, and a load would stop there and drop every object after it.
TEST(PxdbDump, ACompositeWithoutItsTreeIsNotDumped) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ObjectPtr composite = maker.Make(PxdbObjectComposite);
  Pxdb_FreeTree(composite->info.composite->config);
  // The tree has just been freed. The pointer is cleared so that neither the dump nor the object's
  // own release touches it again.
  composite->info.composite->config = nullptr;
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectNode).release()), NUK_OK);
  ASSERT_EQ(Pxdb_AddEntry(store.get(), composite.release()), NUK_OK);
  Testing::WriteFile(kDumpPath, "kept");
  Testing::LogCapture log;
  EXPECT_EQ(Dump(store.get()), NUK_BAD_PARAM);
  EXPECT_TRUE(log.Contains("praxDB_structs: Error adding expression at MshComposite "));
  EXPECT_EQ(log.Count("Cannot linearize database."), 1U);
  // The forms are built in memory before the file is opened, and opening is what would have
  // emptied it.
  EXPECT_EQ(Testing::ReadFile(kDumpPath), "kept");
}

TEST(PxdbDump, AStoreBeyondTheLimitIsNotDumpedAndTheFileIsNotTouched) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed(), 6);
  // Grows the store by 200 composites at a time until a dump fails. The probe goes to another
  // path, and the checks below confirm that size was the reason.
  while (Dump(store.get(), "/scratch/probe.dump") == NUK_OK) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectComposite).release()), NUK_OK);
    }
  }
  Testing::WriteFile(kDumpPath, "kept");
  Testing::LogCapture log;
  EXPECT_EQ(Dump(store.get()), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(log.Count("Cannot linearize database."), 1U);
  EXPECT_EQ(Testing::ReadFile(kDumpPath), "kept");
}

}  // namespace
