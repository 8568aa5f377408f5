#pragma once

// The storage-control bridge: the one object through which the host storage-system provider reaches the
// host's storage-control library for disk work, network interfaces and encryption.
//
// Disk-changing library operations run one at a time under the bridge's operation lock, a timed lock that
// every caller awaits for at most 240 seconds before it gets `Kiv::Fault::Timedout`. Disk arguments and
// results travel as SOAP text of the API version "kiv.version.version13". The bridge keeps a cache of the
// library's disk list and answers eligibility questions from it; disk-changing operations mark it invalid
// when they finish.
//
// Lock order: the operation lock, then the cache mutex. Neither is held while the host agent is asked for
// its disks, since the agent may call back into the provider. The object lock of the lockable base is never
// taken by the bridge itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "kiv/base_types.h"
#include "lindrel/lockable.h"
#include "lindrel/logger.h"
#include "lindrel/optional.h"
#include "lindrel/ref.h"
#include "quelo/method_fault.h"
#include "quelo/session.h"
#include "xera/storage_host_types.h"
#include "xeralib/xera_info.h"

namespace Xerasvc {

using DiskArray = Quelo::DataArray<Kiv::Host::ScsiDisk>;
using DiskMappingArray = Quelo::DataArray<Kiv::Xera::Host::DiskMapping>;
using DiskMapResultArray = Quelo::DataArray<Kiv::Xera::Host::DiskMapResult>;
using DiskResultArray = Quelo::DataArray<Kiv::Xera::Host::DiskResult>;
using Trunctl::Xera::DiskOpProgress;
using Trunctl::Xera::XeraDiskEntry;
using Trunctl::Xera::XeraDiskGroupEntry;

// The API version of every SOAP text that the bridge reads or writes.
inline constexpr const char kSoapVersion[] = "kiv.version.version13";
// How long a caller waits for the operation lock.
inline constexpr int kOperationLockSeconds = 240;

// One storage network interface, as the provider and the provider module exchange it.
struct XeraNicConfig {
  std::string nuknicName;
  std::string upstreamIpV4Address;
  std::string downstreamIpV4Address;
  std::string upstreamIpV6Address;
  std::string downstreamIpV6Address;
  int32_t upstreamPort = 0;
  int32_t downstreamPort = 0;
  bool xeraTraffic = false;
  bool witnessTraffic = false;

  bool operator==(const XeraNicConfig&) const = default;
};

// The encryption information exchanged between the provider and the bridge. The switches are 1 true,
// 0 false and negative for no value; an absent optional is a value that the library does not have, or that
// an update leaves as it is.
struct EncryptionInfoRecord {
  int8_t enabled = -1;
  int8_t changing = -1;
  int8_t eraseDisksBeforeUse = -1;
  std::optional<int32_t> dekGeneration;
  std::optional<std::string> kekId;
  std::optional<std::string> hostKeyId;
  std::optional<std::string> clientCert;
  std::optional<std::string> clientKey;  // Secret: never logged.
  std::optional<std::vector<Trunctl::Xera::KmsInfo>> kmsServers;
  std::optional<std::vector<std::string>> kmsServerCerts;
};

// Which cache entries a disk query keeps: every entry, unless a state or a reason is asked for.
struct DiskQueryFilter {
  bool useState = false;
  int32_t state = 0;
  bool useReason = false;
  int32_t reason = 0;

  bool Passes(const XeraDiskEntry& entry) const {
    return (!useState || static_cast<int32_t>(entry.state) == state) &&
           (!useReason || static_cast<int32_t>(entry.reason) == reason);
  }
};

namespace Util {

// Holds the process-wide logger of the bridge's free routines (the host-agent disk query logs through it)
// for as long as it lives.
class XeraUtil : public Lindrel::ObjectImpl {
 public:
  explicit XeraUtil(Lindrel::Service::Logger* logger);
  ~XeraUtil() override;
  XeraUtil(const XeraUtil&) = delete;
  XeraUtil& operator=(const XeraUtil&) = delete;

  // The installed logger, or the default one when no bridge holds the slot.
  static Lindrel::Ref<Lindrel::Service::Logger> GetLogger();
};

}  // namespace Util

// Holds the operation lock for its scope. Taking it waits at most `seconds` on the shared clock, then throws
// `Kiv::Fault::Timedout`. `Release` gives the lock up early and throws if that fails; the destructor gives
// it up on every other exit and never throws, so an exception that passes is never replaced.
class XeraSynchronized {
 public:
  XeraSynchronized(Platform::TimedMutex& lock, const Lindrel::Service::Logger& logger, int seconds);
  ~XeraSynchronized();
  XeraSynchronized(const XeraSynchronized&) = delete;
  XeraSynchronized& operator=(const XeraSynchronized&) = delete;

  void Release();

