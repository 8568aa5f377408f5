// The write path: updates and removals of listed VMs, and the clear of every VM's metadata.

#include <map>
#include <utility>
#include <vector>

#include "fennlib_inputs.h"
#include "metadata_internal.h"
#include "pendra/str.h"
#include "tessr_lib.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/vm_id.h"

namespace Xera::PyTessrUtil {
namespace {

// Turns VM metadata changes into one list of object library requests and maps the library's
// answers back to results for each VM. An update validates its inputs, keys them by home object
// and sends the survivors; inputs refused with a method fault are reported after the sent ones. A
// clear walks the directory twice, first to count accessible entries and size the list, then to
// fill it through a callback. Failures of a single request end up in its result, while failures of
// a whole step or of the library call are thrown.
constexpr char kUpdate[] = "UpdateMetadata";
constexpr char kValidate[] = "ValidateInput";
constexpr char kClear[] = "ClearMetadata";
constexpr char kInitForClear[] = "InitHAMDForClear";

constexpr const char* VMMETADATAOP_UPDATE = Kiv::Vm::MetadataManager::VMMETADATAOP_UPDATE;
constexpr const char* VMMETADATAOP_REMOVE = Kiv::Vm::MetadataManager::VMMETADATAOP_REMOVE;

// The canonical UUID text of the input's home object, checked to be an object of the cluster.
std::string ValidateInput(const Lindrel::Service::Logger& log, const VmMetadataInput& input,
                          const ContainerIds& containerIds) {
  // The operation is checked first, so an input that also lacks its metadata object is reported
  // for its operation.
  if (input.operation != VMMETADATAOP_UPDATE && input.operation != VMMETADATAOP_REMOVE) {
    ThrowInvalidArgument("Unrecognized operation: " + input.operation);
  }
  if (!input.vmMetadata) {
    ThrowInvalidArgument("vmMetadata");
  }
  const Kiv::Vm::MetadataManager::VmMetadata& vm = *input.vmMetadata;
  log.Trivia("MDMgr : %1: Action: '%2', VMID: '%3'", kValidate, input.operation, vm.vmId);
  // The stored text is cut at its first ";", so metadata stored under such an identifier would read back
  // under another one. A removal stores nothing and may go ahead.
  if (input.operation == VMMETADATAOP_UPDATE && vm.metadata && vm.vmId.find(';') != std::string::npos) {
    ThrowInvalidArgument("vmId");
  }
  const XeraTessrUtil::TessrUtil scope;
  std::string home;
  XeraTessrUtil::ParseVmIdPath(vm.vmId, home, containerIds);
  XeraUuid uuid;
  // A home name that does not yield a full UUID is refused here, as with "[ds1]
  // not-a-uuid/vm.tlx".
  if (XeraTessrUtil::ParseUuid(home, uuid) != XeraTessrUtil::kUuidBytes) {
    ThrowInvalidArgument("vmId");
  }
  // Formatting the parsed bytes again gives one spelling per object. The caller uses this text as
  // a map key, so upper-case and lower-case forms of a UUID must not differ.
  const std::string uuidText = XeraTessrUtil::FormatUuid(uuid);
  const NUK_ReturnStatus status = scope.FindZobObjectEntry(uuidText);
  if (status == NUK_BAD_PARAM) {
    ThrowInvalidArgument("vmId");
  }
  if (status == NUK_NOT_FOUND) {
    NewFault<Kiv::Fault::NotFound>()->Throw();
  }
  if (status != NUK_OK) {
    ThrowSystemError(std::string("Invalid object: ") + NUK_ReturnStatusToString(status));
  }
  return uuidText;
}

// Carries the clear's state through the directory's untyped context pointer. It holds references
// only, so the logger, scope and list must outlive the walk.
struct ClearContext {
  const Lindrel::Service::Logger& log;
  const XeraTessrUtil::TessrUtil& scope;
  FennlibInputs& list;
};

// Adds one directory entry to the clear's request list. Its status is how it reports to
// ClearMetadata, which goes on after NUK_OK or NUK_LIMIT_EXCEEDED and gives up on anything else.
NUK_ReturnStatus InitHAMDForClear(void* context, void* entryHeader, uint32_t /*length*/,
                                  uint32_t /*reserved*/) {
  auto& clear = *static_cast<ClearContext*>(context);
  const auto& header = *static_cast<const TESSREntryHeader*>(entryHeader);
  // This must be the same test that CountAccessibleEntries applies; otherwise inaccessible entries
  // would use up places counted for accessible ones.
  if (!clear.scope.IsObjectAccessible(header.uuid)) {
    return NUK_OK;
  }
  FennlibInputs& list = clear.list;
  clear.log.Info("MDMgr : %1: Processing %2 of %3", kInitForClear, list.count, list.capacity);
  // The directory can grow between count and walk. With room for 2 and a third accessible entry,
  // this returns null, and the clear proceeds with the 2 already listed.
  FennlibElement* element = list.NextElement();
  if (element == nullptr) {
    clear.log.Info("MDMgr : %1: Processed maximum number of entries", kInitForClear);
    return NUK_LIMIT_EXCEEDED;
  }
  HAMetadataText metadata;
  if (const NUK_ReturnStatus status = ReadHAMetadataEntry(clear.log, kInitForClear, header, metadata);
      status != NUK_OK) {
    return status;
  }
  const SplitMetadata split = SplitHAMetadata(metadata.text.c_str());
  Str_Strcpy(element->vmId, split.vmId.c_str(), sizeof element->vmId);
  clear.log.Info("MDMgr : %1: Computed VMID: %2", kInitForClear, element->vmId);
  SetObjectUri(*element, XeraTessrUtil::FormatUuid(header.uuid));
  clear.log.Info("MDMgr : %1: Computed objectID: %2", kInitForClear, element->uri);
  // The request is added last, once the element has both its identifier and its URI.
  list.AddRequest();
  clear.log.Info("MDMgr : %1: Done processing %2 of %3", kInitForClear, list.count, list.capacity);
  return NUK_OK;
}

// The accessible HA_METADATA entries as the directory holds them now.
uint32_t CountAccessibleEntries(const Lindrel::Service::Logger& log, const XeraTessrUtil::TessrUtil& scope) {
  TESSRQuery query{};
  query.type = kHAMetadataType;
  query.flags = kEveryEntry;
  TESSREntryHeader header{};
  uint32_t count = 0;
  // The first lookup starts the search and the later ones continue it with kTessrFindNext, so the
  // same query object has to serve them all.
  NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  while (status == NUK_OK) {
    if (scope.IsObjectAccessible(header.uuid)) {
      ++count;
    }
    status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header);
  }
  // NUK_NOT_FOUND is the normal end of the search, also when there is no entry at all. Any other
  // status discards the partial count, since a list sized from it would be too short.
  if (status != NUK_NOT_FOUND) {
    log.Error("MDMgr : %1: Error counting metadata(%2): %3", kClear, count, NUK_ReturnStatusToString(status));
    ThrowSystemError(std::string("Error counting metadata: ") + NUK_ReturnStatusToString(status));
  }
  log.Info("MDMgr : %1: Done processing entries(%2): %3", kClear, count, NUK_ReturnStatusToString(NUK_OK));
  log.Info("MDMgr : %1: Number of entries at time of iteration: %2", kClear, count);
  return count;
}

// Runs one step of a write. What it throws is logged with `format` and becomes an invalid-argument fault
// with the same text.
template <typename Step>
void Guarded(const Lindrel::Service::Logger& log, const char* format, const char* step, Step&& work) {
  // Declared outside the try block so that the message outlives the handlers and both kinds of
  // exception share one log line and one throw.
  std::string text;
  try {
    work();
    return;
  } catch (const Lindrel::Exception& failure) {
    text = failure.GetMessage();
  } catch (const std::exception& failure) {
    text = failure.what();
  }
  log.Error(format, step, text);
  ThrowInvalidArgument(text);
}

// Separates two kinds of list error for the clear: if some request carries its own failure the
// results are returned, and if none does the whole call fails. An empty list gives false.
bool AnyRequestFailed(const FennlibInputs& list) {
  for (uint32_t index = 0; index < list.count; ++index) {
    if (Fennlib_GetErrorType(list.requests[index].result) != FENNLIB_ERR_SUCCESS) {
      return true;
    }
  }
  return false;
}

}  // namespace

