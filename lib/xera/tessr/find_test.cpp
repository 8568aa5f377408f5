// Finds and scans against a sorted-vector model of the directory.

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "tessr_fixture.h"
#include "xera_expr_marshal.h"

namespace TessrTesting {
namespace {

using Key = std::tuple<XeraUuid, uint8_t, XeraUuid>;  // owner, type, UUID

bool Has(uint8_t flags, uint8_t flag) { return (flags & flag) != 0; }

// The sixteen bytes compare as two native 64-bit words, the first word deciding before the second.
// On a little-endian machine that is not byte order: byte 7 outweighs byte 0. A memcmp here would
// sort the model into another order than the one the scans are held to.
bool UuidBefore(const XeraUuid& a, const XeraUuid& b) {
  uint64_t wa[2], wb[2];
  std::memcpy(wa, a.bytes, 16);
  std::memcpy(wb, b.bytes, 16);
  return std::tie(wa[0], wa[1]) < std::tie(wb[0], wb[1]);
}

// The index order: (owner), type, UUID, revision descending.
bool IndexBefore(const TESSREntryHeader& a, const TESSREntryHeader& b, bool byOwner) {
  // The owner ranks first only when the query names one. Otherwise entries of different owners
  // interleave by type and UUID.
  if (byOwner && a.owner != b.owner) {
    return UuidBefore(a.owner, b.owner);
  }
  // Bit 7 takes no part in the order, so an entry with that bit set sorts among those of the same
  // type without it.
  if ((a.type & 0x7F) != (b.type & 0x7F)) {
    return (a.type & 0x7F) < (b.type & 0x7F);
  }
  if (a.uuid != b.uuid) {
    return UuidBefore(a.uuid, b.uuid);
  }
  return a.revision > b.revision;
}

// What a find followed by finds with the next flag must visit, by the meaning of the flags alone.
std::vector<TESSREntryHeader> Expected(std::vector<TESSREntryHeader> entries, const TESSRQuery& query) {
  const uint8_t flags = query.flags;
  const bool byOwner = !Has(flags, kTessrQueryAnyOwner);
  // Each field must equal the query's unless its flag lifts the test. Either of two flags lifts
  // the one on the revision.
  std::erase_if(entries, [&](const TESSREntryHeader& entry) {
    return (byOwner && entry.owner != query.owner) ||
           (!Has(flags, kTessrQueryAnyType) && (entry.type & 0x7F) != query.type) ||
           (!Has(flags, kTessrQueryAnyUuid) && entry.uuid != query.uuid) ||
           (!Has(flags, kTessrQueryAnyRevision | kTessrQueryLatestFirst) && entry.revision != query.revision);
  });
  std::sort(entries.begin(), entries.end(),
            [byOwner](const auto& a, const auto& b) { return IndexBefore(a, b, byOwner); });
  // Any revision alone takes each UUID's newest.
  if (Has(flags, kTessrQueryAnyRevision) && !Has(flags, kTessrQueryLatestFirst)) {
    // The owner is left out on purpose. With a named owner the filter above has left only that
    // one, and with any owner the newest revision among all owners wins. Since the sort puts
    // higher revisions first, unique keeps the newest of each run: 12 and 11 of one UUID leave 12.
    auto same = [](const TESSREntryHeader& a, const TESSREntryHeader& b) {
      return a.type == b.type && a.uuid == b.uuid;
    };
    entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
  }
  // With none of the scan flags set, a find yields at most one entry, and the first in index order
  // is the one kept.
  const bool exact = (flags & kTessrQueryScanFlags) == 0;
  if (exact && entries.size() > 1) {
    entries.resize(1);
  }
  return entries;
}

// Takes the query by value because the finds keep the scan's position in it, so the caller's copy
// stays as it was. Any status other than NUK_OK ends the walk.
std::vector<TESSREntryHeader> Visit(TESSRQuery query) {
  std::vector<TESSREntryHeader> found;
  TESSREntryHeader header;
  for (NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header); status == NUK_OK;
       status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header)) {
    found.push_back(header);
    // Ends a scan that never advances. No test here stores more than 150 entries, so the limit
    // cannot cut a correct walk short.
    if (found.size() > 1000) {
      break;
    }
  }
  return found;
}