 private:
  Platform::TimedMutex& lock_;
  const Lindrel::Service::Logger& logger_;
  bool holding_ = false;
};

struct MappingSources;

class XeraManagerImpl : public Lindrel::System::LockableObjectImpl {
 public:
  // `library` is the provider's reference to the library's information object; every call goes through
  // the object that it holds at the time. Throws `Trunctl::Lib::Xera::XeraCtlException` when the operation
  // lock cannot be made.
  XeraManagerImpl(Lindrel::Service::Logger* logger, std::shared_ptr<Trunctl::Xera::XeraInfo>* library);
  ~XeraManagerImpl() override;
  XeraManagerImpl(const XeraManagerImpl&) = delete;
  XeraManagerImpl& operator=(const XeraManagerImpl&) = delete;

  // Claiming disks (add_disks.cpp).
  virtual void AddDisks(const std::vector<std::string>& diskTexts, const std::string& taskId,
                        std::string& faultText, std::string& resultText);
  // Initialising given mappings (initialize_disks.cpp).
  virtual void InitializeDisks(const std::vector<std::string>& mappingTexts, const std::string& taskId,
                               std::string& faultText, std::string& resultText);
  // Removing disks and mappings (remove_disks.cpp).
  virtual void RemoveDisk(const std::string& disk, const std::string& evacuationMode,
                          const std::string& taskId, int32_t total, int32_t index, std::string& faultText);
  virtual void RemoveDiskMapping(const std::string& mappingText, const std::string& evacuationMode,
                                 const std::string& taskId, int32_t total, int32_t index,
                                 std::string& faultText);
  // The disk query (disk_cache.cpp). A null disk array is fetched from the host agent.
  virtual void QueryDisksForXera(const std::vector<std::string>& names, const DiskArray* disks,
                                 std::string& faultText, std::string& resultText);
  // Claiming every eligible disk (add_disks.cpp).
  virtual void AutoClaimDisks(const std::string& taskId, std::string& faultText, std::string& resultText);
  // Unmounting mappings (remove_disks.cpp). The unmount does not read `passThrough`.
  virtual void UnmountDiskMapping(const std::vector<std::string>& mappingTexts,
                                  const std::string& passThrough, std::string& faultText,
                                  std::string& resultText);
  virtual void UnmountDiskMappingEx(const std::vector<std::string>& mappingTexts,
                                    const std::string& evacuationMode, const std::string& taskId,
                                    std::string& faultText, std::string& resultText);
  // Storage information (storage_info.cpp). A null disk array is fetched from the host agent; the
  // operational state of found capacity disks is set in the caller's array.
  virtual void GetStorageInfo(Lindrel::Ref<DiskArray>& disks, std::string& resultText, bool& reschedule);
  // Cluster, network and fault-domain information (network_config.cpp).
  virtual void GetConfigInfo(Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx>& config);
  // Mounting unmounted disk groups (storage_info.cpp).
  virtual bool AutoMountDiskGroups();
  // Network interfaces (network_config.cpp).
  virtual void RefreshXeraInfo(std::vector<XeraNicConfig>& interfaces, bool refresh);
  virtual bool UpdateNetworkConfig(const std::vector<std::shared_ptr<XeraNicConfig>>& requested);
  // Encryption (encryption_config.cpp; storage_info.cpp for the state and the information).
  virtual void UpdateEncryptionConfig(const EncryptionInfoRecord* record, bool& kekRekeyed, bool& kmsReplaced,
                                      std::string& oldKekId, std::string& oldKmsClusterId);
  virtual void SyncEncryptionState(bool first, bool second, const std::string& firstKeyId,
                                   const std::string& secondKeyId);
  virtual void GetEncryptionInfo(EncryptionInfoRecord& record, bool refresh);
  // The library's disk groups (storage_info.cpp).
  virtual void GetDiskGroups(std::vector<XeraDiskGroupEntry>& groups);
  // Initialising mappings (initialize_disks.cpp). Never throws a fault: it comes back in `fault`.
  virtual void InitializeDisksWithMappings(const DiskMappingArray* mappings, const std::string& taskId,
                                           Lindrel::Ref<DiskMapResultArray>& results,
                                           Lindrel::Ref<Quelo::MethodFault>& fault);
  virtual void CheckDisksForMapping(Kiv::Xera::Host::DiskMapping* mapping,
                                    Kiv::Xera::Host::DiskMapResult* result);
  virtual void CheckDiskUniqueness(const DiskMappingArray* mappings);
  // Whether the mapping matches an existing disk group; called with the operation lock held
  // (remove_disks.cpp).
  virtual bool ValidateDiskMapping(const Kiv::Xera::Host::DiskMapping* mapping);
  // One mapping's library work, each under the operation lock (initialize_disks.cpp).
  virtual void FormatDiskMapping(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks,
                                 const std::string& taskId, int32_t total, int32_t index);
  virtual void RestampDisks(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks,
                            const std::string& taskId, int32_t total, int32_t index);
  virtual void FormatDisks(Kiv::Xera::Host::DiskMapping* mapping, const std::string& taskId, int32_t total,
                           int32_t index, Kiv::Xera::Host::DiskMapResult* result);
  // Unmounting one mapping under the operation lock (remove_disks.cpp).
  virtual void UnmountExistingDiskMapping(Kiv::Xera::Host::DiskMapping* mapping,
                                          const std::string& passThrough,
                                          Lindrel::Ref<Quelo::MethodFault>& fault);
  virtual void UnmountFoundDiskMapping(Kiv::Xera::Host::DiskMapping* mapping,
                                       const std::string& evacuationMode, const std::string& taskId,
                                       int32_t total, int32_t index, Lindrel::Ref<Quelo::MethodFault>& fault);

