/*
 * Fills a real placement database with linked objects, so that the rules under test read them as
 * they would in use. Objects refer to each other by UUID: a disk is owned by its node and names
 * its cache disk, and a component takes its owner from its disk, which must therefore be added
 * first. Failures throw, which ends a test during its setup. The returned pointers stay the
 * store's property and must not be freed by the test.
 */
#include "placement_fixture.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Testing {

PlacementStore::PlacementStore() {
  if (Pxdb_Create(&handle_, kPxdbHandleOnDeliveringThread, nullptr, nullptr, nullptr, nullptr) != NUK_OK) {
    throw std::runtime_error("cannot create a placement database");
  }
}

PlacementStore::~PlacementStore() { Pxdb_Destroy(handle_); }

PxdbObject* PlacementStore::Add(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner) {
  PxdbObject* object = nullptr;
  if (Pxdb_AllocPxdbObject(type, &object) != NUK_OK) {
    throw std::runtime_error("cannot allocate an object");
  }
  object->header.uuid = uuid;
  object->header.owner = owner;
  // A successful add passes ownership to the store, so the object is freed here only on failure.
  // The UUID and owner have to be in place before this call.
  if (Pxdb_AddEntry(handle_, object) != NUK_OK) {
    Pxdb_FreePxdbObject(object);
    throw std::runtime_error("cannot store an object");
  }
  return object;
}

PxdbObject* PlacementStore::AddNode(const XeraUuid& uuid, const XeraUuid& faultDomain) {
  // A node is its own owner.
  PxdbObject* node = Add(PxdbObjectNode, uuid, uuid);
  PxdbNodeInfo& info = node->info.node;
  info.prevDecomState = kPxdbNoDecomState;
  info.faultDomain.faultDomainId = faultDomain;
  if (faultDomain.IsNull()) {
    info.faultDomain.faultDomainId = uuid;
    // XOR with 0xFF changes the byte whatever its value, 0x01 becoming 0xFE for example, so the
    // domain never equals the node's own UUID.
    info.faultDomain.faultDomainId.bytes[15] ^= 0xFF;
  }
  // The zero of a fresh object would make PolicyFits treat the node as full, since 0 is not more
  // than 0 reserved.
  info.usage.maxComponents = 100;
  return node;
}

PxdbObject* PlacementStore::AddDisk(const XeraUuid& uuid, const XeraUuid& node, const XeraUuid& cacheDisk,
                                    uint64_t capacity) {
  PxdbObject* disk = Add(PxdbObjectDisk, uuid, node);
  disk->info.disk->entry.capacity = capacity;
  disk->info.disk->entry.ssdUuid = cacheDisk;
  return disk;
}

PxdbObject* PlacementStore::AddCacheDisk(const XeraUuid& uuid, const XeraUuid& node, bool allFlash) {
  PxdbObject* disk = AddDisk(uuid, node, {}, 100 * kGiB);
  disk->info.disk->entry.isSsd = 1;
  disk->info.disk->entry.isAllFlash = allFlash ? 1 : 0;
  return disk;
}

PxdbObject* PlacementStore::AddComponent(const XeraUuid& uuid, const XeraUuid& disk, uint64_t size) {
  PxdbObject* component = Add(PxdbObjectComponent, uuid, Find(disk)->header.owner);
  // The disk and size are set after the add, so the add itself has not seen them.
  component->info.component.diskUuid = disk;
  component->info.component.capacityUsed = size;
  return component;
}

const PxdbObject* PlacementStore::Find(const XeraUuid& uuid) const {
  const PxdbObject* object = nullptr;
  if (Pxdb_RetrieveEntryReadOnly(handle_, &uuid, &object) != NUK_OK) {
    throw std::runtime_error("no object " + uuid.ToString());
  }
  return object;
}

UuidList::UuidList(std::initializer_list<XeraUuid> uuids) {
  // An empty list keeps a null array and a count of 0.
  if (uuids.size() == 0) {
    return;
  }
  list_.uuids = static_cast<XeraUuid*>(std::malloc(uuids.size() * sizeof(XeraUuid)));
  std::copy(uuids.begin(), uuids.end(), list_.uuids);
  list_.capacity = list_.count = static_cast<uint32_t>(uuids.size());
}

UuidList::~UuidList() { std::free(list_.uuids); }

XeraConfigUuidList UuidList::Release() {
  const XeraConfigUuidList released = list_;
  // Emptying the list leaves the destructor nothing to free, so the array has one owner.
  list_ = {};
  return released;
}

}  // namespace Testing