// Turns a list into one string, so that a comparison covers order as well as content and a failure
// prints both sequences in full. The first 30 characters of each UUID's text are dropped to keep
// it short.
std::string Describe(const std::vector<TESSREntryHeader>& entries) {
  std::string text;
  for (const TESSREntryHeader& entry : entries) {
    text += entry.owner.ToString().substr(30) + "/" + std::to_string(entry.type) + "/" +
            entry.uuid.ToString().substr(30) + "@" + std::to_string(entry.revision) + " ";
  }
  return text;
}

class FindTest : public DirectoryTest {};

TEST_F(FindTest, ScansAgreeWithASortedModelForEverySetOfQueryFlags) {
  // Entries and queries all come from this one generator, so the same seed repeats the same run.
  // Adding or removing a draw changes everything drawn after it.
  std::mt19937_64 random(Testing::Seed());
  const XeraUuid owners[] = {Self(), Testing::Uuid(7), Testing::Uuid(9)};
  const uint8_t types[] = {1, 4, 14, 46, 47};
  std::vector<TESSREntryHeader> entries;
  std::set<Key> keys;
  // Two owners must not share type, UUID and revision. When the owner is not compared, such
  // entries tie, std::sort may leave them either way round, and the expected sequence would be
  // undefined.
  std::set<std::tuple<uint8_t, XeraUuid, uint64_t>> revisions;
  while (entries.size() < 150) {
    const XeraUuid owner = owners[random() % 3];
    const uint8_t type = types[random() % 5];
    const XeraUuid uuid = Testing::Uuid(1 + random() % 12);
    const uint64_t revision = 1 + random() % 8;
    if (!keys.insert({owner, type, uuid}).second || !revisions.insert({type, uuid, revision}).second) {
      continue;
    }
    entries.push_back(Header(owner, type, uuid, revision));
    Put(entries.back());
  }
  Open();

  // The 32 values cover every combination of the five low bits.
  for (uint8_t flags = 0; flags < 32; ++flags) {
    size_t visited = 0;
    for (int round = 0; round < 12; ++round) {
      // Half of the queries name an entry that exists, so that exact ones match too.
      TESSRQuery query = Query(owners[random() % 3], types[random() % 5], Testing::Uuid(1 + random() % 12),
                               flags, 1 + random() % 8);
      if (random() % 2 == 0) {
        const TESSREntryHeader& entry = entries[random() % entries.size()];
        query = Query(entry.owner, entry.type, entry.uuid, flags, entry.revision);
      }
      const std::vector<TESSREntryHeader> expected = Expected(entries, query);
      visited += expected.size();
      ASSERT_EQ(Describe(Visit(query)), Describe(expected))
          << "flags 0x" << std::hex << int{flags} << " query "
          << Describe({Header(query.owner, query.type, query.uuid, query.revision)});
    }
    // Random queries that never match would prove nothing.
    EXPECT_GT(visited, 0u) << "flags 0x" << std::hex << int{flags};
  }
}

TEST_F(FindTest, WalksMembershipsByUuidThenNewestRevisionFirst) {
  // The revision encodes both loop variables: UUID 3 of owner 2 gets 32. The UUIDs go in as 3, 1,
  // 2, so a walk in insertion order would fail the test.
  for (uint64_t uuid : {3, 1, 2}) {
    for (uint64_t owner : {1, 2}) {
      Put(Header(Testing::Uuid(100 + owner), 14, Testing::Uuid(uuid), uuid * 10 + owner));
    }
  }
  Open();
  std::vector<uint64_t> revisions;
  for (const TESSREntryHeader& entry : Visit(Query({}, 14, {}, 0x07))) {
    revisions.push_back(entry.revision);
  }
  // Within a UUID the second owner holds the higher revision, so 12 comes before 11 although it
  // was stored later.
  EXPECT_EQ(revisions, (std::vector<uint64_t>{12, 11, 22, 21, 32, 31}));
}

