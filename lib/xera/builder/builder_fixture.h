#pragma once

// Trees of 600-byte nodes for the builder's tests, built by hand.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pendra/mem_pool.h"
#include "xera_config_tree.h"

namespace BuilderTesting {

// The standard heap's pool, whose memory also suits trees freed with exprDefaultAlloc.
MemPool* HeapPool();

// A zeroed XeraZobEvalNode, linked in as the parent's last child when there is one.
XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent = nullptr);
XeraZobConfigNode* NewComponent(XeraZobConfigNode* parent, uint64_t uuid, uint64_t disk);

// A parent with `count` components under it, numbered from 1 with their disks from 101.
XeraZobConfigNode* NewGroup(XeraZobNodeType type, uint32_t count, XeraZobConfigNode* parent = nullptr);

// Replaces a weight list with one from the heap; an empty list leaves none.
void SetList(Raid1ReadWeights* list, std::initializer_list<uint32_t> entries);
std::vector<uint32_t> ListOf(const Raid1ReadWeights& list);

}  // namespace BuilderTesting

struct PxdbHandle;
struct PxdbObject;

namespace BuilderTesting {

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
