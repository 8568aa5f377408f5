// The read path: the HA metadata of listed VMs, or of every VM in the directory.

#include "metadata_internal.h"
#include "moprovider/vm_object_monitor.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/vm_id.h"

namespace Xera::PyTessrUtil {
namespace {

constexpr char kRetrieve[] = "RetrieveMetadata";
constexpr char kRetrieveAll[] = "RetrieveAllMetadata";
constexpr char kGetAll[] = "GetAllHAMD";

// The home object of a VM; the mapping's faults, and InvalidArgument "Invalid VMID: ..." when its home
// directory names no object.
XeraUuid HomeObject(const Lindrel::Service::Logger& log, const std::string& vmId,
                    const ContainerIds& containerIds) {
  std::string home;
  XeraTessrUtil::ParseVmIdPath(vmId, home, containerIds);
  XeraUuid uuid;
  if (const size_t parsed = XeraTessrUtil::ParseUuid(home, uuid); parsed != XeraTessrUtil::kUuidBytes) {
    log.Error("MDMgr : %1: Error parsing home directory '%2' (%3 results)", kRetrieve, home, parsed);
    ThrowInvalidArgument("Invalid VMID: " + vmId);
  }
  return uuid;
}

void RetrieveOne(const Lindrel::Service::Logger& log, const XeraTessrUtil::TessrUtil& scope,
                 const std::string& vmId, const ContainerIds& containerIds, VmMetadataResults& results) {
  log.Verbose("MDMgr : %1: Retrieve %2 metadata", kRetrieve, vmId);
  XeraUuid home;
  try {
    home = HomeObject(log, vmId, containerIds);
  } catch (const Quelo::MethodFault::Exception& failure) {
    results.Append(MakeResult(vmId, std::nullopt, failure.GetFault()).Get());
    return;
  }
  // The entry is the home object's own, whichever node owns it.
  TESSRQuery query{};
  query.uuid = home;
  query.type = kHAMetadataType;
  query.flags = kByObject;
  TESSREntryHeader* entry = nullptr;
  const NUK_ReturnStatus status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry);
  if (status == NUK_NOT_FOUND) {
    auto result = MakeResult(vmId, std::nullopt, NewFault<Kiv::Fault::NotFound>().Get());
    log.Verbose("MDMgr : %1: Appending 'not found' result: %2", kRetrieve, result->ToString());
    results.Append(result.Get());
    log.Verbose("MDMgr : %1: Done appending result", kRetrieve);
    return;
  }
  if (status != NUK_OK) {
    const std::string text = std::string("Error getting HAMD entry: ") + NUK_ReturnStatusToString(status);
    log.Error("MDMgr : %1: %2", kRetrieve, text);
    ThrowSystemError(text);
  }
  TessrHAMetadata record{};
  const NUK_ReturnStatus decoded = ExprMsh_UmshSingleStructure(
      &exprDefaultAlloc, kTessrHAMetadataDesc, entry + 1, entry->valueLength, kTessrHAMetadataName, &record);
  exprDefaultAlloc.Free(entry);
  if (decoded != NUK_OK) {
    const std::string text =
        std::string("Error unmarshaling HA metadata: ") + NUK_ReturnStatusToString(decoded);
    log.Error("MDMgr : %1: %2", kRetrieve, text);
    ThrowSystemError(text);
  }
  const SplitMetadata split = SplitHAMetadata(record.haMetadata);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrHAMetadataDesc, &record);
  if (!scope.IsObjectAccessible(home)) {
    results.Append(
        MakeResult(vmId, std::nullopt, NewFault<Kiv::Fault::VmMetadataInaccessibleFault>().Get()).Get());
    return;
  }
  auto result = MakeResult(vmId, split.metadata);
  log.Verbose("MDMgr : %1: Appending result: %2", kRetrieve, result->ToString());
  results.Append(result.Get());
}

struct WalkContext {
  const Lindrel::Service::Logger& log;
  const XeraTessrUtil::TessrUtil& scope;
  VmMetadataResults& results;
};

