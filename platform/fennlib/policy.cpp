// Object policies: the object's POLICY entry, which this node writes for the objects it owns.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "exprconv/exprconv.h"
#include "fennlib/fennlib.h"
#include "library.h"
#include "pendra/msg_list.h"
#include "tessr_lib.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"
#include "xera_policy_record.h"

namespace Fennlib {
namespace {

// Fennlib_SetPolicy has no timeout parameter, so this limits its wait. A write that outlasts it is
// reported as timed out but may still take effect.
constexpr std::chrono::seconds kPolicyTimeout{30};
// The largest binary policy that a text may give.
constexpr uint32_t kMaxPolicyBytes = 1u << 20;

// Appends "why: error text" and hands the error back, so that a failing step can explain itself
// and return in one statement.
FennlibError Fail(MsgList** messages, FennlibError error, const std::string& why) {
  if (messages != nullptr) {
    MsgList_Append(messages, "%s: %s", why.c_str(), Fennlib_Err2String(error));
  }
  return error;
}

// The policy text as an attribute list in the configuration policy's own form, or empty.
std::vector<uint8_t> ReadPolicy(const char* text) {
  const auto textLength = static_cast<uint32_t>(strnlen(text, kMaxPolicyBytes));
  // A first guess at the binary size: for "[]" it is 64 + 2 * 2 = 68 bytes.
  std::vector<uint8_t> expression(64 + 2 * static_cast<size_t>(textLength));
  uint32_t length = static_cast<uint32_t>(expression.size());
  NUK_ReturnStatus status = XeraExprConv_TextToBin(text, textLength, expression.data(), &length);
  // Doubles the buffer until the expression fits. The size is tested before doubling, so the last
  // buffer may exceed the limit: from 68 bytes it grows through 557056 to 1114112 and then stops.
  while (status == NUK_BUF_TOO_SMALL && expression.size() < kMaxPolicyBytes) {
    expression.resize(expression.size() * 2);
    // `length` carries the buffer's size in and the expression's length out, so it has to be set
    // again before each attempt.
    length = static_cast<uint32_t>(expression.size());
    status = XeraExprConv_TextToBin(text, textLength, expression.data(), &length);
  }
  if (status != NUK_OK) {
    return {};
  }
  XeraConfigurationPolicy policy{};
  // Reading the expression into the policy structure is what checks it. Writing that structure out
  // again below gives the stored value, so the entry holds the descriptor's form and not the
  // caller's text.
  if (ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, expression.data(),
                                      length, kXeraConfigurationPolicyName, &policy) != NUK_OK) {
    return {};
  }
  // Room enough for most policies, so that the writer's measuring pass is rarely needed.
  std::vector<uint8_t> value(2 * static_cast<size_t>(length) + 64);
  auto size = static_cast<uint32_t>(value.size());
  NUK_ReturnStatus written = ExprMsh_MshSingleAttributeList(
      kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, &policy, &size, value.data());
  // The failed attempt has left the needed length in `size`, so one resize and one more attempt
  // are enough.
  if (written == NUK_BUF_TOO_SMALL) {
    value.resize(size);
    written = ExprMsh_MshSingleAttributeList(kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName,
                                             &policy, &size, value.data());
  }
  // An empty vector is this function's only sign of failure. The policy is released below whether
  // or not the writing worked.
  value.resize(written == NUK_OK ? size : 0);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &policy);
  return value;
}

}  // namespace
}  // namespace Fennlib

FennlibError Fennlib_SetPolicy(const char* object, const char* policy, uint32_t flags, void* reserved,
                               MsgList** messages) {
  using Fennlib::Fail;
  // Made before any check because each explanation uses it, and a std::string must not be built
  // from a null pointer.
  const std::string name = object != nullptr ? object : "(null)";
  if (const FennlibError injected = Fennlib::PassPoint("SetPolicy"); injected != 0) {
    return Fail(messages, injected, "Cannot set the policy of " + name);
  }
  if (!Fennlib::IsInitialized()) {
    return Fail(messages, Fennlib_MakeError(FENNLIB_ERR_NOT_INITIALIZED), "Cannot set the policy of " + name);
  }
  XeraUuid uuid;
  // One error covers all bad arguments, and the `policy` test must precede the use of its text
  // further down.
  if (flags != 0 || reserved != nullptr || policy == nullptr || !Fennlib::ParseObjectUri(object, uuid)) {
    return Fail(messages, Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS), "Cannot set the policy of " + name);
  }
  TESSREntryHeader header{};
  // Looks for the object itself first, so that a policy is not written for an object the directory
  // does not know. The header also supplies the owner for the next check.
  if (const NUK_ReturnStatus status = Fennlib::FindEntry(uuid, TESSREntryType::ZOB_OBJECT, header);
      status != NUK_OK) {
    return Fail(messages, Fennlib::FromDirectoryStatus(status), "Object " + name + " not found");
  }
  XeraUuid self;
  // WriteEntry publishes under this node's ownership, so without this check another node's object
  // would get a POLICY entry from here. If this node's own UUID cannot be had, the call is refused
  // too.
  if (TESSR_GetSelfUUID(&self) != NUK_OK || !(header.owner == self)) {
    return Fail(messages, Fennlib_MakeError(FENNLIB_ERR_SYSTEM, EACCES),
                "Object " + name + " is not owned by this host");
  }
  const std::vector<uint8_t> value = Fennlib::ReadPolicy(policy);
  if (value.empty()) {
    return Fail(messages, Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS),
                std::string("Policy '") + policy + "' is no configuration policy");
  }
  const FennlibError error =
      Fennlib::WriteEntry(uuid, TESSREntryType::POLICY, value, Fennlib::kPolicyTimeout);
  if (error != 0) {
    return Fail(messages, error, "Cannot write the policy of " + name);
  }
  return 0;
}