void UpdateMetadata(const Lindrel::Service::Logger& log, int32_t timeoutMs, const VmMetadataInputs* inputs,
                    const ContainerIds& containerIds, Lindrel::Ref<VmMetadataResults>& result) {
  // Set before any early return, so that a null or empty input list still hands the caller an
  // empty array.
  result = Lindrel::MakeRef<VmMetadataResults>();
  const size_t total = inputs != nullptr ? inputs->GetSize() : 0;
  log.Info("MDMgr : %1: Start (data items: %2)", kUpdate, total);
  if (total == 0) {
    return;
  }
  const MDUtil util(log);
  std::vector<std::pair<Lindrel::Ref<VmMetadataInput>, Lindrel::Ref<Quelo::MethodFault>>> failures;
  std::map<std::string, Lindrel::Ref<VmMetadataInput>> byObject;
  for (size_t index = 0; index < total; ++index) {
    Lindrel::Ref<VmMetadataInput> input(inputs->Get(index));
    try {
      if (!input) {
        ThrowInvalidArgument("vmMetadata");
      }
      // The key is computed before the map is touched, so a refused input neither leaves an empty
      // entry nor replaces an earlier valid one. A later valid input for the same object does
      // replace it.
      byObject[ValidateInput(log, *input, containerIds)] = input;
    } catch (const Quelo::MethodFault::Exception& failure) {
      failures.emplace_back(input, Lindrel::Ref<Quelo::MethodFault>(failure.GetFault()));
    }
  }

  FennlibInputs list(static_cast<uint32_t>(byObject.size()));
  Guarded(log, "MDMgr : %1: Exception initializing for Update: %2", kUpdate,
          [&] { util.InitFennlibInputs(byObject, list); });
  // Starts as success because the library is skipped when every input was refused; the refusals
  // are then still reported below.
  FennlibError error = 0;
  if (!byObject.empty()) {
    Guarded(log, "MDMgr : %1: Exception Updating via Fennlib: %2", kUpdate, [&] {
      // Zero and negative timeouts take the default.
      error = Fennlib_ListSetExtParams(list.requests, list.count,
                                       timeoutMs < 1 ? kDefaultMetadataTimeoutMs : timeoutMs);
    });
    log.Verbose("MDMgr : %1: Fennlib result: %2", kUpdate, Fennlib_Err2String(error));
  }
  // Thrown outside Guarded, which would turn what it catches into an invalid-argument fault. The
  // refusals collected earlier are not reported in this case.
  if (Fennlib_GetErrorType(error) != FENNLIB_ERR_SUCCESS) {
    ThrowSystemError(Fennlib_Err2String(error));
  }
  Guarded(log, "MDMgr : %1: Exception mapping results: %2", kUpdate,
          [&] { MDUtil::MapFennlibResults(list, result); });
  for (const auto& [input, fault] : failures) {
    // A null input or one without metadata has no identifier to echo, so its fault is listed under
    // an empty one.
    const std::string vmId = input && input->vmMetadata ? input->vmMetadata->vmId : std::string();
    result->Append(MakeResult(vmId, std::nullopt, fault.Get()).Get());
  }
  log.Info("MDMgr : %1: Complete (data items: %2)", kUpdate, total);
}

