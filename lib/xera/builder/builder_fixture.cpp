/*
 * Builds the trees and the placement database that the builder's tests run on, and reads the
 * results back. NewNode and its callers make zeroed nodes straight from the heap and only link
 * them, while Add, AddGroup and GroupTree go through the builder's own constructors and
 * HeapPool(), which also frees a PoolTree. The two kinds are kept apart because they are released
 * differently. Store fills a database object by object, and SizesOf walks a tree to collect what
 * sizing wrote into its components.
 */
#include "builder_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "builder/builder.h"
#include "builder/child_edits.h"
#include "testing/support.h"
#include "xera_pxdb_store.h"

namespace BuilderTesting {

// One pool for the whole process, set up on the first call. PoolTreeDeleter frees through it, so
// trees must be allocated from this same pool.
MemPool* HeapPool() {
  static MemPool pool = [] {
    MemPool heap{};
    MemPool_InitOnStdHeap(&heap);
    return heap;
  }();
  return &pool;
}

XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent) {
  // The block has the size of an XeraZobEvalNode, although callers see an XeraZobConfigNode, so
  // code that treats the node as the former stays within it.
  auto* node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobEvalNode)));
  XeraConfig_InitNode(node, type);
  if (parent != nullptr) {
    // Linking alone skips the pair record that XeraConfig_AddChildNode keeps for a kRaid1 parent.
    // Such a group starts with no record, and a test that needs one sets it with SetList.
    XeraConfig_LinkChild(parent, node);
  }
  return node;
}

XeraZobConfigNode* NewComponent(XeraZobConfigNode* parent, uint64_t uuid, uint64_t disk) {
  XeraZobConfigNode* node = NewNode(XeraZobNodeType::kComponent, parent);
  node->uuid = Testing::Uuid(uuid);
  node->component.diskUuid = Testing::Uuid(disk);
  return node;
}

XeraZobConfigNode* NewGroup(XeraZobNodeType type, uint32_t count, XeraZobConfigNode* parent) {
  XeraZobConfigNode* group = NewNode(type, parent);
  for (uint32_t i = 1; i <= count; i++) {
    NewComponent(group, i, 100 + i);
  }
  return group;
}

// The old array is released with free, so it must be null or come from malloc, as it does after an
// earlier call.
void SetList(Raid1ReadWeights* list, std::initializer_list<uint32_t> entries) {
  std::free(list->weights);
  list->weights = nullptr;
  list->count = static_cast<uint32_t>(entries.size());
  if (list->count != 0) {
    list->weights = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * list->count));
    std::copy(entries.begin(), entries.end(), list->weights);
  }
}

std::vector<uint32_t> ListOf(const Raid1ReadWeights& list) {
  // A null array reads as empty whatever count says.
  if (list.weights == nullptr) {
    return {};
  }
  return {list.weights, list.weights + list.count};
}

}  // namespace BuilderTesting

namespace BuilderTesting {

Store::Store() { Pxdb_Create(&handle_, kPxdbHandleOnDeliveringThread, nullptr, nullptr, nullptr, nullptr); }

Store::~Store() { Pxdb_Destroy(handle_); }

// The uuid and owner are set before Pxdb_AddEntry, so the object enters the database already
// identified. The returned pointer is to the stored object, which lets callers fill in the rest
// afterwards.
PxdbObject* Store::Add(uint32_t type, const XeraUuid& uuid, const XeraUuid& owner) {
  PxdbObject* object = nullptr;
  if (Pxdb_AllocPxdbObject(static_cast<PxdbObjectType>(type), &object) != NUK_OK) {
    return nullptr;
  }
  object->header.uuid = uuid;
  object->header.owner = owner;
  Pxdb_AddEntry(handle_, object);
  return object;
}

PxdbObject* Store::AddNode(const XeraUuid& uuid, const XeraUuid& faultDomain) {
  // A node is its own owner, as is a component below; a disk is given its owner by the caller.
  PxdbObject* node = Add(PxdbObjectNode, uuid, uuid);
  node->info.node.faultDomain.faultDomainId = faultDomain;
  return node;
}

PxdbObject* Store::AddDisk(const XeraUuid& uuid, const XeraUuid& owner, const XeraUuid& cacheDisk) {
  PxdbObject* disk = Add(PxdbObjectDisk, uuid, owner);
  // A zeroed uuid here stands for a disk without a cache disk in front of it.
  disk->info.disk->entry.ssdUuid = cacheDisk;
  return disk;
}

PxdbObject* Store::AddComponent(const XeraUuid& uuid, uint64_t capacityUsed, uint64_t physicalUsed) {
  PxdbObject* component = Add(PxdbObjectComponent, uuid, uuid);
  component->info.component.capacityUsed = capacityUsed;
  component->info.component.physCapacityUsed = physicalUsed;
  return component;
}

}  // namespace BuilderTesting

