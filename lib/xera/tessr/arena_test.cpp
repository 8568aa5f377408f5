// The arena reader on a copy of a real arena, with bytes of it changed.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "arena.h"
#include "arena_reader.h"
#include "context.h"
#include "tessr_fixture.h"

namespace TessrTesting {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kArenaSize = 64 * 1024;

SimTessr::EngineOptions SmallArena() {
  SimTessr::EngineOptions options;
  options.arenaSize = kArenaSize;
  options.blockSize = 128;
  return options;
}

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

class ArenaTest : public DirectoryTest {
 protected:
  ArenaTest() : DirectoryTest(SmallArena()) {}

  void SetUp() override {
    Put(Header(Self(), 4, Testing::Uuid(1), 5), CheckedValue(1, 60));
    Snapshot();
  }

  // Takes a copy of the arena as it now is.
  void Snapshot() {
    TESSRContext* context = nullptr;
    uint32_t handle;
    ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 1, nullptr, &handle, &context), NUK_OK);
    std::memcpy(bytes_.get(), context->arena.base, kArenaSize);
    TESSRMI_Deinitialize(context, handle);
  }

  TESSRArenaSuperblock& Superblock() { return *reinterpret_cast<TESSRArenaSuperblock*>(bytes_.get()); }
  NUK_ReturnStatus Attach() { return TessrArena_Attach(&arena_, bytes_.get(), kArenaSize); }
  NUK_ReturnStatus Lookup(Entry* entry) {
    TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), 0, 5);
    return TessrArena_Lookup(&arena_, TessrArenaSide::kLocal, &query, entry, sizeof *entry);
  }

  std::unique_ptr<uint8_t, FreeDeleter> bytes_{static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaSize))};
  TessrArena arena_;
};

TEST_F(ArenaTest, AttachRefusesABrokenSuperblock) {
  struct Case {
    const char* name;
    void (*breakIt)(TESSRArenaSuperblock&);
    const char* warning;
  };
  const Case cases[] = {
      {"magic", [](TESSRArenaSuperblock& s) { s.magic[0] = 'x'; },
       "Arena superblock had bad magic (expected 0x"},
      {"size 95", [](TESSRArenaSuperblock& s) { s.size = 95; }, "Arena superblock had bogus size (95)"},
      {"size past the mapping", [](TESSRArenaSuperblock& s) { s.size = kArenaSize + 1; }, "bogus size"},
      {"block size 0", [](TESSRArenaSuperblock& s) { s.blockSize = 0; }, "bogus block size (0)"},
      {"root below 96", [](TESSRArenaSuperblock& s) { s.typeUuidRoot = 64; },
       "Arena's type/UUID index root is invalid (offset 64)"},
      {"root past the end", [](TESSRArenaSuperblock& s) { s.remoteOwnerRoot = kArenaSize - 31; },
       "Arena's owner index root is invalid (offset 65505)"},
  };
  std::unique_ptr<uint8_t, FreeDeleter> good(static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaSize)));
  std::memcpy(good.get(), bytes_.get(), kArenaSize);
  for (const Case& c : cases) {
    std::memcpy(bytes_.get(), good.get(), kArenaSize);
    c.breakIt(Superblock());
    Testing::LogCapture log;
    EXPECT_EQ(Attach(), NUK_FAILURE) << c.name;
    EXPECT_TRUE(log.Contains(c.warning)) << c.name;
    EXPECT_FALSE(arena_.IsAttached()) << c.name;
  }
  std::memcpy(bytes_.get(), good.get(), kArenaSize);
  ASSERT_EQ(Attach(), NUK_OK);
  Entry entry;
  EXPECT_EQ(Lookup(&entry), NUK_OK);
  EXPECT_TRUE(IsIntact(entry.value, entry.header.valueLength));
  // A superblock that goes bad after the attach.
  Superblock().magic[0] = 'x';
  EXPECT_EQ(Lookup(&entry), NUK_FAILURE);
}

TEST_F(ArenaTest, AttachTakesAnyNonZeroBlockSizeAndAnyAddress) {
  // No block of the heap passes its checks then, so nothing is found.
  const uint64_t blockSize = Superblock().blockSize;
  Superblock().blockSize = 2 * kArenaSize;
  ASSERT_EQ(Attach(), NUK_OK);
  Entry entry;
  EXPECT_EQ(Lookup(&entry), NUK_NOT_FOUND);
  Superblock().blockSize = blockSize;

  // Off the 32-byte grid the records are not where the kernel's rule puts them, but every read stays
  // within the arena.
  std::unique_ptr<uint8_t, FreeDeleter> room(
      static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaSize + 4096)));
  uint8_t* shifted = room.get() + 16;
  std::memcpy(shifted, bytes_.get(), kArenaSize);
  ASSERT_EQ(TessrArena_Attach(&arena_, shifted, kArenaSize), NUK_OK);
  for (uint8_t flags : {uint8_t{0}, uint8_t{0x1F}}) {
    TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), flags, 5);
    const NUK_ReturnStatus status =
        TessrArena_Lookup(&arena_, TessrArenaSide::kLocal, &query, &entry, sizeof entry);
    EXPECT_TRUE(status == NUK_OK || status == NUK_NOT_FOUND) << status;
  }
}