TEST_F(FindTest, LocalNodeUuidStandsForThisNode) {
  Put(Header(Self(), 4, Testing::Uuid(1), 5));
  Put(Header(Self(), 4, Testing::Uuid(2), 6));
  Put(Header(Testing::Uuid(50), 4, Testing::Uuid(3), 7));
  Open();
  // The entries were stored under the node's real UUID, and the query names the placeholder
  // instead. The entry of node 50 must stay out.
  const std::vector<TESSREntryHeader> mine = Visit(Query(kTessrLocalNodeUuid, 4, {}, 0x0A));
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].uuid, Testing::Uuid(1));
  EXPECT_EQ(mine[1].uuid, Testing::Uuid(2));

  XeraUuid self;
  ASSERT_EQ(TESSR_GetSelfUUID(&self), NUK_OK);
  EXPECT_EQ(self, Self());
}

TEST_F(FindTest, SkipsHiddenEntriesUnlessAsked) {
  TESSREntryHeader hidden = Header(Self(), 4 | kTessrEntryStateFlag, Testing::Uuid(1), 5);
  hidden.state = kTessrHiddenState;
  Put(hidden);
  TESSREntryHeader shown = Header(Self(), 4 | kTessrEntryStateFlag, Testing::Uuid(2), 6);
  // One below the hidden value is still visible, which pins the boundary and shows that the state
  // flag alone hides nothing.
  shown.state = kTessrHiddenState - 1;
  Put(shown);
  Open();

  TESSRQuery scan = Query(Self(), 4, {}, 0x0A);
  TESSREntryHeader header;
  ASSERT_EQ(TESSR_FindEntry(&scan, 0, &header, sizeof header), NUK_OK);
  EXPECT_EQ(header.uuid, Testing::Uuid(2));
  // Built afresh because the find before may have moved the query on to UUID 2, behind the hidden
  // entry that this one must reach.
  scan = Query(Self(), 4, {}, 0x0A);
  ASSERT_EQ(TESSR_FindEntry(&scan, kTessrFindIncludeHidden, &header, sizeof header), NUK_OK);
  EXPECT_EQ(header.uuid, Testing::Uuid(1));

  // Naming every field of a hidden entry does not reveal it either.
  TESSRQuery exact = Query(Self(), 4, Testing::Uuid(1), 0, 5);
  EXPECT_EQ(TESSR_FindEntry(&exact, 0, &header, sizeof header), NUK_NOT_FOUND);
}

TEST_F(FindTest, RemoteFindSeesOnlyOtherNodesEntries) {
  Put(Header(Self(), 4, Testing::Uuid(1), 5));
  Put(Header(Testing::Uuid(50), 4, Testing::Uuid(2), 6));
  Open();
  TESSRQuery query = Query({}, 4, {}, kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision);
  TESSREntryHeader header;
  // This node's own entry matches the query and has the lower number, yet the find must pass over
  // it. The next find then shows that nothing else was left.
  ASSERT_EQ(TESSR_FindEntryRF(&query, 0, &header, sizeof header), NUK_OK);
  EXPECT_EQ(header.uuid, Testing::Uuid(2));
  EXPECT_EQ(TESSR_FindEntryRF(&query, kTessrFindNext, &header, sizeof header), NUK_NOT_FOUND);
}

