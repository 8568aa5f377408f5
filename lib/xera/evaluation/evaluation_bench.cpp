// Evaluating a tree costs a few lookups per component in the database's map, so it does not grow with the
// number of objects that the database holds.

#include <memory>

#include "bench/figures.h"
#include "eval_fixture.h"
#include "evaluation/evaluate.h"
#include "policy/uuid_list.h"
#include "testing/support.h"

namespace {

const Bench::Ratio kEvaluationScaling("Evaluation: one tree among 100,000 objects over 1,000",
                                      "BM_EvaluateTree/100000", "BM_EvaluateTree/1000", 1.5);

// A mirror of three copies and a witness on hosts of their own, among `objects` other objects.
struct Populated {
  explicit Populated(uint64_t objects) {
    cluster.AddLayout(4);
    for (uint64_t n = 0; n < objects; n++) {
      cluster.AddComponentObject(Testing::Uuid(1000000 + n), EvalTesting::kGiB);
    }
    EvalTesting::DiskNames disks;
    for (uint32_t i = 0; i < 4; i++) {
      disks.push_back(cluster.Disk(i));
    }
    tree = EvalTesting::ParseTree("R1(C0g2 C1g2 R0(C2 C2)) W3", disks);
  }

  EvalTesting::Cluster cluster;
  XeraConfigTreePtr tree;
};

void BM_EvaluateTree(benchmark::State& state) {
  Testing::TempRoot root;
  const auto world = std::make_unique<Populated>(static_cast<uint64_t>(state.range(0)));
  MemPool* pool = EvalTesting::HeapPool();
  for (auto _ : state) {
    XeraConfigurationPolicy policy{};
    if (XeraConfig_EvaluateTree(world->cluster.db(), pool, 0, XERA_EVAL_ACTIVE, world->tree.get(), true,
                                &policy, nullptr, nullptr, nullptr, nullptr, nullptr) != NUK_OK) {
      state.SkipWithError("evaluation failed");
    }
    XeraConfigUuidList_Free(pool, &policy.affinity);
    pool->Free(policy.storageType);
  }
}
BENCHMARK(BM_EvaluateTree)->Arg(1000)->Arg(100000);

}  // namespace