TEST_F(ArenaTest, ALookupWaitsWhileTheGenerationIsEven) {
  ASSERT_EQ(Attach(), NUK_OK);
  auto* generation = &Superblock().generation;
  __atomic_store_n(generation, *generation + 1, __ATOMIC_RELEASE);
  Entry entry;
  auto lookup = std::async(std::launch::async, [&] { return Lookup(&entry); });
  EXPECT_EQ(lookup.wait_for(50ms), std::future_status::timeout);
  __atomic_store_n(generation, *generation + 1, __ATOMIC_RELEASE);
  EXPECT_EQ(lookup.get(), NUK_OK);
}

// The entry's value, as the kernel rewrites it in place: written through the chain of its record.
void WriteValue(uint8_t* arena, uint64_t blockSize, uint64_t record, const std::vector<uint8_t>& value) {
  size_t written = 0;
  uint64_t block = record;
  uint64_t data = record + kTessrEntryValueOffset;
  while (written < value.size()) {
    const uint64_t end = block + blockSize;
    for (; data < end && written < value.size(); ++data, ++written) {
      __atomic_store_n(arena + data, value[written], __ATOMIC_RELAXED);
    }
    block = reinterpret_cast<const TESSRArenaBlockHeader*>(arena + block)->next;
    data = block + sizeof(TESSRArenaBlockHeader);
  }
}

