#include <gtest/gtest.h>

#include <sys/mman.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>

#include <thread>
#include <tuple>

#include "arena_check.h"
#include "order.h"
#include "store.h"
#include "testing/support.h"

namespace SimTessr {
namespace {

const XeraUuid kSelf = Testing::Uuid(1000);

TESSREntryHeader HeaderOf(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid) {
  TESSREntryHeader header{};
  header.owner = owner;
  header.type = type;
  header.uuid = uuid;
  header.flags = kTessrEntryHealthy;
  return header;
}

// The entries as a plain map, which the arena must mirror.
using ModelKey = std::tuple<XeraUuid, uint8_t, XeraUuid>;
using Model = std::map<ModelKey, CheckedEntry>;

std::vector<CheckedEntry> Sorted(const Model& model, ArenaTree::Compare compare, bool remoteOnly) {
  std::vector<CheckedEntry> sorted;
  for (const auto& [key, entry] : model) {
    if (!remoteOnly || !(entry.header.owner == kSelf)) {
      sorted.push_back(entry);
    }
  }
  std::sort(sorted.begin(), sorted.end(), [compare](const CheckedEntry& a, const CheckedEntry& b) {
    return compare(a.header, b.header) < 0;
  });
  return sorted;
}

void ExpectMirrors(const ArenaWriter& arena, const Model& model) {
  const CheckedArena checked = CheckArena(arena.Base(), arena.Size());
  ASSERT_TRUE(checked.faults.empty()) << checked.faults.front();
  const std::vector<CheckedEntry> expected[kTessrArenaIndexCount] = {
      Sorted(model, CompareTypeUuid, false), Sorted(model, CompareOwnerTypeUuid, false),
      Sorted(model, CompareTypeUuid, true), Sorted(model, CompareOwnerTypeUuid, true)};
  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    const auto& found = checked.indices[index];
    ASSERT_EQ(found.size(), expected[index].size()) << "index " << index;
    for (size_t i = 0; i < found.size(); ++i) {
      ASSERT_EQ(std::memcmp(&found[i].header, &expected[index][i].header, sizeof(TESSREntryHeader)), 0)
          << "index " << index << " entry " << i;
      ASSERT_EQ(found[i].value, expected[index][i].value) << "index " << index << " entry " << i;
    }
  }
}

TEST(Arena, SuperblockNamesTheFourRootsAndStartsConsistent) {
  ArenaWriter arena({1 << 20, 256});
  TESSRArenaSuperblock superblock;
  std::memcpy(&superblock, arena.Base(), sizeof superblock);
  EXPECT_EQ(std::memcmp(superblock.magic, "tessrdir", 8), 0);
  EXPECT_EQ(superblock.size, 1u << 20);
  EXPECT_EQ(superblock.blockSize, 256u);
  EXPECT_EQ(superblock.firstBlock, 256u);
  EXPECT_EQ(superblock.generation % 2, 1u);
  const uint64_t roots[] = {superblock.typeUuidRoot, superblock.ownerRoot, superblock.remoteTypeUuidRoot,
                            superblock.remoteOwnerRoot};
  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    TESSRArenaRoot root;
    std::memcpy(&root, arena.Base() + roots[index], sizeof root);
    EXPECT_EQ(roots[index], kTessrArenaRootsOffset + index * sizeof root);
    EXPECT_EQ(uint64_t{root.anchor} * 8, roots[index] + offsetof(TESSRArenaRoot, anchorNode));
    EXPECT_EQ(root.anchorNode.left, kTessrNodeNone) << "an empty tree";
  }
  ExpectMirrors(arena, {});
}

TEST(Arena, GenerationIsEvenOnlyDuringAChange) {
  ArenaWriter arena({1 << 20, 256});
  const auto generation = [&arena] {
    return reinterpret_cast<const TESSRArenaSuperblock*>(arena.Base())->generation;
  };
  const uint32_t before = generation();
  {
    const ArenaWriter::Change change(arena);
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(generation() % 2, 0u);
  }
  EXPECT_EQ(generation(), before + 2);
}

