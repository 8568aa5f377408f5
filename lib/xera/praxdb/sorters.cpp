// Orders for query results.

#include <cstring>

#include "placement_rules.h"

namespace {

const PxdbObject* ObjectAt(const void* address) { return *static_cast<const PxdbObject* const*>(address); }

// The UUID as two unsigned words, bytes 0 to 7 first, in the host's byte order.
void UuidWords(const XeraUuid& uuid, uint64_t words[2]) { std::memcpy(words, uuid.bytes, sizeof uuid.bytes); }

int Compare(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Stops the process in the name of `sorter` unless both are components.
void RequireComponents(const void* o1, const void* o2, const char* sorter) {
  Pxdb::Require(o1 != nullptr, sorter, "o1");
  Pxdb::Require(ObjectAt(o1) != nullptr, sorter, "*o1");
  Pxdb::Require(o2 != nullptr, sorter, "o2");
  Pxdb::Require(ObjectAt(o2) != nullptr, sorter, "*o2");
  Pxdb::Require(ObjectAt(o1)->header.type == PxdbObjectComponent, sorter,
                "(*o1)->header.type == PxdbObjectComponent");
  Pxdb::Require(ObjectAt(o2)->header.type == PxdbObjectComponent, sorter,
                "(*o2)->header.type == PxdbObjectComponent");
}

// A disk's components; other objects hold none.
uint32_t ComponentCount(const PxdbObject* object) {
  return Pxdb::IsDisk(object) ? object->info.disk->usage.numTotalComponents : 0;
}

int CompareSizes(const void* o1, const void* o2) {
  return Compare(ObjectAt(o1)->info.component.capacityUsed, ObjectAt(o2)->info.component.capacityUsed);
}

}  // namespace

int PxdbSorter_Uuid(const void* a, const void* b) {
  uint64_t first[2];
  uint64_t second[2];
  UuidWords(ObjectAt(a)->header.uuid, first);
  UuidWords(ObjectAt(b)->header.uuid, second);
  const int high = Compare(first[0], second[0]);
  return high != 0 ? high : Compare(first[1], second[1]);
}

int PxdbSorter_ComponentCount(const void* a, const void* b) {
  // The difference of two counts, taken as a signed 32-bit number.
  const uint32_t difference = ComponentCount(ObjectAt(a)) - ComponentCount(ObjectAt(b));
  return static_cast<int32_t>(difference);
}

int PxdbSorter_ComponentSizeAscending(const void* o1, const void* o2) {
  RequireComponents(o1, o2, __func__);
  return CompareSizes(o1, o2);
}

int PxdbSorter_ComponentSizeDescending(const void* o1, const void* o2) {
  RequireComponents(o1, o2, __func__);
  return CompareSizes(o2, o1);
}
