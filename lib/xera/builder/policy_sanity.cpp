// The sanity check of a policy before it is applied to an object: every rule runs, and each one that
// fails marks its attribute.

#include <cstring>

#include "exprconv/exprconv.h"
#include "pendra/mem_pool.h"
#include "policy_text.h"
#include "xera_config_eval.h"
#include "xera_config_tree.h"

namespace {

constexpr uint32_t kPercentLimit = 100;
constexpr uint32_t kMostCacheReservation = 1000000;  // Parts per million: all of the object.
constexpr uint32_t kMostFailuresToTolerate = 3;
// Erasure coding with capacity in mind protects against fewer failures.
constexpr uint32_t kMostFailuresForCapacity = 2;
constexpr uint32_t kMostStripeWidth = 256;
constexpr uint32_t kMostObjectVersion = 7;

// No affinity list may name these: the nil UUID and the two that stand for no host and the local host.
constexpr XeraUuid kReservedUuids[] = {
    XeraUuid{},
    XeraUuid{{0, 0, 0, 1}},
    XeraUuid{{0, 0, 0, 2}},
};

bool NamesReservedUuid(const XeraConfigUuidList& list) {
  for (const XeraUuid& uuid : list) {
    for (const XeraUuid& reserved : kReservedUuids) {
      if (uuid == reserved) {
        return true;
      }
    }
  }
  return false;
}

template <typename Range>
bool IsSet(const Range& range, uint32_t flags) {
  return range.low != 0 || range.high != 0 || XeraPolicy_IsPresent(flags);
}

// Whether a test configuration's text is a configuration tree, by way of scratch memory from `pool`.
// NUK_NO_MEMORY when that cannot be had.
NUK_ReturnStatus CheckTestConfiguration(MemPool* pool, const char* text, bool* valid) {
  auto* state = static_cast<XeraZobWalkState*>(pool->Allocate(sizeof(XeraZobWalkState)));
  void* buffer = pool->Allocate(kXeraZobScratchSize);
  if (state == nullptr || buffer == nullptr) {
    pool->Free(buffer);
    pool->Free(state);
    return NUK_NO_MEMORY;
  }
  const size_t textLength = std::strlen(text);
  uint32_t length = kXeraZobScratchSize;
  *valid = false;
  if (textLength <= UINT32_MAX &&
      XeraExprConv_TextToBin(text, static_cast<uint32_t>(textLength), buffer, &length) == NUK_OK) {
    const XeraZobAllocOps ops{.exprAllocator = &exprDefaultAlloc};
    XeraZobConfigNode* root = nullptr;
    *valid = XERAZOB_UmshSingleConfiguration(&ops, nullptr, buffer, length, &root) == NUK_OK;
    XERAZOB_DeallocConfiguration(state, root, &ops, nullptr);
  }
  pool->Free(buffer);
  pool->Free(state);
  return NUK_OK;
}

class SanityCheck {
 public:
  SanityCheck(XeraConfigurationPolicy* policy, uint64_t objectSize) : p_(*policy), objectSize_(objectSize) {}

  bool Valid() const { return valid_; }

  void CheckLimits() {
    Mark(&p_.capacityFlags, p_.capacity.low > objectSize_ || p_.capacity.high > objectSize_ ||
                                p_.capacity.high < p_.capacity.low);
    Mark(&p_.proportionalCapacityFlags, p_.proportionalCapacity.low > kPercentLimit ||
                                            p_.proportionalCapacity.high > kPercentLimit ||
                                            p_.proportionalCapacity.low > p_.proportionalCapacity.high);
    Mark(&p_.cacheReservationFlags,
         p_.disableReadCache == 1 ? p_.cacheReservation != 0 : p_.cacheReservation > kMostCacheReservation);
    Mark(&p_.stripeWidthFlags, p_.stripeWidth > kMostStripeWidth);
    Mark(&p_.objectVersionFlags, p_.objectVersion > kMostObjectVersion);
  }

  // Attributes that are carried but not supported: any value, or their mere presence, is refused.
  void CheckUnsupported() {
    Mark(&p_.averageReadSizeFlags, p_.averageReadSize != 0 || XeraPolicy_IsPresent(p_.averageReadSizeFlags));
    Mark(&p_.averageWriteSizeFlags,
         p_.averageWriteSize != 0 || XeraPolicy_IsPresent(p_.averageWriteSizeFlags));
    Mark(&p_.readLatencyFlags, IsSet(p_.readLatency, p_.readLatencyFlags));
    Mark(&p_.writeLatencyFlags, IsSet(p_.writeLatency, p_.writeLatencyFlags));
  }

  void CheckPlacement() {
    Mark(&p_.affinityFlags, NamesReservedUuid(p_.affinity));
    Mark(&p_.antiAffinityFlags, NamesReservedUuid(p_.antiAffinity));

    const bool forCapacity = XeraPolicy_IsPresent(p_.replicaPreferenceFlags) &&
                             XeraConfig_TextNames(p_.replicaPreference, "Capacity");
    const uint32_t mostFailures = forCapacity ? kMostFailuresForCapacity : kMostFailuresToTolerate;
    const bool localityPresent = XeraPolicy_IsPresent(p_.localityFlags);
    // A locality other than "None" keeps the object on one host, which then cannot fail.
    const bool pinnedToHost =
        p_.locality != nullptr && !(localityPresent && XeraConfig_TextNames(p_.locality, "None"));
    Mark(&p_.hostFailuresToTolerateFlags,
         p_.hostFailuresToTolerate > mostFailures || (p_.hostFailuresToTolerate != 0 && pinnedToHost));
    Mark(&p_.subFailuresToTolerateFlags, p_.subFailuresToTolerate > mostFailures);

    Mark(&p_.localityFlags,
         (p_.locality != nullptr && !localityPresent) ||
             (localityPresent &&
              !XeraConfig_TextNamesAny(p_.locality, {"None", "Preferred", "NonPreferred", "HostLocal"})));
    Mark(&p_.storageTypeFlags, XeraPolicy_IsPresent(p_.storageTypeFlags) &&
                                   !XeraConfig_TextNamesAny(p_.storageType, {"Hybrid", "AllFlash", "Any"}));
  }

  NUK_ReturnStatus CheckTestConfiguration(MemPool* pool) {
    if (p_.testConfiguration == nullptr) {
      return NUK_OK;
    }
    bool valid = false;
    if (pool == nullptr || ::CheckTestConfiguration(pool, p_.testConfiguration, &valid) != NUK_OK) {
      return NUK_NO_MEMORY;
    }
    Mark(&p_.testConfigurationFlags, !valid);
    return NUK_OK;
  }

 private:
  void Mark(uint32_t* flags, bool invalid) {
    if (invalid) {
      *flags |= kXeraPolicyInvalid;
      valid_ = false;
    }
  }

  XeraConfigurationPolicy& p_;
  uint64_t objectSize_;
  bool valid_ = true;
};

}  // namespace

NUK_ReturnStatus XeraConfig_PolicySanity(MemPool* pool, uint64_t objectSize,
                                         XeraConfigurationPolicy* policy) {
  if (policy == nullptr) {
    return NUK_BAD_PARAM;
  }
  MemPool heap{};
  if (pool == nullptr && MemPool_InitOnStdHeap(&heap)) {
    pool = &heap;
  }
  SanityCheck check(policy, objectSize);
  check.CheckLimits();
  check.CheckUnsupported();
  check.CheckPlacement();
  if (check.CheckTestConfiguration(pool) != NUK_OK) {
    return NUK_NO_MEMORY;
  }
  return check.Valid() ? NUK_OK : NUK_BAD_PARAM;
}