TEST(Arena, LayoutsThatTheFormatCannotHoldAreRefused) {
  EXPECT_THROW(ArenaWriter({1 << 20, 100}), std::invalid_argument) << "not a multiple of 32";
  EXPECT_THROW(ArenaWriter({1 << 20, 96}), std::invalid_argument) << "no room for a record";
  EXPECT_THROW(ArenaWriter({8ull << 30, 256}), std::invalid_argument) << "offsets past 32 bits";
  EXPECT_THROW(ArenaWriter({1000, 256}), std::invalid_argument);
}

// Random adds, updates and removals by several owners, with values from empty to many blocks long, keep
// all four indices equal to the model, balanced, and every chain whole.
TEST(Arena, RandomChangesKeepEveryIndexEqualToTheModel) {
  std::mt19937_64 random(Testing::Seed());
  ArenaWriter arena({8 << 20, 128});
  Store store(arena, kSelf);
  Model model;
  const XeraUuid owners[] = {kSelf, Testing::Uuid(1), Testing::Uuid(2), Testing::Uuid(3)};
  uint64_t lastRevision = 0;
  for (int round = 0; round < 40; ++round) {
    for (int step = 0; step < 100; ++step) {
      const XeraUuid& owner = owners[random() % 4];
      const auto type = static_cast<uint8_t>(1 + random() % 5);
      // Both words of the UUID vary, so the two-word order matters.
      XeraUuid uuid = Testing::Uuid(random() % 40);
      uuid.bytes[0] = static_cast<uint8_t>(random() % 3);
      const ModelKey key{owner, type, uuid};
      EntryChange change;
      if (random() % 4 == 0) {
        const NUK_ReturnStatus status = store.Remove(owner, type, uuid, change);
        ASSERT_EQ(status, model.erase(key) == 1 ? NUK_OK : NUK_NOT_FOUND);
        continue;
      }
      std::vector<uint8_t> value(random() % 3 == 0 ? random() % 1200 : random() % 40);
      std::generate(value.begin(), value.end(), [&random] { return static_cast<uint8_t>(random()); });
      ASSERT_EQ(store.Put(HeaderOf(owner, type, uuid), value, PutMode::kUpsert, change), NUK_OK);
      ASSERT_GT(change.after->revision, lastRevision) << "revisions rise";
      lastRevision = change.after->revision;
      EXPECT_EQ(change.before.has_value(), model.contains(key));
      model[key] = {*change.after, value};
    }
    ExpectMirrors(arena, model);
  }
  EXPECT_EQ(store.Count(), model.size());
}

TEST(Arena, AFullArenaRefusesTheWriteAndKeepsTheEntryItReplaced) {
  ArenaWriter arena({4096, 256});  // the heap holds 15 one-block entries
  Store store(arena, kSelf);
  EntryChange change;
  const std::vector<uint8_t> small(10, 1);
  size_t stored = 0;
  while (store.Put(HeaderOf(kSelf, 3, Testing::Uuid(stored)), small, PutMode::kAdd, change) == NUK_OK) {
    ++stored;
  }
  EXPECT_EQ(stored, 15u);
  const std::vector<uint8_t> large(2000, 2);
  EXPECT_EQ(store.Put(HeaderOf(kSelf, 3, Testing::Uuid(0)), large, PutMode::kUpsert, change),
            NUK_NO_RESOURCES);
  const CheckedArena checked = CheckArena(arena.Base(), arena.Size());
  ASSERT_TRUE(checked.faults.empty());
  ASSERT_EQ(checked.indices[0].size(), 15u);
  EXPECT_EQ(checked.indices[0][0].value, small) << "the old revision is still there";
}