NUK_ReturnStatus GetAllHAMD(void* context, void* entryHeader, uint32_t /*length*/, uint32_t /*reserved*/) {
  auto& walk = *static_cast<WalkContext*>(context);
  const auto& header = *static_cast<const TESSREntryHeader*>(entryHeader);
  const std::string uuid = XeraTessrUtil::FormatUuid(header.uuid);
  if (!walk.scope.IsObjectAccessible(header.uuid)) {
    return NUK_OK;
  }
  HAMetadataText metadata;
  if (const NUK_ReturnStatus status = ReadHAMetadataEntry(walk.log, kGetAll, header, metadata);
      status != NUK_OK) {
    return status;
  }
  walk.log.Verbose("MDMgr : %1: Type: %2; UUID: %3, ValLen: %4, ValBuff: %5", kGetAll,
                   EntryTypeName(header.type), uuid, header.valueLength,
                   metadata.present ? metadata.text : std::string("(null)"));
  const SplitMetadata split = SplitHAMetadata(metadata.text.c_str());
  auto result = MakeResult(split.vmId, split.metadata);
  walk.log.Verbose("MDMgr : %1: Appending result: %2", kGetAll, result->ToString());
  walk.results.Append(result.Get());
  return NUK_OK;
}

}  // namespace

void RetrieveMetadata(const Lindrel::Service::Logger& log, const std::vector<std::string>& vmIds,
                      const ContainerIds& containerIds, Lindrel::Ref<VmMetadataResults>& result) {
  auto results = Lindrel::MakeRef<VmMetadataResults>();
  const XeraTessrUtil::TessrUtil scope;
  for (const std::string& vmId : vmIds) {
    RetrieveOne(log, scope, vmId, containerIds, *results);
  }
  result = results;
}

void RetrieveAllMetadata(const Lindrel::Service::Logger& log, const std::string& datastoreUrl,
                         Lindrel::Ref<VmMetadataResults>& result) {
  auto all = Lindrel::MakeRef<VmMetadataResults>();
  {
    const XeraTessrUtil::TessrUtil scope;
    WalkContext walk{log, scope, *all};
    TESSRQuery query{};
    query.type = kHAMetadataType;
    query.flags = kEveryEntry;
    const NUK_ReturnStatus status = TESSR_ForEachEntry(&query, &GetAllHAMD, &walk, 0, nullptr, 0);
    if (status != NUK_OK) {
      const std::string text =
          std::string("Error retrieving all metadata: ") + NUK_ReturnStatusToString(status);
      log.Error("MDMgr : %1: %2", kRetrieveAll, text);
      ThrowSystemError(text);
    }
    log.Info("MDMgr : %1: Done processing entries: %2", kRetrieveAll, NUK_ReturnStatusToString(status));
  }
  log.Verbose("MDMgr : %1: Datastore to get HA metadata: %2", kRetrieveAll, datastoreUrl);
  if (datastoreUrl.empty()) {
    result = all;
  } else {
    const std::string containerId = DsUrlToId(datastoreUrl);
    const ContainerIds only{containerId};
    auto narrowed = Lindrel::MakeRef<VmMetadataResults>();
    const XeraTessrUtil::TessrUtil scope;
    for (size_t index = 0; index < all->GetSize(); ++index) {
      VmMetadataResult* item = all->Get(index);
      try {
        std::string home;
        XeraTessrUtil::ParseVmIdPath(item->vmMetadata->vmId, home, only);
        narrowed->Append(item);
      } catch (const Quelo::MethodFault::Exception& failure) {
        log.Verbose("MDMgr : %1: vm %2 was not found in %3: %4", kRetrieveAll, item->vmMetadata->vmId,
                    containerId, failure.GetFault()->ToString());
      }
    }
    result = narrowed;
  }
  log.Info("MDMgr : %1: Complete (%2 results)", kRetrieveAll, all->GetSize());
}

}  // namespace Xera::PyTessrUtil