  // The disk cache (disk_cache.cpp). The Locked form expects the cache mutex held.
  void RefreshDiskCacheLocked(bool force);
  void RefreshDiskCache(bool force);
  void InvalidateDiskCache();

  const Lindrel::Service::Logger& GetLogger() const { return *logger_; }
  // Whether no operation holds the operation lock now; a snapshot.
  bool OperationLockIsFree() const { return !operationLock_.IsLocked(); }
  // The library's information object as the provider's reference holds it now.
  std::shared_ptr<Trunctl::Xera::XeraInfo> GetLibrary() const { return *library_; }

 protected:
  // What the mapping computation of the claims reads: the library, the cache and the host agent, the
  // last with this object's lock released (add_disks.cpp).
  MappingSources GetMappingSources();
  // Unmounts each mapping of the texts in turn, one result a mapping (remove_disks.cpp).
  using UnmountOne = std::function<void(Kiv::Xera::Host::DiskMapping* mapping, size_t position,
                                        Lindrel::Ref<Quelo::MethodFault>& fault)>;
  void UnmountEach(const std::vector<std::string>& mappingTexts, std::string& faultText,
                   std::string& resultText, const UnmountOne& unmount);

  // The cache entries of `names` (all when empty) that pass the filter, in cache order; refreshed first
  // when invalid if `refresh` (disk_cache.cpp).
  std::vector<XeraDiskEntry> SelectCacheEntries(const std::vector<std::string>& names,
                                                const DiskQueryFilter& filter, bool refresh);

  Platform::TimedMutex& OperationLock() { return operationLock_; }

