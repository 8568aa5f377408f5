// Reads arbitrary bytes as a tree of 600-byte nodes, as the directory would hand it over, and runs the space
// walks, both passes that size components and the child edits over it. None may crash, leak or leave a
// RAID_1 whose point-fix partners are not its children.
//
// Random bytes hardly ever make a tree, so the mutator now and then starts over from a random valid one.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "builder/builder.h"
#include "builder/child_edits.h"
#include "builder/space_usage.h"
#include "pendra/mem_pool.h"
#include "testing/fuzz.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

NUK_ReturnStatus CollectMirrors(XeraZobConfigNode* node, uint32_t /*depth*/, void* mirrors) {
  if (node->type == XeraZobNodeType::kRaid1) {
    static_cast<std::vector<XeraZobConfigNode*>*>(mirrors)->push_back(node);
  }
  return NUK_OK;
}

void CheckPartners(const XeraZobConfigNode* raid1) {
  for (const XeraZobConfigNode* child : XeraConfigChildren(raid1)) {
    for (const XeraZobConfigNode* partner :
         {XeraConfigRaid1_PointFixSource(child), XeraConfigRaid1_PointFixTarget(child)}) {
      Check(partner == nullptr || partner->parent == raid1);
    }
  }
}

// Every RAID_1 loses its first mirror and gets it back at the end, with a pair and a weight set.
void EditMirrors(MemPool* pool, XeraZobConfigNode* root) {
  std::vector<XeraZobConfigNode*> mirrors;
  XeraZobWalkState state;
  XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, CollectMirrors, nullptr,
                                &mirrors);
  for (XeraZobConfigNode* raid1 : mirrors) {
    CheckPartners(raid1);
    const uint32_t children = XeraConfig_CountChildren(&raid1->children);
    XeraConfigRaid1_SetPointFix(raid1, 0, children - 1);
    XeraConfigRaid1_SetReadWeight(pool, raid1, children - 1, 7);
    XeraZobConfigNode* first = XeraConfig_FirstChild(raid1);
    XeraConfig_RemoveChildNode(pool, first);
    CheckPartners(raid1);
    XeraConfig_AddChildNode(pool, raid1, first);
    CheckPartners(raid1);
    Check(raid1->raid1.pointFixTargets.count == 0 || raid1->raid1.pointFixTargets.count == children);
  }
  XeraConfig_DropEmptyPointFixTree(pool, root);
}

void SizeComponents(XeraZobConfigNode* root) {
  XeraConfigurationPolicy policy{};
  policy.proportionalCapacity = {50, 100};
  policy.capacity = {kGiB, 4 * kGiB};
  policy.cacheReservation = 10000;
  policy.fullyProvisioned = 1;
  bool changed = false;
  XeraConfig_ApplyPolicyWithDbUpdate(nullptr, nullptr, &policy, 8 * kGiB + 12345, root, &changed, nullptr);
  XeraConfig_ApplyPolicy(nullptr, &policy, 8 * kGiB + 12345, 3, root, &changed);
  XeraConfig_SetProportionalReservation(30, root);
}

void MeasureSpace(XeraZobConfigNode* root) {
  uint64_t used = 0, adjusted = 0, reserved = 0, addressSpace = 0, physical = 0;
  uint32_t dataParts = 0;
  for (const bool skipWitnesses : {false, true}) {
    XeraConfig_ComputeSpaceUsage(nullptr, root, skipWitnesses, &used, &adjusted, &reserved, &addressSpace,
                                 &dataParts);
  }
  XeraConfig_GetPhysicalSize(nullptr, root, &physical);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937_64 random(seed);
  if (random() % 8 == 0) {
    const XeraConfigTreePtr tree = ConfigTesting::RandomTree(random, 1 + random() % 5);
    const std::vector<uint8_t> written = ConfigTesting::WriteTree(tree.get());
    size = Fuzzing::StartOver(data, size, maxSize, written.data(), written.size());
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
  const std::vector<uint64_t> input = Fuzzing::Aligned(data, size);
  XeraZobConfigNode* read = nullptr;
  if (XERAZOB_UmshSingleConfiguration(&kXeraZobEvalNodeOps, nullptr, input.data(),
                                      static_cast<uint32_t>(size), &read) != NUK_OK) {
    return 0;
  }
  const XeraConfigTreePtr tree(read, XeraConfigTreeDeleter{&kXeraZobEvalNodeOps});
  MemPool pool{};
  Check(MemPool_InitOnStdHeap(&pool));
  MeasureSpace(tree.get());
  SizeComponents(tree.get());
  MeasureSpace(tree.get());
  EditMirrors(&pool, tree.get());
  return 0;
}
