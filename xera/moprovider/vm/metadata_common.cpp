// Splitting the stored text, datastore URLs, results and faults, and reading one HA_METADATA entry.

#include <boost/regex.hpp>

#include "metadata_internal.h"
#include "moprovider/vm_object_monitor.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"

namespace Xera::PyTessrUtil {

SplitMetadata SplitHAMetadata(const char* text) {
  const std::string_view whole = text != nullptr ? text : "";
  const size_t cut = whole.find(';');
  if (cut == std::string_view::npos) {
    return {std::string(whole), std::string(whole)};
  }
  return {std::string(whole.substr(0, cut)), std::string(whole.substr(cut + 1))};
}

std::string DsUrlToId(const std::string& url) {
  MonitorLog().Verbose("MDMgr : %1: Datastore URL: %2", "DsUrlToId", url);
  static const boost::regex expression("^/kdfs/volumes/(xera:[^/]*).*", boost::regex::perl);
  boost::smatch match;
  bool matched = false;
  try {
    matched = boost::regex_match(url, match, expression);
  } catch (const std::runtime_error&) {
    // The matcher gave up on the text, which is then no URL it can read.
  }
  if (!matched) {
    ThrowInvalidArgument("Bad datastore URL: " + url);
  }
  return match[1];
}

Lindrel::Ref<VmMetadataResult> MakeResult(const std::string& vmId, const std::optional<std::string>& metadata,
                                          Quelo::MethodFault* fault) {
  auto result = Lindrel::MakeRef<VmMetadataResult>();
  result->vmMetadata = Lindrel::MakeRef<Kiv::Vm::MetadataManager::VmMetadata>();
  result->vmMetadata->vmId = vmId;
  if (metadata) {
    result->vmMetadata->metadata = *metadata;
  }
  result->fault = fault;
  return result;
}

Lindrel::Ref<Quelo::MethodFault> InvalidArgument(const std::string& property) {
  auto fault = NewFault<Quelo::Fault::InvalidArgument>();
  fault->invalidProperty = property;
  return fault;
}

void ThrowInvalidArgument(const std::string& property) { InvalidArgument(property)->Throw(); }

void ThrowSystemError(const std::string& reason) {
  auto fault = NewFault<Quelo::Fault::SystemError>();
  fault->reason = reason;
  fault->Throw();
}

NUK_ReturnStatus ReadHAMetadataEntry(const Lindrel::Service::Logger& log, std::string_view step,
                                     const TESSREntryHeader& header, HAMetadataText& metadata) {
  TESSREntryHeader* entry = nullptr;
  NUK_ReturnStatus status = TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 1, &entry);
  if (status != NUK_OK) {
    log.Error("MDMgr : %1: Error retrieving HA metadata: %2", step, NUK_ReturnStatusToString(status));
    return status;
  }
  TessrHAMetadata record{};
  status = ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrHAMetadataDesc, entry + 1, entry->valueLength,
                                       kTessrHAMetadataName, &record);
  exprDefaultAlloc.Free(entry);
  if (status != NUK_OK) {
    log.Error("MDMgr : %1: Error unmarshaling HA metadata: %2", step, NUK_ReturnStatusToString(status));
    return status;
  }
  metadata.present = record.haMetadata != nullptr;
  metadata.text = metadata.present ? record.haMetadata : "";
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrHAMetadataDesc, &record);
  return NUK_OK;
}

const char* EntryTypeName(uint8_t type) {
  const uint8_t number = type & kTessrEntryTypeMask;
  return number <= kTessrLastEntryType ? kTessrEntryTypeNames[number] : kTessrUnknownEntryTypeName;
}

}  // namespace Xera::PyTessrUtil
