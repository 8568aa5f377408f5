#pragma once

// The frame of every single-attribute edit: read the caller's attribute list into a record, change the
// record, and write it back. A rewrite lands in a room of its own first, so an edit that fails, for
// whatever reason, leaves the caller's buffer and length as they were.

#include <cstdint>

#include "status/return_status.h"
#include "xera_policy_edits.h"
#include "xera_policy_record.h"

namespace XeraPolicyEdit {

// Owns the texts and lists that reading put into the record, and frees them when it goes.
class PolicyRecord {
 public:
  PolicyRecord() = default;
  PolicyRecord(const PolicyRecord&) = delete;
  PolicyRecord& operator=(const PolicyRecord&) = delete;
  ~PolicyRecord();

  // The reader's status; NUK_BAD_PARAM for a null buffer.
  NUK_ReturnStatus Read(const void* buffer, uint32_t length);
  // Writes the record as an attribute list of at most `room` bytes into `buffer`, which gets zero bytes
  // over `room` first when `zeroFill` is set. The buffer and `*length` change only on success.
  NUK_ReturnStatus Write(void* buffer, uint32_t room, uint32_t* length, bool zeroFill = false) const;

  XeraConfigurationPolicy& Get() { return policy_; }
  const XeraConfigurationPolicy& Get() const { return policy_; }

 private:
  XeraConfigurationPolicy policy_{};
};

// How an operation reports a policy that does not parse: a log line " <operation>: Failed to unmarshal
// policy: <status>" or a warning " <operation>: Unmarshal policy failed: <status>".
enum class ReadReport { kLog, kWarn };

NUK_ReturnStatus ReadPolicy(const char* operation, ReadReport report, const void* buffer, uint32_t length,
                            PolicyRecord* record);

// Writes the record over the caller's policy, in a room of XERA_POLICY_EDIT_ROOM; a failure is logged as
// " <operation>: Failed to marshal policy: <status>".
NUK_ReturnStatus WriteBack(const char* operation, const PolicyRecord& record, void* buffer, uint32_t* length);

// What a change made of the policy: whether to write it back, or the status to return without writing.
struct Change {
  NUK_ReturnStatus status = NUK_OK;
  bool write = true;
};
inline constexpr Change kWriteBack{};
constexpr Change Keep(NUK_ReturnStatus status = NUK_OK) { return {status, false}; }

// Reads the policy in `buffer` (logging a failure), applies `change`, a callable from
// XeraConfigurationPolicy& to Change, and writes the policy back when it asks to.
template <typename ChangeFn>
NUK_ReturnStatus EditInPlace(const char* operation, void* buffer, uint32_t* length, ChangeFn&& change) {
  if (length == nullptr) {
    return NUK_BAD_PARAM;
  }
  PolicyRecord record;
  if (const NUK_ReturnStatus status = ReadPolicy(operation, ReadReport::kLog, buffer, *length, &record);
      status != NUK_OK) {
    return status;
  }
  const Change result = change(record.Get());
  if (!result.write) {
    return result.status;
  }
  return WriteBack(operation, record, buffer, length);
}

// Whether any of the data-protection attributes is present.
bool HasDataProtection(const XeraConfigurationPolicy& policy);

}  // namespace XeraPolicyEdit

// The signed value of the kernel's integer option of the group "XERA" with this name, or -1 when it cannot
// be read. Until the kernel's interface signature has matched once in this process, each call checks it
// and logs a mismatch.
int32_t XeraPolicy_GetIntOption(const char* name);
