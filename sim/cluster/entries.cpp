// Single directory entries: records and trees written as entry values, and removals.

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/payload_catalogue.h"
#include "simcluster/cluster.h"
#include "status/return_status.h"

namespace SimCluster {

namespace {

// Numbers past kTessrLastEntryType take the unknown name, since indexing the name table with them
// would read beyond its end.
std::string EntryName(TESSREntryType type, const XeraUuid& uuid) {
  const auto number = static_cast<uint8_t>(type);
  return std::string(number <= kTessrLastEntryType ? kTessrEntryTypeNames[number]
                                                   : kTessrUnknownEntryTypeName) +
         " " + uuid.ToString();
}

// Being noreturn, this lets callers test a status and carry on below without an else or a return.
// The message joins what failed, the entry's type and UUID, and the status in hex.
[[noreturn]] void Refused(const char* what, TESSREntryType type, const XeraUuid& uuid,
                          NUK_ReturnStatus status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", status);
  throw std::runtime_error(std::string("cluster: ") + what + " " + EntryName(type, uuid) + ": " + code);
}

// Takes the first catalogue record of this type. A type without one is a caller's mistake, hence
// invalid_argument rather than the runtime_error of a refused write. No UUID is known here, so the
// message shows a zero one.
const XeraPayloadRecord& PayloadOf(TESSREntryType type) {
  const auto records = XeraPayload_Records();
  const auto found = std::find_if(records.begin(), records.end(), [type](const XeraPayloadRecord& record) {
    return record.entryType == type;
  });
  if (found == records.end()) {
    throw std::invalid_argument("cluster: no record for " + EntryName(type, XeraUuid{}));
  }
  return *found;
}

// Expressions are written into 8-aligned memory, as in-place fields expect.
std::vector<uint8_t> WriteRecord(const XeraPayloadRecord& kind, const void* record, const XeraUuid& uuid) {
  const auto write =
      kind.form == XeraPayloadForm::kStructure ? ExprMsh_MshSingleStructure : ExprMsh_MshSingleAttributeList;
  uint32_t length = 0;
  // With a null buffer the call only measures. NUK_BUF_TOO_SMALL is the one expected answer and
  // leaves the needed size in length; even NUK_OK counts as a failure here.
  NUK_ReturnStatus status = write(kind.desc, kind.name, record, &length, nullptr);
  if (status != NUK_BUF_TOO_SMALL) {
    Refused("cannot size", kind.entryType, uuid, status);
  }
  // Whole 64-bit words give the alignment, rounded up: a length of 13 takes (13 + 7) / 8 = 2
  // words, 16 bytes.
  std::vector<uint64_t> words((length + 7) / 8);
  status = write(kind.desc, kind.name, record, &length, words.data());
  if (status != NUK_OK) {
    Refused("cannot write", kind.entryType, uuid, status);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  // Copies length bytes, so the padding of the last word stays out of the entry.
  return {bytes, bytes + length};
}

}  // namespace

void Cluster::PutValue(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid,
                       std::span<const uint8_t> value, uint8_t flags) {
  TESSREntryHeader header = SimTessr::ControlClient::Header(owner, type, uuid);
  header.flags = flags;
  const NUK_ReturnStatus status = control_.Put(header, value);
  if (status != NUK_OK) {
    Refused("directory refused", type, uuid, status);
  }
}

void Cluster::PutRecord(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid, const void* record,
                        uint8_t flags) {
  PutValue(owner, type, uuid, WriteRecord(PayloadOf(type), record, uuid), flags);
}

void Cluster::PutTree(const XeraUuid& owner, const XeraUuid& uuid, const XeraZobConfigNode* root) {
  uint32_t length = 0;
  NUK_ReturnStatus status = XERAZOB_MshSingleConfiguration(root, &length, nullptr);
  if (status != NUK_BUF_TOO_SMALL) {
    Refused("cannot size", TESSREntryType::ZOB_OBJECT, uuid, status);
  }
  std::vector<uint64_t> words((length + 7) / 8);
  status = XERAZOB_MshSingleConfiguration(root, &length, words.data());
  if (status != NUK_OK) {
    Refused("cannot write", TESSREntryType::ZOB_OBJECT, uuid, status);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  // The span points into words, which lives until PutValue returns.
  PutValue(owner, TESSREntryType::ZOB_OBJECT, uuid, {bytes, length});
}

void Cluster::Remove(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid) {
  const NUK_ReturnStatus status = control_.Remove(owner, static_cast<uint8_t>(type), uuid);
  // NUK_NOT_FOUND passes as success, so a caller may remove entry types without knowing which of
  // them were written.
  if (status != NUK_OK && status != NUK_NOT_FOUND) {
    Refused("directory refused removing", type, uuid, status);
  }
}

}  // namespace SimCluster
