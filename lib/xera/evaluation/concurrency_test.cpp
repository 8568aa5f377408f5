// Evaluation reads the placement database only under its lock and through copies, so it runs beside writers
// that remove, replace and add back the very disks and nodes that it reads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eval_fixture.h"
#include "evaluation/evaluate.h"
#include "policy/uuid_list.h"
#include "testing/support.h"
#include "xera_pxdb_store.h"

namespace {

constexpr int kEvaluations = 300;

TEST(EvaluationConcurrencyTest, RunsBesideRemovalsAndReplacements) {
  Testing::TempRoot root;
  EvalTesting::Cluster cluster;
  cluster.AddLayout(4);
  EvalTesting::DiskNames disks;
  for (uint32_t i = 0; i < 4; i++) {
    disks.push_back(cluster.Disk(i));
  }
  XeraConfigTreePtr tree = EvalTesting::ParseTree("R1(C0 C1 C2) W3", disks);
  MemPool* pool = EvalTesting::HeapPool();

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint64_t round = 0; !done.load(std::memory_order_acquire); round++) {
      const XeraUuid& disk = cluster.Disk(round % 3);
      const XeraUuid& host = cluster.Host(round % 3);
      PxdbObject* copy = nullptr;
      ASSERT_EQ(Pxdb_RetrieveEntry(cluster.db(), &disk, &copy), NUK_OK);
      ASSERT_EQ(Pxdb_DeleteEntry(cluster.db(), &disk), NUK_OK);
      ASSERT_EQ(Pxdb_AddEntry(cluster.db(), copy), NUK_OK);
      ASSERT_EQ(Pxdb_RetrieveEntry(cluster.db(), &host, &copy), NUK_OK);
      ASSERT_EQ(Pxdb_UpdateEntry(cluster.db(), copy), NUK_OK);
    }
  });

  int available = 0;
  for (int i = 0; i < kEvaluations; i++) {
    XeraConfigurationPolicy policy{};
    bool whole = false;
    ASSERT_EQ(XeraConfig_EvaluateTreeCore(cluster.db(), pool, 0, XERA_EVAL_ACTIVE, tree.get(), true, &policy,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, &whole),
              NUK_OK);
    // One disk at a time may be missing, which leaves two of the three copies.
    available += whole ? 1 : 0;
    EXPECT_LE(policy.hostFailuresToTolerate, 1U);
    XeraConfigUuidList_Free(pool, &policy.affinity);
    pool->Free(policy.storageType);
    (void)XeraConfig_IsObjectAccessible(pool, cluster.db(), tree.get(), XERA_EVAL_ACTIVE, 0, false);
  }
  done.store(true, std::memory_order_release);
  writer.join();
  EXPECT_EQ(available, kEvaluations);
}

}  // namespace
