// Listing the top-level directories of a datastore container from its ZOB_NAME entries.

#include "xeraplend/top_level_directories.h"

#include <cstring>

#include "base/scope_guard.h"
#include "pendra/digest.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xeraplend/tessr_faults.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"

namespace XeraTessrUtil {
namespace {

// A YMFS_NAME flag: the name is not shown to users.
constexpr uint32_t kYmfsNameHidden = 0x4;

const uint8_t* ValueOf(const TESSREntryHeader* entry) { return reinterpret_cast<const uint8_t*>(entry + 1); }

void FreeEntry(TESSREntryHeader* entry) { exprDefaultAlloc.Free(entry); }

// The YMFS_NAME entry of a name is keyed by the name's digest. Its flags, or the failure's status.
NUK_ReturnStatus ReadYmfsFlags(const std::string& name, uint32_t& flags) {
  const MD5Digest digest = MD5_Digest(name.data(), name.size());
  TESSRQuery query{};
  std::memcpy(query.uuid.bytes, digest.data(), sizeof query.uuid.bytes);
  query.type = static_cast<uint8_t>(TESSREntryType::YMFS_NAME);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  TESSREntryHeader* entry = nullptr;
  NUK_ReturnStatus status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry);
  if (status != NUK_OK) {
    return status;
  }
  const Platform::ScopeGuard freeEntry([entry] { FreeEntry(entry); });
  TessrYmfsName record{};
  status = ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrYmfsNameDesc, ValueOf(entry),
                                       entry->valueLength, kTessrYmfsNameName, &record);
  if (status != NUK_OK) {
    return status;
  }
  flags = record.flags;
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrYmfsNameDesc, &record);
  return NUK_OK;
}

bool IsHidden(const Lindrel::Service::Logger& log, const std::string& name) {
  uint32_t flags = 0;
  if (const NUK_ReturnStatus status = ReadYmfsFlags(name, flags); status != NUK_OK) {
    log.Error("%1", std::string("Failed to acquire YMFS flags: ") + NUK_ReturnStatusToString(status));
    return false;
  }
  return (flags & kYmfsNameHidden) != 0;
}

// Appends the directory of one ZOB_NAME entry when it belongs to the container and is shown.
void AddDirectory(const Lindrel::Service::Logger& log, const TESSREntryHeader& header,
                  const XeraUuid& container, std::vector<TopLevelDirectory>& directories) {
  TESSREntryHeader* entry = nullptr;
  if (TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 1, &entry) != NUK_OK) {
    ThrowSystemError(log, "Cannot retrieve full TESSR_NAME entry.");
  }
  const Platform::ScopeGuard freeEntry([entry] { FreeEntry(entry); });
  TessrZobName record{};
  if (ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrZobNameDesc, ValueOf(entry), entry->valueLength,
                                  kTessrZobNameName, &record) != NUK_OK) {
    ThrowSystemError(log, "Cannot unmarshal TESSR_NAME entry.");
  }
  const Platform::ScopeGuard freeRecord(
      [&record] { ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrZobNameDesc, &record); });
  if (record.cid != container) {
    return;
  }
  std::string uuid = FormatUuid(header.uuid);
  if (uuid.size() != kUuidTextLength) {
    ThrowSystemError(log, "Cannot convert xera uuid to string");
  }
  if (record.ufn == nullptr) {
    return;
  }
  std::string name(record.ufn);
  if (!IsHidden(log, name)) {
    directories.push_back({std::move(uuid), std::move(name)});
  }
}

}  // namespace

void GetTopLevelDirectories(const XeraUuid& container, std::vector<TopLevelDirectory>& directories) {
  const TessrUtil scope;
  const Lindrel::Service::Logger& log = scope.Log();
  // The query holds where the scan stands, so each step continues from the last entry it found.
  TESSRQuery scan{};
  scan.type = static_cast<uint8_t>(TESSREntryType::ZOB_NAME);
  scan.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  NUK_ReturnStatus status = TESSR_FindEntry(&scan, 0, &header, sizeof header);
  while (status == NUK_OK) {
    AddDirectory(log, header, container, directories);
    status = TESSR_FindEntry(&scan, kTessrFindNext, &header, sizeof header);
  }
  if (status != NUK_NOT_FOUND) {
    ThrowSystemError(log,
                     std::string("Error reading directory entries: ") + NUK_ReturnStatusToString(status));
  }
}

}  // namespace XeraTessrUtil
