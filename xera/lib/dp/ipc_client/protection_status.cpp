// Whether an object's protection complies with its policy, and the data-protection policy that it
// actually has.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "call.h"
#include "replies.h"
#include "reply_json.h"
#include "xera_dp_ipc.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"
#include "xera_policy_profile.h"

namespace XeraDp {
namespace {

// 64 * 1024 is 65536 bytes, the room for one converted policy. ReadActualPolicy passes it in as
// the capacity and finds the length actually used in the same variable afterwards.
constexpr uint32_t kMaxPolicyExpression = 64 * 1024;
// What a caller reads while the daemon has not said otherwise.
constexpr uint32_t kInitialHealthState = 1;

// The policy text converted and read into the record, whose texts are then let go again: a caller keeps
// the numbers and UUIDs only. A policy that is no text at all cannot be extracted either: NUK_BAD_PARAM
// with the extraction's text, not the malformed-member refusal of a number of the wrong type.
NUK_ReturnStatus ReadActualPolicy(const json_t* value, XeraDataProtectionPolicy& policy, ErrorText& error) {
  if (!json_is_string(value)) {
    // DescribeValue gives null when memory is short, and a null for '%s' would be undefined, so
    // the text then quotes nothing.
    std::unique_ptr<char, FreeDeleter> described(DescribeValue(value));
    error.Set("Policy extraction from IPC response failed. Policy: '%s'", described ? described.get() : "");
    return NUK_BAD_PARAM;
  }
  const char* text = json_string_value(value);
  const auto expression = std::make_unique<uint8_t[]>(kMaxPolicyExpression);
  uint32_t length = kMaxPolicyExpression;
  NUK_ReturnStatus status = XERA_ROTKToXeraPolicy(text, static_cast<uint32_t>(json_string_length(value)),
                                                  &length, expression.get());
  if (status != NUK_OK) {
    error.Set("Policy extraction from IPC response failed. Policy: '%s'", text);
    return status;
  }
  // The policy is unmarshalled into a local record, so a failed conversion or unmarshalling leaves
  // the caller's `policy` as it was.
  XeraDataProtectionPolicy record{};
  status = ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraDataProtectionPolicyDesc, expression.get(),
                                           length, kXeraDataProtectionPolicyName, &record);
  if (status != NUK_OK) {
    error.Set(
        "Unmarshalling of DP policy failed for ROTK policy: '%s'. The policy expression that was being "
        "unmarshalled is of length: '%d'",
        text, static_cast<int>(length));
    return status;
  }
  // This has to run before the copy below. The texts hang off the record, and a copy taken earlier
  // would give the caller pointers to freed memory. The fuzz target checks that remotePolicyTag is
  // null afterwards.
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraDataProtectionPolicyDesc, &record);
  policy = record;
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus ReadProtectionStatusReply(const Reply& reply, uint8_t& isCompliant,
                                           XeraDataProtectionPolicy& policy, uint64_t& incomplianceTime,
                                           uint32_t& dpHealthState, ErrorText& error) {
  Json root;
  // A reply without a payload is refused here with NUK_NOT_FOUND, whereas the prepare readers
  // accept one as a success.
  if (const NUK_ReturnStatus parsed = ParseReply(reply, root, error); parsed != NUK_OK) {
    return parsed;
  }
  const char* key = nullptr;
  json_t* value = nullptr;
  // Unknown members are skipped, and a missing one is no error: its out-argument keeps the value
  // that the entry point gave it.
  json_object_foreach(root.get(), key, value) {
    // Names must match in full here, unlike the prefix lookup of FirstMemberWithPrefix.
    const std::string_view name(key);
    NUK_ReturnStatus read = NUK_OK;
    if (name == "isCompliant") {
      // The range is that of the out-argument's type: for a uint8_t, 255 is read, while 256 and -1
      // are refused with NUK_NOT_FOUND.
      read = ReadNumber(value, key, isCompliant, error);
    } else if (name == "actualPolicy") {
      read = ReadActualPolicy(value, policy, error);
    } else if (name == "incomplianceTime") {
      read = ReadNumber(value, key, incomplianceTime, error);
    } else if (name == "dpHealthState") {
      read = ReadNumber(value, key, dpHealthState, error);
    }
    // The first bad member ends the reading, but what was read before it stays written. For
    // {"isCompliant": 1, "dpHealthState": "x"} the caller gets NUK_NOT_FOUND with isCompliant at 1
    // and the health state still at its initial value.
    if (read != NUK_OK) {
      return read;
    }
  }
  return NUK_OK;
}

}  // namespace XeraDp

extern "C" NUK_ReturnStatus XeraDp_GetProtectionStatusIpc(XeraUuid obj, uint8_t* isCompliant,
                                                          XeraDataProtectionPolicy* policy,
                                                          uint64_t* incomplianceTime, uint32_t* dpHealthState,
                                                          char** error) {
  return XeraDp::Call(error, [&](XeraDp::ErrorText& text) {
    // All four pointers are checked before the first write through any of them. When several are
    // null, the error names the first in parameter order.
    if (isCompliant == nullptr || policy == nullptr || incomplianceTime == nullptr ||
        dpHealthState == nullptr) {
      return XeraDp::MissingArgument(isCompliant == nullptr        ? "isCompliant"
                                     : policy == nullptr           ? "policy"
                                     : incomplianceTime == nullptr ? "incomplianceTime"
                                                                   : "dpHealthState",
                                     text);
    }
    *isCompliant = 0;
    *policy = {};
    *incomplianceTime = 0;
    *dpHealthState = XeraDp::kInitialHealthState;
    // The defaults are in place before the exchange, so a caller reads them, not leftovers, when
    // the exchange fails. The string is a named local because the request pair only borrows its
    // characters.
    const std::string object = obj.ToString();
    XeraDp::Reply reply;
    const NUK_ReturnStatus status =
        XeraDp::Ask(XeraDp::Operation::kGetProtectionStatus, {{"xeraObjectId", object.c_str()}}, reply, text);
    if (status != NUK_OK) {
      return status;
    }
    return XeraDp::ReadProtectionStatusReply(reply, *isCompliant, *policy, *incomplianceTime, *dpHealthState,
                                             text);
  });
}