TEST_F(FindTest, RefusesBadArgumentsAndWorksOnlyWhileOpenAndMapped) {
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 1);
  TESSREntryHeader header;
  // One byte less than the 64-byte entry header, the smallest shortfall a find must refuse.
  uint8_t small[63];
  // Before the directory is open, a valid call reports the missing initialisation but a short
  // buffer still gives NUK_BAD_PARAM: the arguments are checked first.
  EXPECT_EQ(TESSR_FindEntry(&query, 0, &header, sizeof header), NUK_NOT_INITIALIZED);
  EXPECT_EQ(TESSR_FindEntry(&query, 0, small, sizeof small), NUK_BAD_PARAM);
  Open();
  EXPECT_EQ(TESSR_FindEntry(&query, 4, &header, sizeof header), NUK_BAD_PARAM);
  EXPECT_EQ(TESSR_FindEntry(nullptr, 0, &header, sizeof header), NUK_BAD_PARAM);
  // A refused find leaves the caller's scan where it stood.
  TESSRQuery scan = Query(Self(), 4, Testing::Uuid(1), 0x0A, 1);
  const TESSRQuery before = scan;
  EXPECT_EQ(TESSR_FindEntry(&scan, 0, small, sizeof small), NUK_BAD_PARAM);
  EXPECT_EQ(std::memcmp(&scan, &before, sizeof scan), 0);
  // A null buffer of length zero is allowed and asks only for the status. The waits below use the
  // same call as a probe.
  EXPECT_EQ(TESSR_FindEntry(&query, 0, nullptr, 0), NUK_NOT_FOUND);

  // The library may learn of the change only after the control call has returned, so both
  // directions are polled for rather than checked once.
  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  ASSERT_TRUE(
      Testing::Eventually([&] { return TESSR_FindEntry(&query, 0, nullptr, 0) == NUK_SHUTTING_DOWN; }));
  ASSERT_EQ(Control().Activate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_FindEntry(&query, 0, nullptr, 0) == NUK_NOT_FOUND; }));
}

TEST_F(FindTest, CopiesAsMuchOfTheValueAsFits) {
  const std::vector<uint8_t> value = CheckedValue(1, 40);
  Put(Header(Self(), 4, Testing::Uuid(1), 5), value);
  Open();
  Entry entry;
  TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 5);
  ASSERT_EQ(TESSR_FindEntry(&query, 0, &entry, sizeof entry), NUK_OK);
  // The header reports the whole length of the value.
  EXPECT_EQ(entry.header.valueLength, value.size());
  EXPECT_TRUE(IsIntact(entry.value, entry.header.valueLength));

  // Short buffers get the header and the first part, for both lookups.
  for (uint8_t flags : {uint8_t{0}, uint8_t{0x08}}) {
    // Zeroed so that the byte after the sixteen requested ones shows whether the find wrote past
    // the length it was given.
    Entry part{};
    query = Query(Self(), 4, Testing::Uuid(1), flags, 5);
    ASSERT_EQ(TESSR_FindEntry(&query, 0, &part, sizeof(TESSREntryHeader) + 16), NUK_OK);
    EXPECT_EQ(std::memcmp(part.value, value.data(), 16), 0);
    EXPECT_EQ(part.value[16], 0);
  }
}

// Context for CountEntry. The second call returns stopAt, so the default NUK_OK lets the walk run
// to its end.
struct Counted {
  int calls = 0;
  NUK_ReturnStatus stopAt = NUK_OK;
};

NUK_ReturnStatus CountEntry(void* context, void* /*entry*/, uint32_t length, uint32_t /*reserved*/) {
  auto* counted = static_cast<Counted*>(context);
  // These entries are put without a value, so the callback gets no more than a header.
  EXPECT_EQ(length, sizeof(TESSREntryHeader));
  return ++counted->calls == 2 ? counted->stopAt : NUK_OK;
}