// Clears what was accessible when counted. Entries that appear later may stay behind if the list
// is full, so success does not promise an empty directory.
void ClearMetadata(const Lindrel::Service::Logger& log, int32_t timeoutMs,
                   Lindrel::Ref<VmMetadataResults>& result) {
  result = Lindrel::MakeRef<VmMetadataResults>();
  const XeraTessrUtil::TessrUtil scope;
  const MDUtil util(log);
  const uint32_t count = CountAccessibleEntries(log, scope);
  if (count == 0) {
    log.Info("MDMgr : %1: Complete: no entries found", kClear);
    return;
  }
  FennlibInputs list(count);
  ClearContext clear{log, scope, list};
  TESSRQuery query{};
  query.type = kHAMetadataType;
  query.flags = kEveryEntry;
  const NUK_ReturnStatus status = TESSR_ForEachEntry(&query, &InitHAMDForClear, &clear, 0, nullptr, 0);
  if (status != NUK_OK && status != NUK_LIMIT_EXCEEDED) {
    MDUtil::FreeFennlibInputs(list);
    const std::string text = std::string("Error populating metadata: ") + NUK_ReturnStatusToString(status);
    log.Error("MDMgr : %1: %2", kClear, text);
    ThrowSystemError(text);
  }
  log.Info("MDMgr : %1: Done populating entries (populated %2, max %3): %4", kClear, list.count, count,
           NUK_ReturnStatusToString(status));
  FennlibError error = 0;
  Guarded(log, "MDMgr : %1: Exception Clearing via Fennlib: %2", kClear,
          [&] { error = Fennlib_ListSetExtParams(list.requests, list.count, timeoutMs); });
  log.Info("MDMgr : %1: Fennlib result: %2", kClear, Fennlib_Err2String(error));
  // The per-request results decide, unless the library failed the list without saying which request.
  if (Fennlib_GetErrorType(error) != FENNLIB_ERR_SUCCESS && !AnyRequestFailed(list)) {
    ThrowSystemError(Fennlib_Err2String(error));
  }
  Guarded(log, "MDMgr : %1: Exception mapping results: %2", kClear,
          [&] { MDUtil::MapFennlibResults(list, result); });
}

}  // namespace Xera::PyTessrUtil
