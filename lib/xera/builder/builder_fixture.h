#pragma once

// Trees of 600-byte nodes and a placement database, made by hand for the builder's tests.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "pendra/mem_pool.h"
#include "xera_config_tree.h"

struct PxdbHandle;
struct PxdbObject;

namespace BuilderTesting {

inline constexpr uint64_t kKiB = uint64_t{1} << 10;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// The standard heap's pool, whose memory also suits trees freed with exprDefaultAlloc.
MemPool* HeapPool();

// Trees of bare XeraZobEvalNode from the heap, freed with the default deleter.

// A zeroed node, linked in as the parent's last child when there is one.
XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent = nullptr);
XeraZobConfigNode* NewComponent(XeraZobConfigNode* parent, uint64_t uuid, uint64_t disk);
// A parent with `count` components under it, numbered from 1 with their disks from 101.
XeraZobConfigNode* NewGroup(XeraZobNodeType type, uint32_t count, XeraZobConfigNode* parent = nullptr);

// Replaces a weight list with one from the heap; an empty list leaves none.
void SetList(Raid1ReadWeights* list, std::initializer_list<uint32_t> entries);
std::vector<uint32_t> ListOf(const Raid1ReadWeights& list);

// Trees made with the builder's constructors from HeapPool().

struct PoolTreeDeleter {
  void operator()(XeraZobConfigNode* root) const;
};
using PoolTree = std::unique_ptr<XeraZobConfigNode, PoolTreeDeleter>;

// A node appended to `parent`.
XeraZobConfigNode* Add(XeraZobConfigNode* parent, XeraZobNodeType type);
// A node with `components` components, numbered from 1 with their disks from 101.
XeraZobConfigNode* AddGroup(XeraZobConfigNode* parent, XeraZobNodeType type, uint32_t components);
// A Configuration over one such group.
PoolTree GroupTree(XeraZobNodeType type, uint32_t components);

// In the order of a walk.
std::vector<XeraZobConfigNode*> Components(XeraZobConfigNode* root);

// What sizing gives a component.
struct Sized {
  uint64_t addressSpace;
  uint64_t low;
  uint64_t high;
  uint64_t readCache;
  uint32_t fullyProvisioned = 0;
  uint32_t objClass = 0;

  bool operator==(const Sized&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sized& sized);
std::vector<Sized> SizesOf(XeraZobConfigNode* root);

// The policy of a sizing table's row: fully provisioned, then given the row's settings.
XeraConfigurationPolicy ProvisionedPolicy(const std::function<void(XeraConfigurationPolicy&)>& settings);

// A placement database filled by hand.
class Store {
 public:
  Store();
  Store(const Store&) = delete;
  ~Store();

  PxdbHandle* Handle() const { return handle_; }

  // Stored objects, which the store owns; change them before a check reads them.
  PxdbObject* AddNode(const XeraUuid& uuid, const XeraUuid& faultDomain);
  PxdbObject* AddDisk(const XeraUuid& uuid, const XeraUuid& owner, const XeraUuid& cacheDisk);
  PxdbObject* AddComponent(const XeraUuid& uuid, uint64_t capacityUsed, uint64_t physicalUsed);

 private:
  PxdbObject* Add(uint32_t type, const XeraUuid& uuid, const XeraUuid& owner);

  PxdbHandle* handle_ = nullptr;
};

}  // namespace BuilderTesting
