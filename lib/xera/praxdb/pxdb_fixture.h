#pragma once

// Objects and stores for the database's tests, benchmarks and fuzz target: objects of every type with
// random contents, their comparison, and a store that frees itself.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "xera_pxdb_store.h"

namespace PxdbTesting {

struct ObjectFree {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, ObjectFree>;

struct StoreFree {
  void operator()(PxdbHandle* handle) const { Pxdb_Destroy(handle); }
};
using StorePtr = std::unique_ptr<PxdbHandle, StoreFree>;

// An empty store with no callbacks.
StorePtr NewStore();

inline constexpr PxdbObjectType kAllTypes[] = {PxdbObjectComponent, PxdbObjectComposite, PxdbObjectDisk,
                                               PxdbObjectNode,      PxdbTimeReference,   PxdbDiscardedComp};

// Makes objects whose every field, text and list holds a random value that is not its default. A composite
// has a random tree of up to `treeLevels` levels; its nodes are the database's.
class ObjectMaker {
 public:
  explicit ObjectMaker(uint64_t seed, uint32_t treeLevels = 4) : filler_(seed), treeLevels_(treeLevels) {}

  ObjectPtr Make(PxdbObjectType type, const XeraUuid& uuid);
  ObjectPtr Make(PxdbObjectType type) { return Make(type, NextUuid()); }
  std::mt19937_64& Random() { return filler_.Random(); }
  XeraUuid NextUuid();

 private:
  void FillComposite(PxdbCompositeInfo* info);
  void FillDisk(PxdbDiskInfo* disk);
  void FillNode(PxdbNodeInfo* node);

  RecordsTesting::Filler filler_;
  uint32_t treeLevels_;
};

// A composite whose tree is a Configuration over a RAID_1 of `mirrors` Components, each with a weight of 0
// unless `weights` says otherwise, and a policy of a few attributes.
ObjectPtr MirrorComposite(const XeraUuid& uuid, uint32_t mirrors, bool zeroWeights);

// How much of an object a comparison looks at.
enum class Compare {
  kEverything,
  kMarshalled,  // Without what the marshalled form leaves out: a disk's outgoing record and revisions.
};

// Empty when both objects hold the same, else the first difference.
std::string Difference(const PxdbObject* expected, const PxdbObject* actual, Compare scope);

// The object's marshalled form, through a size-only pass.
std::vector<uint8_t> Marshal(const PxdbObject* object);
// NUK_OK and the object read from the whole buffer, else the status.
NUK_ReturnStatus Unmarshal(const std::vector<uint8_t>& bytes, ObjectPtr* object);

}  // namespace PxdbTesting