TEST(Arena, AnExplicitRevisionMayNotTieWithAnotherOwnersEntry) {
  ArenaWriter arena({1 << 20, 256});
  Store store(arena, kSelf);
  EntryChange change;
  TESSREntryHeader header = HeaderOf(Testing::Uuid(1), 14, Testing::Uuid(7));
  header.revision = 5;
  ASSERT_EQ(store.Put(header, {}, PutMode::kUpsert, change), NUK_OK);
  ASSERT_EQ(store.Put(header, {}, PutMode::kUpsert, change), NUK_OK) << "the same entry again";
  header.owner = Testing::Uuid(2);
  EXPECT_EQ(store.Put(header, {}, PutMode::kUpsert, change), NUK_EXISTS);
  header.revision = 0;
  ASSERT_EQ(store.Put(header, {}, PutMode::kUpsert, change), NUK_OK);
  EXPECT_EQ(change.after->revision, 6u) << "assigned revisions pass the given ones";
}

// A value that tells whether it was read whole: its first byte is the sum of the others.
std::vector<uint8_t> Checked(std::mt19937_64& random) {
  std::vector<uint8_t> value(1 + random() % 600);
  uint8_t sum = 0;
  for (size_t i = 1; i < value.size(); ++i) {
    value[i] = static_cast<uint8_t>(random());
    sum = static_cast<uint8_t>(sum + value[i]);
  }
  value[0] = sum;
  return value;
}

bool IsWhole(const std::vector<uint8_t>& value) {
  uint8_t sum = 0;
  for (size_t i = 1; i < value.size(); ++i) {
    sum = static_cast<uint8_t>(sum + value[i]);
  }
  return !value.empty() && value[0] == sum;
}

// A reader that copies the arena within one odd generation, through a mapping of its own as a client
// has, always gets a well-formed arena with whole values, however fast the writer rewrites it.
TEST(Arena, ACopyWithinOneGenerationIsNeverTorn) {
  ArenaWriter arena({256 << 10, 128});
  const auto* mapped =
      static_cast<const uint8_t*>(mmap(nullptr, arena.Size(), PROT_READ, MAP_SHARED, arena.Fd(), 0));
  ASSERT_NE(mapped, MAP_FAILED);
  std::atomic<bool> done = false;
  std::thread writer([&arena, &done] {
    std::mt19937_64 random(Testing::Seed());
    Store store(arena, kSelf);
    for (uint64_t count = 0; !done.load(std::memory_order_acquire); ++count) {
      if (count % 64 == 0) {
        // Room for a whole copy now and then; within a burst, copies are torn and must be retried.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      }
      const XeraUuid uuid = Testing::Uuid(random() % 20);
      EntryChange change;
      if (random() % 5 == 0) {
        store.Remove(kSelf, 13, uuid, change);
      } else {
        store.Put(HeaderOf(kSelf, 13, uuid), Checked(random), PutMode::kUpsert, change);
      }
    }
  });
  const auto generation = [mapped] {
    return std::atomic_ref(
               const_cast<TESSRArenaSuperblock*>(reinterpret_cast<const TESSRArenaSuperblock*>(mapped))
                   ->generation)
        .load(std::memory_order_acquire);
  };
  std::vector<uint8_t> copy(arena.Size());
  int consistent = 0;
  int torn = 0;
  while (consistent < 300) {
    const uint32_t before = generation();
    if (before % 2 == 0) {
      continue;
    }
    std::memcpy(copy.data(), mapped, copy.size());
    if (generation() != before) {
      ++torn;
      continue;
    }
    ++consistent;
    const CheckedArena checked = CheckArena(copy.data(), copy.size());
    ASSERT_TRUE(checked.faults.empty()) << checked.faults.front();
    for (const CheckedEntry& entry : checked.indices[0]) {
      ASSERT_TRUE(IsWhole(entry.value)) << "revision " << entry.header.revision;
    }
  }
  done.store(true, std::memory_order_release);
  writer.join();
  std::printf("%d copies torn and retried\n", torn);
  munmap(const_cast<uint8_t*>(mapped), arena.Size());
}

}  // namespace
}  // namespace SimTessr
