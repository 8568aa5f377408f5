// The Configuration at the root: one data subtree, whose results become the object's, and the witnesses
// whose disks the object also uses.

#include <cstring>

#include "eval_walk.h"
#include "fold_steps.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"

namespace {

// Low byte of `checksumPolicy`.
enum class ChecksumPolicy : uint8_t { kEnabled = 0, kDisabled = 1, kEnabledOnRead = 2 };

uint32_t DataSubtrees(const XeraZobConfigNode* configuration) {
  uint32_t count = 0;
  for (const XeraZobConfigNode* child : XeraConfigChildren(configuration)) {
    count += child->type != XeraZobNodeType::kWitness ? 1 : 0;
  }
  return count;
}

// Parts per million of the size, the unit of the policy attribute. A reservation beyond what that unit can
// say is held at its largest value.
uint32_t CacheReservation(const XeraConfigEvalLevel* level) {
  if (level->size == 0) {
    return 0;
  }
  const double partsPerMillion =
      (static_cast<double>(level->readCacheBytes) * 100.0 / static_cast<double>(level->size)) * 10000.0;
  return partsPerMillion >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(partsPerMillion);
}

void SetChecksumDisabled(const XeraZobConfigNode* configuration, XeraConfigEvalLevel* level) {
  const auto policy = static_cast<uint8_t>(configuration->configuration.checksumPolicy);
  switch (static_cast<ChecksumPolicy>(policy)) {
    case ChecksumPolicy::kDisabled:
      level->policy.checksumDisabled = 1;
      return;
    case ChecksumPolicy::kEnabled:
    case ChecksumPolicy::kEnabledOnRead:
      level->policy.checksumDisabled = 0;
      return;
  }
  Warning("Malformed tree.  Unknown checksum policy %u\n", configuration->configuration.checksumPolicy);
  level->policy.checksumDisabled = 0;
  level->wellFormed = false;
}

}  // namespace

NUK_ReturnStatus XeraConfigFold_Configuration(MemPool* pool, XeraZobConfigNode* parent,
                                              XeraZobConfigNode* child, XeraConfigEvalLevel* childLevel,
                                              XeraConfigEvalLevel* parentLevel) {
  if (child->type == XeraZobNodeType::kWitness) {
    if (!childLevel->unavailable) {
      (void)XeraConfigUuidList_AddAll(pool, &parentLevel->disks, &childLevel->disks);
    }
    return NUK_OK;
  }

  // The data subtree's results become the object's, together with the witnesses' disks folded so far.
  (void)XeraConfigUuidList_AddAll(pool, &childLevel->disks, &parentLevel->disks);
  XeraConfigUuidList_Free(pool, &parentLevel->disks);
  XeraConfigEval_FreeLevelLists(pool, parentLevel);
  std::memcpy(static_cast<void*>(parentLevel), childLevel, sizeof *parentLevel);
  // The parent owns the lists now; the child's level must not point at them any more.
  childLevel->disks = {};
  childLevel->hosts = {};
  childLevel->faultDomains = {};

  parentLevel->policy.cacheReservation = CacheReservation(parentLevel);
  XeraEval_SetEvalSize(parent, parentLevel->size);
  SetChecksumDisabled(parent, parentLevel);
  parentLevel->policy.CSN = parent->configuration.CSN;
  parentLevel->policy.SCSN = parent->configuration.SCSN;

  const uint32_t dataSubtrees = DataSubtrees(parent);
  if (dataSubtrees != 1) {
    Warning("Malformed tree.  Expected 1 data bearing subtree, found %d.\n", static_cast<int>(dataSubtrees));
    parentLevel->wellFormed = false;
  }
  return NUK_OK;
}