 private:
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const Lindrel::Ref<Util::XeraUtil> util_;
  std::vector<XeraDiskEntry> diskCache_;  // Guarded by cacheMutex_.
  bool cacheValid_ = false;               // Guarded by cacheMutex_.
  Platform::TimedMutex operationLock_{"XeraManager.operation"};
  const Lindrel::Ref<Lindrel::System::Mutex> cacheMutex_;
  std::shared_ptr<Trunctl::Xera::XeraInfo>* const library_;
};

// Creation and access. `InitXeraManager` makes the logger "XeraPluginMgr" and the process's one bridge over
// the provider's library reference; false when anything fails. A second creation stops the process.
bool InitXeraManager(std::shared_ptr<Trunctl::Xera::XeraInfo>* library);
void CreateXeraManagerImpl(Lindrel::Service::Logger* logger,
                           std::shared_ptr<Trunctl::Xera::XeraInfo>* library);
// The singleton slot itself; empty until `InitXeraManager` succeeded.
Lindrel::Ref<XeraManagerImpl>& GetXeraManager();

// The SOAP text convention: a present result and fault are each serialised at kSoapVersion and appended to
// their texts; an absent one leaves its text as it is and logs that.
void SerializeResultAndFault(const Lindrel::Service::Logger& logger, std::string& resultText,
                             std::string& faultText, const Quelo::Any* result,
                             const Quelo::MethodFault* fault);
// One value as SOAP text at kSoapVersion.
std::string SerializeSoapText(const Quelo::Any& value);
// Decodes a SOAP text of a disk or a disk mapping. Throws for a text that does not decode; an object of
// another type stops the process.
Lindrel::Ref<Kiv::Host::ScsiDisk> DecodeScsiDisk(const std::string& text);
Lindrel::Ref<Kiv::Xera::Host::DiskMapping> DecodeDiskMapping(const std::string& text);

// The API fault for a library exception; it replaces whatever `fault` held.
void ConvertXeraCtlException(const Trunctl::Lib::Xera::XeraCtlException& exception,
                             Lindrel::Ref<Quelo::MethodFault>& fault);
// Folds `newFault` into `accumulated`: the first fault stays itself, two or more become one
// `Kiv::Fault::XeraFault` with all their fault messages in order.
void MergeFault(const Quelo::MethodFault* newFault, Lindrel::Ref<Quelo::MethodFault>& accumulated);
// A localizable message with a key and no arguments.
Lindrel::Ref<Quelo::LocalizableMessage> MakeFaultMessage(const std::string& key);

// "LogDiskMappings: Mapping[i]: { SSD: <cache disk>, MDs: <capacity disks> }" for each mapping.
void LogDiskMappings(const Lindrel::Service::Logger& logger, const DiskMappingArray* mappings);
void LogDiskMapping(const Lindrel::Service::Logger& logger, const Kiv::Xera::Host::DiskMapping* mapping,
                    size_t position);
// The format with the value, or with "<unset>".
void LogOptional(const Lindrel::Service::Logger& logger, Lindrel::Service::LogLevel level,
                 std::string_view format, const Lindrel::Optional<std::string>& value);

// Names of lost disks: "xera:" and the 36-character xera UUID.
bool IsXeraUuidName(std::string_view name);
// The UUID of such a name, or empty for any other text.
std::string XeraUuidFromName(std::string_view name);

// The authorized session of the internal user "System", made on first use.
void GetSystemSession(Lindrel::Ref<Lindrel::Session>& session);

// The number of members of a runtime-information record and of a host status; 0 without either.
int32_t RuntimeInfoNodeCount(const Kiv::Xera::Host::XeraRuntimeInfo* info);
int32_t HostStatusNodeCount(const Kiv::Xera::Host::ClusterStatus* status);

// Disk results (disk_cache.cpp).
// Appends to `out`, in cache order, the entries named in `names` (every one when empty) that pass the
// filter. The caller holds the cache mutex.
void LimitQueryDisksForXera(const Lindrel::Service::Logger& logger, const std::vector<std::string>& names,
                            const DiskQueryFilter& filter, const std::vector<XeraDiskEntry>& cache,
                            std::vector<XeraDiskEntry>& out);
// One result for each entry that pairs with a disk of `disks` (fetched from the host agent when null);
// `out` is replaced. Capacity-flash disks are reported as flash only with `reportCapacityFlashAsSsd`.
void MarshalTrunctlDiskResults(const Lindrel::Service::Logger& logger, const DiskArray* disks,
                               const std::vector<XeraDiskEntry>& entries, Lindrel::Ref<DiskResultArray>& out,
                               bool reportCapacityFlashAsSsd);
Lindrel::Ref<Kiv::Xera::Host::DiskResult> MarshalTrunctlDiskResult(const XeraDiskEntry& entry,
                                                                   const DiskArray* disks,
                                                                   bool reportCapacityFlashAsSsd);
// The first disk whose canonical name is `name`, or null.
Kiv::Host::ScsiDisk* FindDiskByName(const DiskArray* disks, std::string_view name);
// The record that stands for a disk whose device is lost.
Lindrel::Ref<Kiv::Host::ScsiDisk> MakeAbsentDisk(const std::string& xeraUuid, bool ssd);
// A copy without durable name, alternate names and inquiry data.
Lindrel::Ref<Kiv::Host::ScsiDisk> TrimDiskCopy(const Kiv::Host::ScsiDisk& disk);
// The DiskResult state text of a library disk state.
std::string DiskStateText(Trunctl::Xera::DiskState state);
// Why a disk of that reason cannot be used, or null.
Lindrel::Ref<Quelo::MethodFault> IneligibilityFault(const XeraDiskEntry& entry);
// The host agent's SCSI disks. Throws the agent's fault, or `Quelo::Fault::SystemError`; must not be called
// with a bridge lock held.
void GetDisksFromPlend(Lindrel::Ref<DiskArray>& out);
Lindrel::Ref<DiskArray> ScsiDisksFromDeviceInfo(const Kiv::Host::StorageDeviceInfo* info);
// The canonical names of a mapping's cache disk and capacity disks, appended to `names`, which is then
// sorted.
void CollectMappingDiskNames(const Kiv::Xera::Host::DiskMapping* mapping, std::vector<std::string>& names);

// Configuration information (network_config.cpp; MarshalClusterInfo in storage_info.cpp).
void MarshalClusterInfo(Trunctl::Xera::XeraInfo& library, Kiv::Xera::Host::ConfigInfoEx* config);
void MarshalNetworkInfo(Trunctl::Xera::XeraInfo& library, Kiv::Xera::Host::ConfigInfoEx* config);
void MarshalFaultDomainInfo(const Lindrel::Service::Logger& logger, Trunctl::Xera::XeraInfo& library,
                            Kiv::Xera::Host::ConfigInfoEx* config);
// Throws `Trunctl::Lib::Xera::XeraCtlException` on the first rule that the record breaks
// (encryption_config.cpp).
void ValidateEncryptionConfig(const XeraManagerImpl& bridge, const EncryptionInfoRecord& record);

}  // namespace Xerasvc
