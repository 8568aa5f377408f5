#pragma once

// What the read and write paths of the metadata manager share: results, faults and reading one
// HA_METADATA entry.

#include <optional>
#include <string>
#include <string_view>

#include "moprovider/vm_metadata.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "xeraplend/tessr_util.h"

namespace Xera::PyTessrUtil {

// Directory walks match every entry of a type: any UUID, any owner, any revision.
inline constexpr uint8_t kEveryEntry = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
// A lookup by the object's UUID, any owner and revision.
inline constexpr uint8_t kByObject = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
inline constexpr uint8_t kHAMetadataType = static_cast<uint8_t>(TESSREntryType::HA_METADATA);

// A result for the VM with the metadata (none when unset) and the fault (none when null).
Lindrel::Ref<VmMetadataResult> MakeResult(const std::string& vmId, const std::optional<std::string>& metadata,
                                          Quelo::MethodFault* fault = nullptr);

template <typename Fault>
Lindrel::Ref<Fault> NewFault() {
  return Lindrel::MakeRef<Fault>();
}
Lindrel::Ref<Quelo::MethodFault> InvalidArgument(const std::string& property);
[[noreturn]] void ThrowInvalidArgument(const std::string& property);
[[noreturn]] void ThrowSystemError(const std::string& reason);

// The text of one HA_METADATA entry, read whole (newest revision) and decoded. On failure logs
// "MDMgr : <step>: Error retrieving HA metadata: ..." or "... Error unmarshaling HA metadata: ..." and
// gives the status. A null haMetadata field reads as the empty text; `present` tells them apart.
struct HAMetadataText {
  std::string text;
  bool present = false;
};
NUK_ReturnStatus ReadHAMetadataEntry(const Lindrel::Service::Logger& log, std::string_view step,
                                     const TESSREntryHeader& header, HAMetadataText& metadata);

// The log name of an entry type.
const char* EntryTypeName(uint8_t type);

}  // namespace Xera::PyTessrUtil