TEST_F(FindTest, ForEachVisitsEveryMatchAndStopsWhenTheCallbackSays) {
  Open();
  TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  Counted none;
  // A walk without matches succeeds with no calls; it does not report NUK_NOT_FOUND.
  EXPECT_EQ(TESSR_ForEachEntry(&query, CountEntry, &none, 0, nullptr, 0), NUK_OK);
  EXPECT_EQ(none.calls, 0);
  // The reserved argument must be zero.
  EXPECT_EQ(TESSR_ForEachEntry(&query, CountEntry, &none, 1, nullptr, 0), NUK_BAD_PARAM);

  for (uint64_t uuid = 1; uuid <= 3; ++uuid) {
    Put(Header(Self(), 4, Testing::Uuid(uuid), uuid));
  }
  Counted all;
  query = Query(Self(), 4, {}, 0x0A);
  EXPECT_EQ(TESSR_ForEachEntry(&query, CountEntry, &all, 0, nullptr, 0), NUK_OK);
  EXPECT_EQ(all.calls, 3);
  // Of three matches the callback refuses the second. Its status comes back to the caller
  // unchanged and the third is never visited.
  Counted stopped{0, NUK_BUSY};
  query = Query(Self(), 4, {}, 0x0A);
  EXPECT_EQ(TESSR_ForEachEntry(&query, CountEntry, &stopped, 0, nullptr, 0), NUK_BUSY);
  EXPECT_EQ(stopped.calls, 2);
}

// Records the size of every allocation.
struct CountingAllocator {
  static void* Allocate(void* context, size_t size) {
    auto* self = static_cast<CountingAllocator*>(context);
    self->sizes.push_back(size);
    // Plain malloc, so the test may release the entries it receives with std::free.
    return std::malloc(size);
  }
  static void Free(void* /*context*/, void* memory) { std::free(memory); }
  std::vector<size_t> sizes;
};

TEST_F(FindTest, FetchesWholeEntriesAndAllocatesAgainWhenTheValueGrew) {
  const std::vector<uint8_t> value = CheckedValue(2, 100);
  Put(Header(Self(), 4, Testing::Uuid(1), 5), value);
  Open();
  CountingAllocator counting;
  const XeraExprAllocator allocator{CountingAllocator::Allocate, nullptr, CountingAllocator::Free, &counting};

  // The caller's header still shows the value it had before it grew.
  TESSREntryHeader stale = Header(Self(), 4, Testing::Uuid(1), 5);
  stale.valueLength = 8;
  TESSREntryHeader* entry = nullptr;
  ASSERT_EQ(TESSR_FindFullEntryByHeader(&stale, 0, &allocator, 1, &entry), NUK_OK);
  // The first buffer trusts the stale header: 64 + 8 = 72 bytes. The value turns out longer, so a
  // second one is allocated for its real length.
  EXPECT_EQ(counting.sizes, (std::vector<size_t>{72, 64 + value.size()}));
  EXPECT_EQ(entry->valueLength, value.size());
  // The value starts directly behind the header, in the same allocation.
  EXPECT_TRUE(IsIntact(reinterpret_cast<uint8_t*>(entry + 1), entry->valueLength));
  std::free(entry);

  Put(Header(Self(), 4, Testing::Uuid(3), 6), CheckedValue(3, 50));
  TESSRQuery query = Query(Self(), 4, {}, 0x0A);
  // Both passes share one query: the first starts the scan at UUID 1 and the second goes on to
  // UUID 3. Rebuilding it inside the loop would lose the position.
  for (uint32_t flags : {0u, kTessrFindNext}) {
    ASSERT_EQ(TESSR_FindFullEntryByQuery(&query, flags, &exprDefaultAlloc, &entry), NUK_OK) << flags;
    EXPECT_EQ(entry->uuid, Testing::Uuid(flags == 0 ? 1 : 3));
    EXPECT_TRUE(IsIntact(reinterpret_cast<uint8_t*>(entry + 1), entry->valueLength));
    std::free(entry);
  }
  EXPECT_EQ(TESSR_FindFullEntryByQuery(&query, kTessrFindNext, &exprDefaultAlloc, &entry), NUK_NOT_FOUND);

  // A header names a single entry, so there is no next one to ask for and the flag is refused.
  EXPECT_EQ(TESSR_FindFullEntryByHeader(&stale, kTessrFindNext, &allocator, 1, &entry), NUK_BAD_PARAM);
  stale.uuid = Testing::Uuid(2);
  EXPECT_EQ(TESSR_FindFullEntryByHeader(&stale, 0, &allocator, 1, &entry), NUK_NOT_FOUND);
}

}  // namespace
}  // namespace TessrTesting