namespace BuilderTesting {

void PoolTreeDeleter::operator()(XeraZobConfigNode* root) const { XeraConfig_FreeTree(HeapPool(), root); }

XeraZobConfigNode* Add(XeraZobConfigNode* parent, XeraZobNodeType type) {
  XeraZobConfigNode* node = XeraConfig_AllocNode(HeapPool(), type);
  EXPECT_EQ(XeraConfig_AddChildNode(HeapPool(), parent, node), NUK_OK);
  return node;
}

XeraZobConfigNode* AddGroup(XeraZobConfigNode* parent, XeraZobNodeType type, uint32_t components) {
  XeraZobConfigNode* group = Add(parent, type);
  for (uint32_t i = 0; i < components; i++) {
    XeraZobConfigNode* component =
        XeraConfig_NewComponentNode(HeapPool(), Testing::Uuid(i + 1), Testing::Uuid(i + 101), nullptr);
    // For a kRaid1 group each append also adds an entry to the pair record: two components leave
    // two entries of kXeraPointFixNoPair.
    EXPECT_EQ(XeraConfig_AddChildNode(HeapPool(), group, component), NUK_OK);
  }
  return group;
}

PoolTree GroupTree(XeraZobNodeType type, uint32_t components) {
  PoolTree root(XeraConfig_AllocNode(HeapPool(), XeraZobNodeType::kConfiguration));
  AddGroup(root.get(), type, components);
  return root;
}

namespace {

// The walk visits groups and the root too, so other node types are passed over; list is the vector
// given to the walk as its context.
NUK_ReturnStatus CollectComponent(XeraZobConfigNode* node, uint32_t /*depth*/, void* list) {
  if (node->type == XeraZobNodeType::kComponent) {
    static_cast<std::vector<XeraZobConfigNode*>*>(list)->push_back(node);
  }
  return NUK_OK;
}

}  // namespace

std::vector<XeraZobConfigNode*> Components(XeraZobConfigNode* root) {
  std::vector<XeraZobConfigNode*> components;
  XeraZobWalkState state;
  XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, CollectComponent, nullptr,
                                &components);
  return components;
}

// Lets gtest print readable sizes when a comparison of Sized values fails.
std::ostream& operator<<(std::ostream& out, const Sized& s) {
  return out << "{" << s.addressSpace << ", " << s.low << "-" << s.high << ", cache " << s.readCache
             << ", fp " << s.fullyProvisioned << ", class " << s.objClass << "}";
}

std::vector<Sized> SizesOf(XeraZobConfigNode* root) {
  std::vector<Sized> sizes;
  for (const XeraZobConfigNode* node : Components(root)) {
    const XeraComponentPolicy& p = node->component.policy;
    sizes.push_back({p.addressSpace, p.capacity.low, p.capacity.high, p.readCacheReservation,
                     p.fullyProvisioned, p.objClass});
  }
  return sizes;
}

// The settings run last, so a row can override fullyProvisioned as well.
XeraConfigurationPolicy ProvisionedPolicy(const std::function<void(XeraConfigurationPolicy&)>& settings) {
  XeraConfigurationPolicy policy{};
  policy.fullyProvisioned = 1;
  settings(policy);
  return policy;
}

}  // namespace BuilderTesting
