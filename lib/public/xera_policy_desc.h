/*
 * Describes two policy structs as constant tables, one row per attribute, that let generic
 * marshalling code handle a record without code of its own for each member. Each row ties a value
 * to its flag word, and a closing entry ends each table. The second table names the same sixteen
 * attributes, in the same order, with which the first one ends, but binds them to the smaller
 * data-protection record. Nothing here changes at run time, and as the tables are inline
 * constants, every source file that includes them shares one copy.
 */
#pragma once

// The descriptors of the policy records, and their names for the marshaller's log lines. Both records are
// stored as attribute lists.

#include "xera_expr_fields.h"
#include "xera_policy_record.h"

// Builds the flag member's name by pasting, so stripeWidth is paired with stripeWidthFlags, and a
// member without such a partner does not compile. The pairing matters because the flag word can
// put an attribute in the list by itself: a value at its default is still written with flags 0x80,
// but not with 0x100, whose low byte is 0.
#define XERA_POLICY_ATTRIBUTE(Record, member) EXPRMSH_ATTRIBUTE(Record, member, member##Flags)

// Plain text that the compiler does not compare with the struct's name, so renaming the struct
// needs a matching edit here.
inline constexpr char kXeraConfigurationPolicyName[] = "XeraConfigurationPolicy";
// Row order shows in the output: a normalised profile lists its attributes in this order. The rows
// follow the struct's declaration order, and kExprMshEnd has to stay last. A member added to the
// struct without a row here still compiles, but the table then knows nothing of it.
inline constexpr ExprMshFieldDesc kXeraConfigurationPolicyDesc[] = {
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, readOPS),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, writeOPS),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, stripeWidth),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, cacheReservation),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, averageReadSize),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, averageWriteSize),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, readLatency),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, readLatencyVariance),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, writeLatency),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, writeLatencyVariance),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, addressSpace),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, capacity),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, proportionalCapacity),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, hostFailuresToTolerate),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, affinity),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, antiAffinity),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, delayedReservation),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, forceProvisioning),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, fullyProvisioned),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, testConfiguration),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, disableReadCache),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, affinityMandatory),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, rotkProfileId),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, rotkProfileGenerationNumber),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, objectVersion),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, spaceEfficiency),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, storageType),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, replicaPreference),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, migrateForDecom),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, iopsLimit),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, checksumDisabled),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, subFailuresToTolerate),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, CSN),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, SCSN),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, rotkProfileName),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, locality),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, useNativeSnapshots),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, localSnapshotFrequency),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, localQuiesceEveryMth),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, localInstancesRetained),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, protectionCgUuid),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, isProtectionCgLeader),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalArchiveMth),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalArchiveOnlyQuiesced),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalRecentRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalHourlyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalDailyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalWeeklyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, archivalMonthlyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, remoteRpo),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, remoteInstancesRetained),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, remotePolicyTag),
    XERA_POLICY_ATTRIBUTE(XeraConfigurationPolicy, targetSourceCgUuid),
    kExprMshEnd,
};

inline constexpr char kXeraDataProtectionPolicyName[] = "XeraDataProtectionPolicy";
// These rows cannot be replaced by a block copy between the two records, because padding differs:
// protectionCgUuid lies 24 bytes after localSnapshotFrequency here, but 28 in
// XeraConfigurationPolicy, where the group starts at offset 500. A new data-protection attribute
// needs a member in both structs and a row in both tables. Callers also free a record's copied
// remotePolicyTag through this table, so that row matters for ownership as well as for reading and
// writing.
inline constexpr ExprMshFieldDesc kXeraDataProtectionPolicyDesc[] = {
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, localSnapshotFrequency),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, localQuiesceEveryMth),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, localInstancesRetained),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, protectionCgUuid),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, isProtectionCgLeader),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalArchiveMth),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalArchiveOnlyQuiesced),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalRecentRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalHourlyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalDailyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalWeeklyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, archivalMonthlyRestorePoints),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, remoteRpo),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, remoteInstancesRetained),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, remotePolicyTag),
    XERA_POLICY_ATTRIBUTE(XeraDataProtectionPolicy, targetSourceCgUuid),
    kExprMshEnd,
};

#undef XERA_POLICY_ATTRIBUTE
