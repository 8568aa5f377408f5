// Filters over components and the components moving onto a disk. Asking them about another type of
// object is a programming error.

#include "pendra/log.h"
#include "placement_rules.h"

namespace {

// Stops the process in the name of `filter` unless the object is a component.
const TessrKRILObjectEntry& ComponentOf(const PxdbObject* obj, const char* filter) {
  Pxdb::Require(obj != nullptr, filter, "obj");
  Pxdb::Require(obj->header.type == PxdbObjectComponent, filter, "obj->header.type == PxdbObjectComponent");
  return obj->info.component;
}

uint64_t SizeArgument(void* argument) { return *static_cast<const uint64_t*>(argument); }

}  // namespace

bool PxdbFilter_ComponentOnDisk(PxdbHandle* /*handle*/, const PxdbObject* obj, void* disk,
                                PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  return ComponentOf(obj, __func__).diskUuid == *static_cast<const XeraUuid*>(disk);
}

bool PxdbFilter_HasIncomingList(PxdbHandle* /*handle*/, const PxdbObject* obj, void* /*unused*/,
                                PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  REQUIRE_CONDITION(obj);
  REQUIRE_CONDITION(obj->header.type == PxdbObjectDisk);
  return obj->info.disk->incoming.components.count != 0;
}

bool PxdbFilter_ComponentSizeLTE(PxdbHandle* /*handle*/, const PxdbObject* obj, void* size,
                                 PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  return ComponentOf(obj, __func__).capacityUsed <= SizeArgument(size);
}

bool PxdbFilter_ComponentSizeGT(PxdbHandle* /*handle*/, const PxdbObject* obj, void* size,
                                PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  return ComponentOf(obj, __func__).capacityUsed > SizeArgument(size);
}
