#pragma once

// The storage policy of an object. Each attribute is its value followed by a flag word; it is written to an
// attribute list when the value is not the default or the low byte of the flag word is not 0.

#include <cstddef>
#include <cstdint>

#include "base/uuid.h"
#include "xera_expr_fields.h"

// The bits of a flag word.
inline constexpr uint32_t kXeraPolicyPresent = kExprMshPresent;
inline constexpr uint32_t kXeraPolicyCompliant = 0x02;  // In an actual policy: it meets the expected one.
inline constexpr uint32_t kXeraPolicyInvalid = 0x80;    // Refused by XeraConfig_PolicySanity.

constexpr bool XeraPolicy_IsPresent(uint32_t flags) { return (flags & kXeraPolicyPresent) != 0; }

// Owns its texts and lists. An empty text is null.
struct XeraConfigurationPolicy {
  uint32Range readOPS;
  uint32_t readOPSFlags;
  uint32Range writeOPS;
  uint32_t writeOPSFlags;
  uint32_t stripeWidth;
  uint32_t stripeWidthFlags;
  uint32_t cacheReservation;  // Parts per million of the object's size.
  uint32_t cacheReservationFlags;
  uint32_t averageReadSize;
  uint32_t averageReadSizeFlags;
  uint32_t averageWriteSize;
  uint32_t averageWriteSizeFlags;
  uint64Range readLatency;
  uint32_t readLatencyFlags;
  uint64Range readLatencyVariance;
  uint32_t readLatencyVarianceFlags;
  uint64Range writeLatency;
  uint32_t writeLatencyFlags;
  uint64Range writeLatencyVariance;
  uint32_t writeLatencyVarianceFlags;
  uint64_t addressSpace;
  uint32_t addressSpaceFlags;
  uint64Range capacity;
  uint32_t capacityFlags;
  uint32Range proportionalCapacity;  // Percent of the size: reserved, and at most used.
  uint32_t proportionalCapacityFlags;
  uint32_t hostFailuresToTolerate;
  uint32_t hostFailuresToTolerateFlags;
  XeraConfigUuidList affinity;  // In an actual policy, the disks in use.
  uint32_t affinityFlags;
  XeraConfigUuidList antiAffinity;
  uint32_t antiAffinityFlags;
  uint32_t delayedReservation;
  uint32_t delayedReservationFlags;
  uint32_t forceProvisioning;
  uint32_t forceProvisioningFlags;
  uint32_t fullyProvisioned;
  uint32_t fullyProvisionedFlags;
  char* testConfiguration;  // The text form of a configuration tree.
  uint32_t testConfigurationFlags;
  uint32_t disableReadCache;
  uint32_t disableReadCacheFlags;
  uint32_t affinityMandatory;
  uint32_t affinityMandatoryFlags;
  char* rotkProfileId;  // The central profile that the policy came from.
  uint32_t rotkProfileIdFlags;
  int64_t rotkProfileGenerationNumber;
  uint32_t rotkProfileGenerationNumberFlags;
  uint32_t objectVersion;
  uint32_t objectVersionFlags;
  char* spaceEfficiency;
  uint32_t spaceEfficiencyFlags;
  char* storageType;
  uint32_t storageTypeFlags;
  char* replicaPreference;
  uint32_t replicaPreferenceFlags;
  uint32_t migrateForDecom;
  uint32_t migrateForDecomFlags;
  uint32_t iopsLimit;
  uint32_t iopsLimitFlags;
  uint32_t checksumDisabled;
  uint32_t checksumDisabledFlags;
  uint32_t subFailuresToTolerate;  // Inside one fault domain.
  uint32_t subFailuresToTolerateFlags;
  uint64_t CSN;
  uint32_t CSNFlags;
  uint64_t SCSN;
  uint32_t SCSNFlags;
  char* rotkProfileName;
  uint32_t rotkProfileNameFlags;
  char* locality;
  uint32_t localityFlags;
  uint32_t useNativeSnapshots;
  uint32_t useNativeSnapshotsFlags;

