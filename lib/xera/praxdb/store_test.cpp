#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "pxdb_fixture.h"
#include "testing/support.h"
#include "xera_pxdb_handle.h"

namespace {

using namespace PxdbTesting;
using Testing::Uuid;

ObjectPtr Copy(PxdbHandle* store, const XeraUuid& uuid) {
  PxdbObject* copy = nullptr;
  Pxdb_RetrieveEntry(store, &uuid, &copy);
  return ObjectPtr(copy);
}

ObjectPtr Node(const XeraUuid& uuid, uint32_t decomState) {
  PxdbObject* node = nullptr;
  Pxdb_AllocPxdbObject(PxdbObjectNode, &node);
  node->header.uuid = uuid;
  node->info.node.decomState.decomState = decomState;
  return ObjectPtr(node);
}

TEST(PxdbStore, KeepsOneObjectPerUuidAndHandsOutCopies) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ObjectPtr disk = maker.Make(PxdbObjectDisk, Uuid(1));
  const std::vector<uint8_t> form = Marshal(disk.get());
  ASSERT_EQ(Pxdb_AddEntry(store.get(), disk.release()), NUK_OK);
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 1U);

  const ObjectPtr copy = Copy(store.get(), Uuid(1));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Marshal(copy.get()), form);
  const PxdbObject* stored = nullptr;
  {
    const std::shared_lock reading(Pxdb_Lock(store.get()));
    ASSERT_EQ(Pxdb_RetrieveEntryReadOnly(store.get(), &copy->header.uuid, &stored), NUK_OK);
  }
  EXPECT_NE(stored, copy.get());

  // A second object under the same UUID takes the place of the first, which is freed.
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectNode, Uuid(1)).release()), NUK_OK);
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 1U);
  EXPECT_EQ(Copy(store.get(), Uuid(1))->header.type, PxdbObjectNode);

  EXPECT_EQ(Pxdb_DeleteEntry(store.get(), &copy->header.uuid), NUK_OK);
  EXPECT_EQ(Pxdb_DeleteEntry(store.get(), &copy->header.uuid), NUK_NOT_FOUND);
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 0U);
}

TEST(PxdbStore, AbsentObjectsAreNotFound) {
  const StorePtr store = NewStore();
  const XeraUuid absent = Uuid(9);
  PxdbObject* copy = reinterpret_cast<PxdbObject*>(1);
  EXPECT_EQ(Pxdb_RetrieveEntry(store.get(), &absent, &copy), NUK_NOT_FOUND);
  EXPECT_EQ(copy, nullptr);
  const PxdbObject* stored = reinterpret_cast<PxdbObject*>(1);
  {
    const std::shared_lock reading(Pxdb_Lock(store.get()));
    EXPECT_EQ(Pxdb_RetrieveEntryReadOnly(store.get(), &absent, &stored), NUK_NOT_FOUND);
  }
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(Pxdb_TestAndSetEntry(
                store.get(), &absent, [](void*, PxdbObject*) { FAIL(); }, nullptr),
            NUK_NOT_FOUND);
  EXPECT_EQ(Pxdb_RefreshEntry(store.get(), &absent), NUK_NOT_FOUND);

  // Replacing what is not there stores nothing and leaves the object with the caller.
  const ObjectPtr node = Node(absent, 0);
  EXPECT_EQ(Pxdb_UpdateEntry(store.get(), node.get()), NUK_NOT_FOUND);
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 0U);
}

TEST(PxdbStore, UpdateReplacesTheStoredObject) {
  const StorePtr store = NewStore();
  ASSERT_EQ(Pxdb_AddEntry(store.get(), Node(Uuid(1), 3).release()), NUK_OK);
  ASSERT_EQ(Pxdb_UpdateEntry(store.get(), Node(Uuid(1), 4).release()), NUK_OK);
  EXPECT_EQ(Copy(store.get(), Uuid(1))->info.node.decomState.decomState, 4U);

  uint32_t seen = 0;
  const XeraUuid uuid = Uuid(1);
  ASSERT_EQ(Pxdb_TestAndSetEntry(
                store.get(), &uuid,
                [](void* argument, PxdbObject* object) {
                  *static_cast<uint32_t*>(argument) = object->info.node.decomState.decomState;
                  object->info.node.nDisks = 12;
                },
                &seen),
            NUK_OK);
  EXPECT_EQ(seen, 4U);
  EXPECT_EQ(Copy(store.get(), Uuid(1))->info.node.nDisks, 12U);
}

TEST(PxdbStore, VisitsSeeEveryObjectOnce) {
  const StorePtr store = NewStore();
  for (uint64_t i = 1; i <= 50; ++i) {
    ASSERT_EQ(Pxdb_AddEntry(store.get(), Node(Uuid(i), 0).release()), NUK_OK);
  }
  std::multiset<XeraUuid> seen;
  Pxdb_ForEachEntry(
      store.get(),
      [](const XeraUuid* key, PxdbObject** object, void* context) {
        EXPECT_EQ(*key, (*object)->header.uuid);
        static_cast<std::multiset<XeraUuid>*>(context)->insert(*key);
      },
      &seen);
  ASSERT_EQ(seen.size(), 50U);
  EXPECT_EQ(std::set<XeraUuid>(seen.begin(), seen.end()).size(), 50U);
}

