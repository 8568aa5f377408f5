#pragma once

// Where the host keeps what the storage-control libraries know; each is resolved under the root.
namespace Trunctl::Xera::Model::Paths {

inline constexpr const char* kHostDescription = "/etc/drumel/host.json";
inline constexpr const char* kDiskState = "/etc/drumel/xeralib/disks.json";
inline constexpr const char* kHostState = "/etc/drumel/xeralib/host.json";
inline constexpr const char* kSealingKey = "/etc/drumel/xeralib/sealing.key";
inline constexpr const char* kVolumes = "/kdfs/volumes";
// What lasts only while the host runs.
inline constexpr const char* kSharedSecret = "/var/run/drumel/xeralib/shared-secret";
inline constexpr const char* kCollectorStopped = "/var/run/drumel/xeralib/collector-stopped";
inline constexpr const char* kDaemonPid = "/var/run/drumel/xeramgmtd.pid";

}  // namespace Trunctl::Xera::Model::Paths
