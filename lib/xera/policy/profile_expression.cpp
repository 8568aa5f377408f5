// A profile's text as a binary expression, and as a normalised policy. XML goes through the conversion
// library first; expression text is parsed as it is.

#include "policy/profile_expression.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "exprconv/exprconv.h"
#include "pendra/log.h"
#include "rotk_library.h"
#include "xera_expr_marshal.h"
#include "xera_policy.h"
#include "xera_policy_profile.h"

namespace {

// The buffers tried, in turn, when the caller has none.
constexpr uint32_t kBufferSizes[] = {8192, 65536};
// How much of a text a failure's log line shows.
constexpr int kShownLength = 64;

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// XML starts, after blanks, with "<", which no expression text does.
bool IsXml(const char* profile, uint32_t profileLength) {
  for (uint32_t i = 0; i < profileLength && profile[i] != '\0'; ++i) {
    if (!IsBlank(profile[i])) {
      return profile[i] == '<';
    }
  }
  return false;
}

int Shown(uint32_t length) { return static_cast<int>(std::min<uint32_t>(length, kShownLength)); }

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using ConvertedText = std::unique_ptr<char, FreeText>;

// The XML profile as expression text, which the library allocated on the standard heap. A library that
// reports a failure and hands a text back anyway still gets its text read.
NUK_ReturnStatus ConvertXml(const char* profile, uint32_t profileLength, ConvertedText* text,
                            uint32_t* textLength) {
  const XeraRotkConvertFn convert = XeraPolicy_RotkExpressionEntry();
  if (convert == nullptr) {
    return NUK_FAILURE;
  }
  char* output = nullptr;
  *textLength = 0;
  NUK_ReturnStatus status = convert(profile, profileLength, &output, textLength);
  text->reset(output);
  if (status == NUK_OK && output == nullptr) {
    status = NUK_FAILURE;  // Success without an expression is none.
  }
  if (status != NUK_OK) {
    Log("Buffer was XML but failed ROTK conversion: %s; start of buf: %.*s...",
        NUK_ReturnStatusToString(status), Shown(profileLength), profile);
  }
  return output != nullptr ? NUK_OK : status;
}

// Parses into buffers of the sizes tried in turn, the next only when the text did not fit.
NUK_ReturnStatus ParseIntoOwnBuffer(const char* text, uint32_t textLength, uint32_t* length, void** buffer) {
  NUK_ReturnStatus status = NUK_BUF_TOO_SMALL;
  for (const uint32_t size : kBufferSizes) {
    *buffer = exprDefaultAlloc.Allocate(size);
    if (*buffer == nullptr) {
      *length = 0;
      return NUK_NO_MEMORY;
    }
    *length = size;
    status = XeraExprConv_TextToBin(text, textLength, *buffer, length);
    if (status == NUK_OK) {
      return NUK_OK;
    }
    exprDefaultAlloc.Free(*buffer);
    *buffer = nullptr;
    *length = 0;
    if (status != NUK_BUF_TOO_SMALL) {
      break;
    }
  }
  return status;
}

}  // namespace

NUK_ReturnStatus XeraPolicy_ProfileToExpression(const char* profile, uint32_t profileLength, uint32_t* length,
                                                void** buffer) {
  if (profile == nullptr || length == nullptr || buffer == nullptr || (*length != 0 && *buffer == nullptr)) {
    return NUK_BAD_PARAM;
  }
  const char* text = profile;
  uint32_t textLength = profileLength;
  ConvertedText converted;
  if (IsXml(profile, profileLength)) {
    if (NUK_ReturnStatus status = ConvertXml(profile, profileLength, &converted, &textLength);
        status != NUK_OK) {
      return status;
    }
    text = converted.get();
  }
  const NUK_ReturnStatus status = *length != 0 ? XeraExprConv_TextToBin(text, textLength, *buffer, length)
                                               : ParseIntoOwnBuffer(text, textLength, length, buffer);
  if (status != NUK_OK) {
    Log("Marshalling the provided profile failed: %s; start of profile: %.*s...",
        NUK_ReturnStatusToString(status), Shown(textLength), text);
  }
  return status;
}

NUK_ReturnStatus XERA_ROTKToXeraPolicy(const char* profile, uint32_t profileLength, uint32_t* length,
                                       void* buffer) {
  if (profile == nullptr || length == nullptr || buffer == nullptr) {
    return NUK_BAD_PARAM;
  }
  uint32_t expressionLength = 0;
  void* expression = nullptr;
  NUK_ReturnStatus status =
      XeraPolicy_ProfileToExpression(profile, profileLength, &expressionLength, &expression);
  if (status != NUK_OK) {
    Warning(" %s: Failed to convert ROTK string to XeraExpr: %s\n", __func__,
            NUK_ReturnStatusToString(status));
    return status;
  }
  XeraConfigurationPolicy policy{};
  status = ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, expression,
                                           expressionLength, kXeraConfigurationPolicyName, &policy);
  if (status != NUK_OK) {
    Warning(" %s: Unmarshal policy failed: %s\n", __func__, NUK_ReturnStatusToString(status));
  } else {
    status = ExprMsh_MshSingleAttributeList(kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName,
                                            &policy, length, buffer);
    if (status != NUK_OK) {
      Warning(" %s: Marshal policy failed: %s\n", __func__, NUK_ReturnStatusToString(status));
    }
    XeraHealthPolicy_Dealloc(&policy);
  }
  exprDefaultAlloc.Free(expression);
  return status;
}