  // From here on, the attributes of XeraDataProtectionPolicy.
  uint32_t localSnapshotFrequency;
  uint32_t localSnapshotFrequencyFlags;
  uint32_t localQuiesceEveryMth;
  uint32_t localQuiesceEveryMthFlags;
  uint32_t localInstancesRetained;
  uint32_t localInstancesRetainedFlags;
  XeraUuid protectionCgUuid;  // The consistency group.
  uint32_t protectionCgUuidFlags;
  uint32_t isProtectionCgLeader;
  uint32_t isProtectionCgLeaderFlags;
  uint32_t archivalArchiveMth;
  uint32_t archivalArchiveMthFlags;
  uint32_t archivalArchiveOnlyQuiesced;
  uint32_t archivalArchiveOnlyQuiescedFlags;
  uint32_t archivalRecentRestorePoints;
  uint32_t archivalRecentRestorePointsFlags;
  uint32_t archivalHourlyRestorePoints;
  uint32_t archivalHourlyRestorePointsFlags;
  uint32_t archivalDailyRestorePoints;
  uint32_t archivalDailyRestorePointsFlags;
  uint32_t archivalWeeklyRestorePoints;
  uint32_t archivalWeeklyRestorePointsFlags;
  uint32_t archivalMonthlyRestorePoints;
  uint32_t archivalMonthlyRestorePointsFlags;
  uint32_t remoteRpo;
  uint32_t remoteRpoFlags;
  uint32_t remoteInstancesRetained;
  uint32_t remoteInstancesRetainedFlags;
  char* remotePolicyTag;
  uint32_t remotePolicyTagFlags;
  XeraUuid targetSourceCgUuid;
  uint32_t targetSourceCgUuidFlags;
};
// The health bindings embed two of these in an object that other modules fill in place.
static_assert(sizeof(XeraConfigurationPolicy) == 672);

// The data-protection attributes of a policy on their own.
struct XeraDataProtectionPolicy {
  uint32_t localSnapshotFrequency;
  uint32_t localSnapshotFrequencyFlags;
  uint32_t localQuiesceEveryMth;
  uint32_t localQuiesceEveryMthFlags;
  uint32_t localInstancesRetained;
  uint32_t localInstancesRetainedFlags;
  XeraUuid protectionCgUuid;  // The consistency group.
  uint32_t protectionCgUuidFlags;
  uint32_t isProtectionCgLeader;
  uint32_t isProtectionCgLeaderFlags;
  uint32_t archivalArchiveMth;
  uint32_t archivalArchiveMthFlags;
  uint32_t archivalArchiveOnlyQuiesced;
  uint32_t archivalArchiveOnlyQuiescedFlags;
  uint32_t archivalRecentRestorePoints;
  uint32_t archivalRecentRestorePointsFlags;
  uint32_t archivalHourlyRestorePoints;
  uint32_t archivalHourlyRestorePointsFlags;
  uint32_t archivalDailyRestorePoints;
  uint32_t archivalDailyRestorePointsFlags;
  uint32_t archivalWeeklyRestorePoints;
  uint32_t archivalWeeklyRestorePointsFlags;
  uint32_t archivalMonthlyRestorePoints;
  uint32_t archivalMonthlyRestorePointsFlags;
  uint32_t remoteRpo;
  uint32_t remoteRpoFlags;
  uint32_t remoteInstancesRetained;
  uint32_t remoteInstancesRetainedFlags;
  char* remotePolicyTag;
  uint32_t remotePolicyTagFlags;
  XeraUuid targetSourceCgUuid;
  uint32_t targetSourceCgUuidFlags;
};
// The data-protection daemon's client fills these in place.
static_assert(sizeof(XeraDataProtectionPolicy) == 168 &&
              offsetof(XeraDataProtectionPolicy, remotePolicyTag) == 128);
