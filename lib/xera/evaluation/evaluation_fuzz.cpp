// Feeds tree bytes to the evaluator's entry points against a small cluster: whatever reads as a tree must
// evaluate without a fault, leaving nothing allocated.
//
// Random bytes hardly ever make a tree, so the mutator now and then starts over from a random layout of
// mirrors, stripes, parity groups and leaves in any state, and changes a few of its bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "eval_fixture.h"
#include "evaluation/evaluate.h"
#include "evaluation/quorum.h"
#include "pendra/hash_map.h"
#include "policy/uuid_list.h"
#include "testing/fuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr uint32_t kDisks = 8;
// The acceptance flags of the compliance queries, and all of them.
constexpr uint32_t kAcceptFlags[] = {0x02, 0x22, 0x12, 0x06, 0x3f};

struct World {
  EvalTesting::Cluster cluster;
  EvalTesting::DiskNames disks;

  World() {
    cluster.AddLayout(kDisks, {0, 1, 2, 3, 4, 5, 5, 6}, {1, 1, 2, 2, 3, 0, 4});
    cluster.SetHealth(cluster.Disk(3), 0x01);
    for (uint32_t i = 0; i < kDisks; i++) {
      disks.push_back(cluster.Disk(i));
    }
    disks.push_back(XeraUuid{});  // A disk that no one knows.
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

std::string RandomSubtree(std::mt19937_64& random, uint32_t levels) {
  static const char* const kInterior[] = {"R1", "R0", "R5", "R6", "RF", "CC", "R1s2", "R1s3", "R5s2"};
  static const char* const kSuffixes[] = {"", "", "a", "f", "n", "r", "x", "t", "v2", "g2", "F", "at"};
  if (levels == 0 || random() % 3 == 0) {
    std::string leaf = random() % 6 == 0 ? "W" : "C";
    leaf += std::to_string(random() % (kDisks + 1));
    return leaf + kSuffixes[random() % std::size(kSuffixes)];
  }
  std::string node = std::string(kInterior[random() % std::size(kInterior)]) + "(";
  const uint64_t children = 1 + random() % 6;
  for (uint64_t i = 0; i < children; i++) {
    node += RandomSubtree(random, levels - 1) + " ";
  }
  return node + ")";
}

void Evaluate(XeraZobConfigNode* root, uint32_t acceptFlags) {
  World& world = TheWorld();
  MemPool* pool = EvalTesting::HeapPool();
  XeraConfigurationPolicy before{};
  XeraConfigurationPolicy after{};
  (void)XeraConfig_EvaluateTree(world.cluster.db(), pool, 0, acceptFlags, root, true, &after, &before,
                                nullptr, nullptr, nullptr, nullptr);
  for (XeraConfigurationPolicy* policy : {&before, &after}) {
    XeraConfigUuidList_Free(pool, &policy->affinity);
    pool->Free(policy->storageType);
  }
  (void)XeraConfig_IsObjectAccessible(pool, world.cluster.db(), root, acceptFlags, kXeraEvalNeverGone, true);

  auto context = std::make_unique<XeraConfigEvalContext>();
  (void)XeraConfig_EvalTreeReplConsolidation(world.cluster.db(), pool, 0, acceptFlags, root, context.get());
  HashMap_DestroyMap(context->fdUsage);
  XeraConfigUuidList_Free(pool, &context->levels[0].disks);
  XeraConfigUuidList_Free(pool, &context->levels[0].hosts);
  XeraConfigUuidList_Free(pool, &context->levels[0].faultDomains);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937_64 random(seed);
  if (random() % 8 == 0) {
    const XeraConfigTreePtr tree =
        EvalTesting::ParseTree(RandomSubtree(random, 1 + random() % 4) + " W1", TheWorld().disks);
    uint32_t length = 0;
    (void)XERAZOB_MshSingleConfiguration(tree.get(), &length, nullptr);
    std::vector<uint64_t> words((length + 7) / 8);
    if (length <= maxSize && XERAZOB_MshSingleConfiguration(tree.get(), &length, words.data()) == NUK_OK) {
      std::memcpy(data, words.data(), length);
      size = length;
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint64_t> words = Fuzzing::Aligned(data, size);
  XeraZobConfigNode* root = nullptr;
  if (XERAZOB_UmshSingleConfiguration(&kXeraZobEvalNodeOps, nullptr, words.data(),
                                      static_cast<uint32_t>(size), &root) != NUK_OK) {
    return 0;
  }
  const XeraConfigTreePtr tree(root);
  for (uint32_t acceptFlags : kAcceptFlags) {
    Evaluate(root, acceptFlags);
  }
  // Last, as it changes the tree.
  (void)XeraConfig_EvaluateTreeMarkRedundant(TheWorld().cluster.db(), EvalTesting::HeapPool(), 0, 0x12, root);
  return 0;
}