TEST(PxdbStore, CloneCopiesOnlyTheTypesOfTheMask) {
  const StorePtr source = NewStore();
  ObjectMaker maker(Testing::Seed());
  for (PxdbObjectType type : kAllTypes) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Pxdb_AddEntry(source.get(), maker.Make(type).release()), NUK_OK);
    }
  }
  Pxdb_IncrementDedupDgCount(source.get());
  const StorePtr disks = NewStore();
  ASSERT_EQ(Pxdb_Clone(source.get(), disks.get(), Pxdb_TypeBit(PxdbObjectDisk)), NUK_OK);
  EXPECT_EQ(Pxdb_CountEntries(disks.get()), 3U);
  EXPECT_TRUE(Pxdb_IsDedupEnabled(disks.get()));
  Pxdb_ForEachEntry(
      disks.get(),
      [](const XeraUuid*, PxdbObject** object, void*) { EXPECT_EQ((*object)->header.type, PxdbObjectDisk); },
      nullptr);

  const StorePtr all = NewStore();
  ASSERT_EQ(Pxdb_Clone(source.get(), all.get(), ~0U), NUK_OK);
  EXPECT_EQ(Pxdb_CountEntries(all.get()), 18U);
}

TEST(PxdbStore, MergeReplacesAndKeepsThePreviousDecommissioningState) {
  const StorePtr dest = NewStore();
  ASSERT_EQ(Pxdb_AddEntry(dest.get(), Node(Uuid(1), 7).release()), NUK_OK);
  PxdbObject* disk = nullptr;
  Pxdb_AllocPxdbObject(PxdbObjectDisk, &disk);
  disk->header.uuid = Uuid(2);
  disk->info.disk->decomState.decomState = 5;
  ASSERT_EQ(Pxdb_AddEntry(dest.get(), disk), NUK_OK);

  PxdbHandle* source = NewStore().release();
  ASSERT_EQ(Pxdb_AddEntry(source, Node(Uuid(1), 0).release()), NUK_OK);
  Pxdb_AllocPxdbObject(PxdbObjectDisk, &disk);
  disk->header.uuid = Uuid(2);
  ASSERT_EQ(Pxdb_AddEntry(source, disk), NUK_OK);
  ASSERT_EQ(Pxdb_AddEntry(source, Node(Uuid(3), 0).release()), NUK_OK);
  ASSERT_EQ(Pxdb_UpdateTable(dest.get(), source), NUK_OK);

  EXPECT_EQ(Pxdb_CountEntries(dest.get()), 3U);
  const ObjectPtr node = Copy(dest.get(), Uuid(1));
  EXPECT_EQ(node->info.node.decomState.decomState, 0U);
  EXPECT_EQ(node->info.node.prevDecomState, 7U);
  EXPECT_EQ(Copy(dest.get(), Uuid(2))->info.disk->prevDecomState, 5U);
  EXPECT_EQ(Copy(dest.get(), Uuid(3))->info.node.prevDecomState, 0U);
}

TEST(PxdbStore, DedupGroupsCountDownToZeroAndStay) {
  const StorePtr store = NewStore();
  EXPECT_FALSE(Pxdb_IsDedupEnabled(store.get()));
  Pxdb_IncrementDedupDgCount(store.get());
  Pxdb_IncrementDedupDgCount(store.get());
  Pxdb_DecrementDedupDgCount(store.get());
  EXPECT_TRUE(Pxdb_IsDedupEnabled(store.get()));
  Pxdb_DecrementDedupDgCount(store.get());
  Pxdb_DecrementDedupDgCount(store.get());
  EXPECT_FALSE(Pxdb_IsDedupEnabled(store.get()));
  Pxdb_IncrementDedupDgCount(store.get());
  EXPECT_TRUE(Pxdb_IsDedupEnabled(store.get()));
}

TEST(PxdbStore, SwitchesAndCounters) {
  EXPECT_FALSE(Pxdb_IsTraceEnabled());
  Pxdb_EnableTrace();
  EXPECT_TRUE(Pxdb_IsTraceEnabled());
  Pxdb_DisableTrace();
  EXPECT_FALSE(Pxdb_IsTraceEnabled());

  Pxdb_CountTessrUpdate(30);
  Pxdb_CountTessrUpdate(12);
  Pxdb_CountTessrOverflow();
  Testing::LogCapture log;
  Pxdb_DumpTessrStats();
  Pxdb_DumpTessrStats();
  EXPECT_TRUE(log.Contains("Updates:2 Overflows:1 ProcessingTime:42 usec"));
  EXPECT_TRUE(log.Contains("Updates:0 Overflows:0 ProcessingTime:0 usec"));
}

