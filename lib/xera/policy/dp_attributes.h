#pragma once

// The data-protection attributes, which a policy record and a XeraDataProtectionPolicy both hold under
// the same names. Each list takes a macro of one argument, the attribute's name.

// Every value of the comparison set must agree for two policies to protect alike.
#define XERA_DP_COMPARED_ATTRIBUTES(X) \
  X(localSnapshotFrequency)            \
  X(localQuiesceEveryMth)              \
  X(localInstancesRetained)            \
  X(protectionCgUuid)                  \
  X(archivalArchiveMth)                \
  X(archivalArchiveOnlyQuiesced)       \
  X(archivalRecentRestorePoints)       \
  X(archivalHourlyRestorePoints)       \
  X(archivalDailyRestorePoints)        \
  X(archivalWeeklyRestorePoints)       \
  X(archivalMonthlyRestorePoints)

// All sixteen but the text `remotePolicyTag`, which owns memory and is handled on its own.
#define XERA_DP_PLAIN_ATTRIBUTES(X) \
  XERA_DP_COMPARED_ATTRIBUTES(X)    \
  X(isProtectionCgLeader)           \
  X(remoteRpo)                      \
  X(remoteInstancesRetained)        \
  X(targetSourceCgUuid)

#define XERA_DP_ALL_ATTRIBUTES(X) \
  XERA_DP_PLAIN_ATTRIBUTES(X)     \
  X(remotePolicyTag)
