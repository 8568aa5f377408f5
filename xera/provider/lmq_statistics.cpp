/*
 * Builds the packed statistics buffer in one pass: the size is checked, a zero-filled buffer is
 * allocated, the header is written, and then the objects of each VM are walked and its record
 * filled. An object's directory entry yields a configuration tree, whose traversal calls back into
 * a function that sums the physical bytes of active components by owner node. Shares are computed
 * only once a VM's sum is complete, since they need the final total. An entry that cannot be read
 * lowers the sums instead of failing the query, while an oversized buffer throws.
 */
#include "lmq_statistics.h"

#include <cstring>
#include <unordered_map>

#include "disk_operations.h"
#include "host_reference.h"
#include "object_tree.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera/storage_host_types.h"
#include "xera_capacity.h"
#include "xera_config_tree.h"
#include "xera_entry_payload_desc.h"
#include "xeralib/nukctl.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {
namespace {

using NukCtl::Xera::XeraUtil;

// A component in any other state is skipped with a warning and adds to neither the total nor the
// shares.
constexpr uint64_t kActiveComponentState = 5;
// Bytes to KiB.
constexpr unsigned kKiBShift = 10;

// What one VM's objects use: all bytes, and the bytes by owner node UUID text.
struct VmUsage {
  // Equals the sum of the values in byOwner, because both grow by the same amounts; the bound on
  // the shares in WriteVmRecord rests on this.
  uint64_t total = 0;
  std::unordered_map<std::string, uint64_t> byOwner;
};

// The argument of the component walk of one object.
struct ObjectWalk {
  // Holds references, so the sums land directly in the caller's VmUsage and survive a walk that
  // ends early.
  const Lindrel::Service::Logger& logger;
  VmUsage& usage;
};

// Shifting out one byte at a time gives little-endian output on any host and needs no alignment:
// 5120 (0x1400) becomes 00 14 00 00. The caller must keep offset + 4 within the buffer.
void PutU32(LmqStatsBuffer& buffer, size_t offset, uint32_t value) {
  for (size_t i = 0; i < sizeof value; ++i) {
    buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PutU64(LmqStatsBuffer& buffer, size_t offset, uint64_t value) {
  for (size_t i = 0; i < sizeof value; ++i) {
    buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The enter callback of an object's walk: adds one active component's physical usage to its owner.
NUK_ReturnStatus AccumulateComponentUsage(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  // Other nodes return NUK_OK so that the walk goes on to the components below them.
  if (node->type != XeraZobNodeType::kComponent) {
    return NUK_OK;
  }
  ObjectWalk& walk = *static_cast<ObjectWalk*>(arg);
  const std::string component = XeraUtil::XeraUuidToString(node->uuid);
  // Tested before the directory lookup, so an inactive component without an entry does not end the
  // walk.
  if (node->component.policy.componentState != kActiveComponentState) {
    walk.logger.Warning("Skip inactive component %1", component);
    return NUK_OK;
  }
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(TESSREntryType::KRIL_OBJECT);
  query.flags = kTessrQueryAnyOwner | kTessrQueryLatestFirst;
  query.uuid = node->uuid;
  TessrEntryPtr entry;
  NUK_ReturnStatus status = Tessr_FindWholeEntry(query, &entry);
  if (status != NUK_OK) {
    walk.logger.Error("Failed to query full entry for component %1", component);
    return status;
  }
  TessrKRILObjectEntry record{};
  // The payload starts right behind the entry header, so entry.get() + 1 is its first byte and
  // valueLength is its size.
  status = ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrKRILObjectEntryDesc, entry.get() + 1,
                                       entry->valueLength, kTessrKRILObjectEntryName, &record);
  if (status != NUK_OK) {
    walk.logger.Error("Failed to unmarshal full entry for component %1", component);
    return status;
  }
  // Copied out before the record's allocations are released; the entry has its own owner and stays
  // valid for reading the node below.
  const uint64_t bytes = record.physCapacityUsed;
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrKRILObjectEntryDesc, &record);
  walk.usage.total += bytes;
  // A new owner starts at 0, so components of 2 MiB and 1 MiB on one node end as 3 MiB under its
  // UUID text.
  walk.usage.byOwner[XeraUtil::XeraUuidToString(entry->owner)] += bytes;
  return NUK_OK;
}

// Adds the active components of the object whose entry header this is.
NUK_ReturnStatus CollectObjectHostUsage(const Lindrel::Service::Logger& logger, VmUsage& usage,
                                        const TESSREntryHeader& header) {
  XeraConfigTreePtr tree;
  const NUK_ReturnStatus status = ReadObjectTree(logger, header, tree);
  if (status != NUK_OK) {
    return status;
  }
  ObjectWalk walk{logger, usage};
  XeraZobWalkState state;
  return XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst,
                                       AccumulateComponentUsage, nullptr, &walk);
}

// Adds what the object of this UUID text uses; an object without an entry counts nothing.
void CollectObjectUsage(const Lindrel::Service::Logger& logger, VmUsage& usage, const std::string& object) {
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = kTessrQueryAnyOwner | kTessrQueryLatestFirst;
  query.uuid = XeraUtil::ConvertFromXeraUuid(XeraUtil::StringToXeraUuid(object));
  TESSREntryHeader header{};
  // Only the header is fetched here; ReadObjectTree turns it into the tree.
  const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  if (status != NUK_OK) {
    logger.Warning("Failed to query LMQ stats for object %1, %2", object, NUK_ReturnStatusToString(status));
    return;
  }
  logger.Verbose("Start computing LMQ stats of object %1 ", object);
  // A component that cannot be read ends its object's walk; what was counted before it stays.
  (void)CollectObjectHostUsage(logger, usage, header);
}

// A host's position in the member list; a host listed twice keeps its last one.
std::unordered_map<std::string, uint32_t> HostIndices(const std::vector<std::string>& memberHosts) {
  std::unordered_map<std::string, uint32_t> indices;
  for (size_t i = 0; i < memberHosts.size(); ++i) {
    // Plain assignment makes the last position win: for A, B, C, A the result is A=3, B=1, C=2.
    // The cast loses nothing, since BuildLmqStatsBuffer has already refused host counts beyond 32
    // bits.
    indices[memberHosts[i]] = static_cast<uint32_t>(i);
  }
  return indices;
}

// Writes only what is not zero by default, so the buffer must arrive zero-filled.
void WriteVmRecord(LmqStatsBuffer& buffer, size_t offset, const std::string& vm, const VmUsage& usage,
                   const std::unordered_map<std::string, uint32_t>& hostIndices) {
  XeraUuid identifier{};
  (void)XeraTessrUtil::ParseUuid(vm, identifier);
  std::memcpy(&buffer[offset], identifier.bytes, XeraTessrUtil::kUuidBytes);
  // The shift rounds down: 1023 bytes are written as 0 KiB, while the shares below still come from
  // the exact bytes.
  PutU32(buffer, offset + kLmqVmUsageOffset, static_cast<uint32_t>(usage.total >> kKiBShift));
  // Guards the division below; owners can be present with a total of 0 when their components use
  // no physical space.
  if (usage.total == 0) {
    return;
  }
  for (const auto& [owner, bytes] : usage.byOwner) {
    const auto index = hostIndices.find(owner);
    // An owner outside the member list has no byte to write but stays in the total. With 3 of 5
    // MiB on the host of index 3, 3 * 255 / 5 = 153 goes to byte 23 of the record.
    if (index != hostIndices.end()) {
      // bytes <= total, so the share is at most 255; the product is taken wide so that it cannot wrap.
      const auto share = static_cast<unsigned __int128>(bytes) * kLmqShareScale / usage.total;
      buffer[offset + kLmqVmRecordFixedSize + index->second] = static_cast<uint8_t>(share);
    }
  }
}

}  // namespace

// The limits are subtracted on the right-hand side so that the checks themselves cannot wrap. For
// 3 hosts and 2 VMs the record is 23 bytes and the total 2 * 23 + 24 = 70; for 44 hosts and
// 100,000,000 VMs the product of 6.4 * 10^9 is refused.
std::optional<LmqBufferSize> LmqStatsBufferSize(size_t hosts, size_t vms) {
  constexpr uint64_t kLimit = UINT32_MAX;
  if (hosts > kLimit - kLmqVmRecordFixedSize || vms > kLimit) {
    return std::nullopt;
  }
  const uint64_t record = hosts + kLmqVmRecordFixedSize;
  // record * vms < 2^64 since both are below 2^32.
  const uint64_t records = record * vms;
  if (records > kLimit - kLmqHeaderSize) {
    return std::nullopt;
  }
  return LmqBufferSize{static_cast<uint32_t>(record), static_cast<uint32_t>(records + kLmqHeaderSize)};
}

LmqStatsBuffer BuildLmqStatsBuffer(const Lindrel::Service::Logger& logger,
                                   const std::vector<std::string>& memberHosts, const VmObjectMap& vms) {
  const std::optional<LmqBufferSize> size = LmqStatsBufferSize(memberHosts.size(), vms.size());
  if (!size) {
    logger.Error("Refusing LMQ stats of %1 xERA VMs and %2 member hosts: the buffer would exceed 4 GiB",
                 vms.size(), memberHosts.size());
    Lindrel::MakeRef<Quelo::Fault::InvalidArgument>()->Throw();
  }
  logger.Info("%1 xERA VMs to query, %2 member hosts,size of single VmStats is %3, total buffer size %4: ",
              vms.size(), memberHosts.size(), size->record, size->total);
  LmqStatsBuffer buffer(size->total, 0);

  // Must live until the last lookup below; it is opened only after the size check, so a refused
  // request never starts the directory.
  const XeraTessrUtil::TessrUtil scope;
  uint64_t capacity = 0;
  uint64_t used = 0;
  // A failed sum is logged by the library and leaves both at 0.
  (void)Xera_GetCapacityWithCondition(&capacity, &used, nullptr, nullptr, nullptr, true, XeraUuid{});
  capacity >>= kKiBShift;
  used >>= kKiBShift;
  logger.Info("xERA capacity contributed by local host: capacity %1 KB, used %2 KB.", capacity, used);
  PutU64(buffer, kLmqCapacityOffset, capacity);
  PutU64(buffer, kLmqUsedOffset, used);
  // The counts are written before the early return, so without member hosts the answer still names
  // V and carries V zeroed records.
  PutU32(buffer, kLmqVmCountOffset, static_cast<uint32_t>(vms.size()));
  PutU32(buffer, kLmqHostCountOffset, static_cast<uint32_t>(memberHosts.size()));
  if (memberHosts.empty()) {
    logger.Warning("Stop querying xERA LMQ stats, due to no member host provided");
    return buffer;
  }

  const std::unordered_map<std::string, uint32_t> hostIndices = HostIndices(memberHosts);
  size_t offset = kLmqHeaderSize;
  for (const auto& [vm, objects] : vms) {
    // Fresh for each VM. An object listed under two VMs counts in full for both.
    VmUsage usage;
    for (const std::string& object : objects) {
      CollectObjectUsage(logger, usage, object);
    }
    WriteVmRecord(buffer, offset, vm, usage, hostIndices);
    // Advances even when the VM counted nothing, which keeps each record at its place: with 4
    // hosts they start at 24, 48, 72.
    offset += size->record;
  }
  return buffer;
}

LmqStatistics::LmqStatistics(XeraSystemNukProvider& provider) : provider_(provider) {}
LmqStatistics::~LmqStatistics() = default;

void LmqStatistics::QueryXeraLmqStats(const std::vector<std::string>& memberHosts, const VmObjectMap& vms,
                                      Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) const {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  Lindrel::Ref<Kiv::Xera::Host::LmqStats> result = Lindrel::MakeRef<Kiv::Xera::Host::LmqStats>();
  result->host = MakeHostSystemRef();
  result->stats = BuildLmqStatsBuffer(logger, memberHosts, vms);
  // Assigned only after the buffer is built, so a throw leaves the caller's reference as it was.
  stats = result;
  // Keeps the whole result from being serialized to text when verbose logging is off.
  if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kVerbose)) {
    logger.Verbose("Complete, xERA LMQ stats: %1", Xerasvc::SerializeSoapText(*stats));
  }
}

void XeraSystemNukProvider::QueryXeraLmqStats(const std::vector<std::string>& memberHosts,
                                              const VmObjectMap& vms,
                                              Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) {
  Lmq().QueryXeraLmqStats(memberHosts, vms, stats);
}

}  // namespace Plendsvc
