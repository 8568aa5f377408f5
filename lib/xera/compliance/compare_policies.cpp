// Whether an object's actual policy meets its expected one, attribute by attribute.
//
// Each comparison marks the actual attribute compliant or not. Some attributes always count as met, the
// placement rules are checked against the disks in use, and the answer is 1 only when every comparison
// passes.

#include <cstdint>

#include "builder/placement_checks.h"
#include "object_entries.h"
#include "pendra/log.h"
#include "xera_pxdb_store.h"

namespace {

// An object that checksums nothing, whatever its policy asks.
inline constexpr uint32_t kChecksumPolicyDisabled = 2;
// Below 100 percent, a proportional reservation means little on a deduplicating cluster.
inline constexpr uint32_t kPartialReservationLow = 1;
inline constexpr uint32_t kPartialReservationHigh = 99;

void SetCompliant(uint32_t* flags) { *flags |= kXeraPolicyCompliant; }
void ClearCompliant(uint32_t* flags) { *flags &= ~kXeraPolicyCompliant; }

class Comparison {
 public:
  Comparison(PxdbHandle* db, const XeraConfigurationPolicy& expected, XeraConfigurationPolicy& actual,
             const XeraZobConfigNode& root, const XeraUuid& owner)
      : db_(db), e_(expected), a_(actual), root_(root), owner_(owner) {}

  uint8_t Run() {
    for (uint32_t* flags :
         {&a_.forceProvisioningFlags, &a_.iopsLimitFlags, &a_.storageTypeFlags, &a_.replicaPreferenceFlags}) {
      SetCompliant(flags);
    }
    CompareChecksum();
    CompareProportionalCapacity();
    AtLeast(a_.capacity.low, e_.capacity.low, &a_.capacityFlags);
    AtLeast(a_.capacity.high, e_.capacity.high, &a_.capacityFlags);
    AtLeast(a_.hostFailuresToTolerate, e_.hostFailuresToTolerate, &a_.hostFailuresToTolerateFlags);
    AtLeast(a_.subFailuresToTolerate, e_.subFailuresToTolerate, &a_.subFailuresToTolerateFlags);
    AtLeast(a_.stripeWidth, e_.stripeWidth, &a_.stripeWidthFlags);
    AtLeast(a_.cacheReservation, e_.cacheReservation, &a_.cacheReservationFlags);
    ComparePlacement();
    return compliant_;
  }

 private:
  // The result starts here: the checksum decides its first value.
  void CompareChecksum() {
    const bool disabledByObject = root_.configuration.checksumPolicy == kChecksumPolicyDisabled;
    if (a_.checksumDisabled == e_.checksumDisabled && !disabledByObject) {
      SetCompliant(&a_.checksumDisabledFlags);
      compliant_ = 1;
      return;
    }
    ClearCompliant(&a_.checksumDisabledFlags);
    compliant_ = 0;
    if (disabledByObject) {
      a_.checksumDisabled = 1;
    }
  }

  // The flag ends up showing the high bound's test; the result reflects both.
  void CompareProportionalCapacity() {
    const uint32_t expectedLow = e_.proportionalCapacity.low;
    if (a_.proportionalCapacity.low < expectedLow) {
      if (Pxdb_IsDedupEnabled(db_) && expectedLow >= kPartialReservationLow &&
          expectedLow <= kPartialReservationHigh) {
        Log("Ignoring partial reservations for dedup Cluster");
        SetCompliant(&a_.proportionalCapacityFlags);
      } else {
        Fail(&a_.proportionalCapacityFlags);
      }
    } else {
      SetCompliant(&a_.proportionalCapacityFlags);
    }
    AtLeast(a_.proportionalCapacity.high, e_.proportionalCapacity.high, &a_.proportionalCapacityFlags);
  }

  void ComparePlacement() {
    SetCompliant(&a_.localityFlags);
    SetCompliant(&a_.affinityFlags);
    const bool localityNamed = e_.locality != nullptr;
    if (e_.affinityMandatory != 0 && !Meets(XeraAffinityMode::kAffinity, &e_.affinity)) {
      Fail(&a_.affinityFlags);
      if (localityNamed) {
        ClearCompliant(&a_.localityFlags);
      }
    }
    if (Meets(XeraAffinityMode::kAntiAffinity, &e_.antiAffinity)) {
      SetCompliant(&a_.antiAffinityFlags);
    } else {
      Fail(&a_.antiAffinityFlags);
    }
    if (localityNamed) {
      bool local = false;
      const NUK_ReturnStatus status =
          XeraConfig_HostLocalityCompliance(db_, &a_.affinity, owner_, &e_, &local);
      if (status != NUK_OK || !local) {
        Fail(&a_.affinityFlags);
        ClearCompliant(&a_.localityFlags);
      }
    }
  }

  // The disks in use (the actual affinity) against the expected targets; a failed check is not met.
  bool Meets(XeraAffinityMode mode, const XeraConfigUuidList* targets) {
    bool compliant = false;
    return XeraConfig_AffinityCompliance(db_, mode, &a_.affinity, targets, &compliant) == NUK_OK && compliant;
  }

  template <typename T>
  void AtLeast(T actual, T expected, uint32_t* flags) {
    if (actual < expected) {
      Fail(flags);
    } else {
      SetCompliant(flags);
    }
  }

  void Fail(uint32_t* flags) {
    ClearCompliant(flags);
    compliant_ = 0;
  }

  PxdbHandle* db_;
  const XeraConfigurationPolicy& e_;
  XeraConfigurationPolicy& a_;
  const XeraZobConfigNode& root_;
  const XeraUuid& owner_;
  uint8_t compliant_ = 0;
};

}  // namespace

uint8_t XeraCompliance_ComparePolicies(PxdbHandle* db, const XeraConfigurationPolicy* expected,
                                       XeraConfigurationPolicy* actual, const XeraZobConfigNode* root,
                                       const XeraUuid& owner) {
  return Comparison(db, *expected, *actual, *root, owner).Run();
}
