#pragma once

// A store filled directly with nodes, disks and components, for the tests of the placement rules. The
// Add functions return the stored object so that a test can shape it further; a test thread owns the
// store, so nothing here locks but what the rules under test take themselves.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/uuid.h"
#include "xera_pxdb_filters.h"

namespace Testing {

inline constexpr uint64_t kMiB = 1ULL << 20;
inline constexpr uint64_t kGiB = 1ULL << 30;

class PlacementStore {
 public:
  PlacementStore();
  PlacementStore(const PlacementStore&) = delete;
  ~PlacementStore();

  PxdbHandle* Handle() const { return handle_; }

  // A healthy node in a fault domain of its own (`faultDomain` zero: the node's UUID with its last byte
  // flipped), with room for 100 components.
  PxdbObject* AddNode(const XeraUuid& uuid, const XeraUuid& faultDomain = {});
  // A healthy capacity disk of `capacity` bytes without deduplication, in the group of `cacheDisk`.
  PxdbObject* AddDisk(const XeraUuid& uuid, const XeraUuid& node, const XeraUuid& cacheDisk,
                      uint64_t capacity);
  // A healthy cache disk of 100 GiB.
  PxdbObject* AddCacheDisk(const XeraUuid& uuid, const XeraUuid& node, bool allFlash = false);
  PxdbObject* AddComponent(const XeraUuid& uuid, const XeraUuid& disk, uint64_t size);

  // The stored object, which must be there.
  const PxdbObject* Find(const XeraUuid& uuid) const;

 private:
  PxdbObject* Add(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner);

  PxdbHandle* handle_ = nullptr;
};

// A UUID list on the standard heap, as stored objects and filter arguments hold them.
class UuidList {
 public:
  UuidList(std::initializer_list<XeraUuid> uuids);
  UuidList(const UuidList&) = delete;
  ~UuidList();

  XeraConfigUuidList* Get() { return &list_; }
  // Hands the array over to a record that frees it.
  XeraConfigUuidList Release();

 private:
  XeraConfigUuidList list_{};
};

}  // namespace Testing