// A second mapping of the same memory stands for the kernel's, as a real directory writes through its
// own; both lookups must repeat every read that a rewrite overlapped.
TEST_F(ArenaTest, LookupsNeverReturnAValueThatTheKernelIsHalfwayThrough) {
  const int memory = memfd_create("tessr-arena-test", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(pwrite(memory, bytes_.get(), kArenaSize, 0), static_cast<ssize_t>(kArenaSize));
  auto* kernel =
      static_cast<uint8_t*>(mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
  auto* mapped = static_cast<uint8_t*>(mmap(nullptr, kArenaSize, PROT_READ, MAP_SHARED, memory, 0));
  close(memory);
  ASSERT_NE(kernel, MAP_FAILED);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(TessrArena_Attach(&arena_, mapped, kArenaSize), NUK_OK);
  TessrArenaReader::TreeWalk walk(arena_, arena_.trees[static_cast<uint32_t>(TESSRArenaIndex::kOwner)]);
  const uint32_t node = walk.Find(TessrArenaReader::SearchKey::Of(Query(Self(), 4, Testing::Uuid(1), 0, 5)));
  ASSERT_NE(node, kTessrNodeNone);
  const uint64_t record = walk.HeaderOffset(node) - kTessrEntryHeaderOffset;

  // The kernel rewrites the value again and again. It stays consistent between two rewrites for about as
  // long as a lookup takes, whatever the build's speed: longer while no lookup ends, shorter once one
  // does. So lookups both finish and meet rewrites.
  std::atomic<bool> done = false;
  std::atomic<uint64_t> lookups = 0;
  std::thread writer([&] {
    const std::vector<uint8_t> values[] = {CheckedValue(1, 60), CheckedValue(2, 60)};
    auto* generation = reinterpret_cast<uint32_t*>(kernel + offsetof(TESSRArenaSuperblock, generation));
    uint64_t pause = 1;
    for (uint64_t round = 0; !done; ++round) {
      const uint64_t before = lookups;
      __atomic_fetch_add(generation, 1, __ATOMIC_ACQ_REL);
      WriteValue(kernel, arena_.blockSize, record, values[round % 2]);
      __atomic_fetch_add(generation, 1, __ATOMIC_RELEASE);
      for (uint64_t spin = 0; spin < pause; ++spin) {
        __builtin_ia32_pause();
      }
      pause = lookups == before ? std::min<uint64_t>(pause * 2, 1 << 20) : std::max<uint64_t>(pause / 2, 1);
    }
  });
  int torn = 0;
  for (int read = 0; read < 100000; ++read) {
    Entry entry;
    TESSRQuery query = Query(Self(), 4, Testing::Uuid(1), read % 2 == 0 ? 0 : kTessrQueryAnyRevision, 5);
    EXPECT_EQ(TessrArena_Lookup(&arena_, TessrArenaSide::kLocal, &query, &entry, sizeof entry), NUK_OK);
    torn += IsIntact(entry.value, entry.header.valueLength) ? 0 : 1;
    lookups++;
  }
  done = true;
  writer.join();
  EXPECT_EQ(torn, 0);
  TessrArena_Release(&arena_);
  munmap(kernel, kArenaSize);
  munmap(mapped, kArenaSize);
}

TEST_F(ArenaTest, ABrokenChainOrCycleEndsTheLookupAsNotFound) {
  ASSERT_EQ(Attach(), NUK_OK);
  // The entry's record: the block that holds the header that the lookup copies.
  Entry entry;
  ASSERT_EQ(Lookup(&entry), NUK_OK);
  const TessrTree& tree = arena_.trees[static_cast<uint32_t>(TESSRArenaIndex::kOwner)];
  TessrArenaReader::TreeWalk walk(arena_, tree);
  const uint32_t node = walk.Find(TessrArenaReader::SearchKey::Of(Query(Self(), 4, Testing::Uuid(1), 0, 5)));
  ASSERT_NE(node, kTessrNodeNone);
  auto* block = reinterpret_cast<TESSRArenaBlockHeader*>(bytes_.get() + walk.HeaderOffset(node) -
                                                         kTessrEntryHeaderOffset);

  const uint32_t next = block->next;
  block->next = kArenaSize + 4096;  // outside the heap
  EXPECT_EQ(Lookup(&entry), NUK_NOT_FOUND);
  block->next = next;

  // A tree whose root points at itself.
  auto* anchor =
      reinterpret_cast<TESSRArenaNode*>(bytes_.get() + uint64_t{tree.anchor} * kTessrNodeIndexScale);
  auto* root =
      reinterpret_cast<TESSRArenaNode*>(bytes_.get() + uint64_t{anchor->left & kTessrNodeIndexMask} * 8);
  const TESSRArenaNode saved = *root;
  root->left = (root->left & ~kTessrNodeIndexMask) | (anchor->left & kTessrNodeIndexMask);
  root->right = (root->right & ~kTessrNodeIndexMask) | (anchor->left & kTessrNodeIndexMask);
  TESSRQuery missing = Query(Self(), 4, Testing::Uuid(2), 0x0A);
  EXPECT_EQ(TessrArena_Lookup(&arena_, TessrArenaSide::kLocal, &missing, &entry, sizeof entry),
            NUK_NOT_FOUND);
  *root = saved;
  EXPECT_EQ(Lookup(&entry), NUK_OK);
}

TEST_F(ArenaTest, CopyOutFollowsTheBlockChainFromAnyOffsetInIt) {
  ASSERT_EQ(Attach(), NUK_OK);
  const TessrTree& tree = arena_.trees[static_cast<uint32_t>(TESSRArenaIndex::kOwner)];
  TessrArenaReader::TreeWalk walk(arena_, tree);
  const uint32_t node = walk.Find(TessrArenaReader::SearchKey::Of(Query(Self(), 4, Testing::Uuid(1), 0, 5)));
  ASSERT_NE(node, kTessrNodeNone);
  const uint64_t header = walk.HeaderOffset(node);

  // The value spans several blocks; asking for more than the chain holds gives what it holds.
  Entry whole;
  const uint64_t copied = TessrArena_CopyOut(&arena_, header, &whole, sizeof whole);
  const uint64_t length = sizeof whole.header + whole.header.valueLength;
  ASSERT_GT(length, 2 * Superblock().blockSize);
  ASSERT_EQ(copied, length);
  EXPECT_TRUE(IsIntact(whole.value, whole.header.valueLength));

  // From the middle of the chain: the rest of the same bytes; a count ends the copy where it says.
  // Offsets are the arena's, so one inside the header's block.
  constexpr uint64_t kInto = 16;
  std::vector<uint8_t> rest(sizeof whole);
  EXPECT_EQ(TessrArena_CopyOut(&arena_, header + kInto, rest.data(), rest.size()), length - kInto);
  EXPECT_EQ(std::memcmp(rest.data(), reinterpret_cast<const uint8_t*>(&whole) + kInto, length - kInto), 0);
  EXPECT_EQ(TessrArena_CopyOut(&arena_, header + kInto, rest.data(), 7), 7U);

  // Offsets that lie in no block's data copy nothing.
  EXPECT_EQ(TessrArena_CopyOut(&arena_, 0, rest.data(), rest.size()), 0U);
  EXPECT_EQ(TessrArena_CopyOut(&arena_, kArenaSize + 4096, rest.data(), rest.size()), 0U);
  auto* block = reinterpret_cast<TESSRArenaBlockHeader*>(bytes_.get() + header - kTessrEntryHeaderOffset);
  EXPECT_EQ(TessrArena_CopyOut(&arena_, header - kTessrEntryHeaderOffset, rest.data(), rest.size()), 0U);

  // A next link out of the heap ends the chain after the first block.
  block->next = kArenaSize + 4096;
  const uint64_t first = TessrArena_CopyOut(&arena_, header, rest.data(), rest.size());
  EXPECT_GT(first, 0U);
  EXPECT_LT(first, length);
}

TEST_F(ArenaTest, TheTreeWalksInIndexOrderBothWays) {
  // Around the entry that the set-up made: five more.
  auto revisionOf = [](uint64_t k) -> uint64_t { return k == 3 ? 9 : 1; };
  for (uint64_t k = 2; k <= 6; ++k) {
    Put(Header(Self(), 4, Testing::Uuid(k), revisionOf(k)), CheckedValue(k, 2));
  }
  Snapshot();
  ASSERT_EQ(Attach(), NUK_OK);
  const TessrTree& tree = arena_.trees[static_cast<uint32_t>(TESSRArenaIndex::kOwner)];
  using TessrArenaReader::SearchKey;
  using TessrArenaReader::TreeWalk;

  auto keyOf = [&](uint32_t node) {
    TESSREntryHeader header;
    EXPECT_EQ(TessrArena_CopyOut(&arena_, TreeWalk(arena_, tree).HeaderOffset(node), &header, sizeof header),
              sizeof header);
    return SearchKey::Of(Query(header.owner, header.type, header.uuid, 0, header.revision));
  };
  auto before = [](const SearchKey& a, const SearchKey& b) {
    return TessrArenaReader::CompareKeys(a, b, true) < 0;
  };

  std::vector<SearchKey> expected;
  expected.push_back(SearchKey::Of(Query(Self(), 4, Testing::Uuid(1), 0, 5)));
  for (uint64_t k = 2; k <= 6; ++k) {
    expected.push_back(SearchKey::Of(Query(Self(), 4, Testing::Uuid(k), 0, revisionOf(k))));
  }
  std::sort(expected.begin(), expected.end(), before);

  auto collect = [&](uint32_t (TreeWalk::*start)(), uint32_t (TreeWalk::*step)(uint32_t)) {
    std::vector<SearchKey> seen;
    for (uint32_t node = (TreeWalk(arena_, tree).*start)(); node != kTessrNodeNone && seen.size() <= 8;
         node = (TreeWalk(arena_, tree).*step)(node)) {
      seen.push_back(keyOf(node));
    }
    return seen;
  };
  auto same = [](const std::vector<SearchKey>& a, const std::vector<SearchKey>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SearchKey& x, const SearchKey& y) {
      return TessrArenaReader::CompareKeys(x, y, true) == 0;
    });
  };
  EXPECT_TRUE(same(collect(&TreeWalk::First, &TreeWalk::Successor), expected));
  std::vector<SearchKey> reversed(expected.rbegin(), expected.rend());
  EXPECT_TRUE(same(collect(&TreeWalk::Last, &TreeWalk::Predecessor), reversed));

  // A newer revision of UUID 3 than there is sorts before the entry (revisions sort newest first):
  // its floor is the entry before, its ceiling UUID 3's entry; past either end there is nothing.
  const SearchKey between = SearchKey::Of(Query(Self(), 4, Testing::Uuid(3), 0, 20));
  const auto at =
      std::find_if(expected.begin(), expected.end(), [](const SearchKey& key) { return key.revision == 9; });
  ASSERT_TRUE(at != expected.begin() && at != expected.end());
  EXPECT_EQ(TessrArenaReader::CompareKeys(keyOf(TreeWalk(arena_, tree).Floor(between)), *(at - 1), true), 0);
  EXPECT_EQ(TessrArenaReader::CompareKeys(keyOf(TreeWalk(arena_, tree).Ceiling(between)), *at, true), 0);
  const SearchKey low = SearchKey::Of(Query(Self(), 3, Testing::Uuid(1), 0, 1));
  const SearchKey high = SearchKey::Of(Query(Self(), 5, Testing::Uuid(1), 0, 1));
  EXPECT_EQ(TreeWalk(arena_, tree).Floor(low), kTessrNodeNone);
  EXPECT_EQ(TreeWalk(arena_, tree).Ceiling(high), kTessrNodeNone);
  // An exact key is its own floor.
  const uint32_t exact = TreeWalk(arena_, tree).Find(expected[2]);
  EXPECT_EQ(TreeWalk(arena_, tree).Floor(expected[2]), exact);
  // A node index that is no node breaks the walk instead of being followed.
  TreeWalk bad(arena_, tree);
  EXPECT_EQ(bad.Successor(1), kTessrNodeNone);
  EXPECT_TRUE(bad.Broken());
}

}  // namespace
}  // namespace TessrTesting