// A map that cannot grow leaves the store as it was and the object with the caller, who may add it again.
TEST(PxdbStore, AnAddThatFindsNoRoomChangesNothing) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectNode, Uuid(1)).release()), NUK_OK);
  ObjectPtr disk = maker.Make(PxdbObjectDisk, Uuid(2));
  const std::vector<uint8_t> form = Marshal(disk.get());
  Platform::Faults::Fail("pendra.HashMap_Put");
  EXPECT_EQ(Pxdb_AddEntry(store.get(), disk.get()), NUK_NO_MEMORY);
  Platform::Faults::Reset();
  EXPECT_EQ(Pxdb_CountEntries(store.get()), 1U);
  EXPECT_EQ(Copy(store.get(), Uuid(2)), nullptr);
  ASSERT_EQ(Pxdb_AddEntry(store.get(), disk.release()), NUK_OK);
  EXPECT_EQ(Marshal(Copy(store.get(), Uuid(2)).get()), form);
}

TEST(PxdbStore, ACreationThatFailsLeavesNoHandle) {
  const struct {
    const char* point;
    NUK_ReturnStatus status;
    const char* log;
  } cases[] = {
      {"pendra.HashMap_AllocMap", NUK_NO_MEMORY, nullptr},
      {"pendra.Sync_CreateRWLock", NUK_FAILURE, "Cannot create pxdb lock for the PRAX database: "},
  };
  for (const auto& c : cases) {
    Testing::LogCapture log;
    Platform::Faults::Reset();
    Platform::Faults::Fail(c.point);
    PxdbHandle* handle = reinterpret_cast<PxdbHandle*>(1);
    EXPECT_EQ(Pxdb_Create(&handle, 0, nullptr, nullptr, nullptr, nullptr), c.status) << c.point;
    EXPECT_EQ(handle, nullptr) << c.point;
    EXPECT_EQ(Platform::Faults::Fired(), 1U) << c.point;
    EXPECT_EQ(log.Lines().size(), c.log != nullptr ? 1U : 0U) << c.point;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << c.point;
    }
  }
  Platform::Faults::Reset();
}

TEST(PxdbStoreDeathTest, NullArgumentsStopTheProcess) {
  PxdbObject* copy = nullptr;
  const XeraUuid uuid = Uuid(1);
  EXPECT_DEATH(Pxdb_RetrieveEntry(nullptr, &uuid, &copy),
               "Pxdb_RetrieveEntry: Condition violated: handle != NULL");
  const StorePtr store = NewStore();
  EXPECT_DEATH(Pxdb_RetrieveEntry(store.get(), nullptr, &copy),
               "Pxdb_RetrieveEntry: Condition violated: uuid != NULL");
  EXPECT_DEATH(Pxdb_AddEntry(store.get(), nullptr), "Pxdb_AddEntry: Condition violated: object != NULL");
  EXPECT_DEATH(Pxdb_Create(nullptr, 0, nullptr, nullptr, nullptr, nullptr),
               "Condition violated: handle != NULL");
}

// Writers add, replace and delete composites whose weight lists hold only zeros, and nodes, while readers
// copy, query, visit and dump them. The thread sanitizer watches: no reader may write into a stored object.
TEST(PxdbStore, ReadersRunBesideWriters) {
  const StorePtr store = NewStore();
  constexpr uint64_t kObjects = 64;
  for (uint64_t i = 0; i < kObjects; ++i) {
    ASSERT_EQ(Pxdb_AddEntry(store.get(), MirrorComposite(Uuid(i), 3, true).release()), NUK_OK);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (uint64_t round = 0; !stop.load(std::memory_order_acquire); ++round) {
      const XeraUuid uuid = Uuid(round % kObjects);
      switch (round % 4) {
        case 0:
          Pxdb_UpdateEntry(store.get(), MirrorComposite(uuid, 2 + round % 3, true).release());
          break;
        case 1:
          Pxdb_DeleteEntry(store.get(), &uuid);
          break;
        case 2:
          Pxdb_AddEntry(store.get(), MirrorComposite(uuid, 3, round % 8 == 2).release());
          break;
        default:
          Pxdb_AddEntry(store.get(), Node(uuid, 1).release());
          break;
      }
    }
  });
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&, reader] {
      MemPool pool;
      MemPool_InitOnStdHeap(&pool);
      std::vector<uint8_t> buffer(1 << 20);
      while (!stop.load(std::memory_order_acquire)) {
        const ObjectPtr copy = Copy(store.get(), Uuid(reader));
        if (copy != nullptr && copy->header.type == PxdbObjectComposite) {
          EXPECT_NE(copy->info.composite->config, nullptr);
        }
        PxdbQuery* query = nullptr;
        Pxdb_QueryInit(&pool, nullptr, nullptr, &query);
        XeraConfigUuidList result{};
        EXPECT_EQ(Pxdb_Query(store.get(), query, &result), NUK_OK);
        pool.Free(result.uuids);
        Pxdb_QueryRelease(query);
        XeraExprBuilder builder;
        XeraExprBuilder_Init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
        PxdbDumpFillContext fill{NUK_OK, &builder};
        XeraExprBuilder_OpenList(&builder);
        EXPECT_EQ(Pxdb_DumpTableToFile(store.get(), &fill), NUK_OK);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop.store(true, std::memory_order_release);
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace
