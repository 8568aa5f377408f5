// GetArgs reads a format of conversions, each of which takes the element at the cursor, stores what
// it holds through the next arguments and moves the cursor past it. The elements are trusted: the
// caller has validated the expression, so only their kinds are checked here.

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/uuid.h"
#include "element.h"
#include "xera_expr_scanner.h"

namespace {

using XeraExpr::kHeaderSize;
using Type = XeraExprValueType;

enum class Conversion {
  kWord,         // %b %d %a4
  kWordAddress,  // %B %D %A4
  kLong,         // %l
  kLongAddress,  // %L
  kUpitPba,      // %P
  kUuid,         // %u
  kIPv6,         // %a6
  kIPv6Address,  // %A6
  kString,       // %s
  kBytes,        // %p
  kUuids,        // %U
  kList,         // %E
  kOperator,     // %o1 %o2 %o3
};

struct ConversionName {
  std::string_view name;
  Conversion conversion;
  uint32_t operands;  // Of an operator.
};

constexpr ConversionName kConversions[] = {
    {"b", Conversion::kWord, 0},        {"d", Conversion::kWord, 0},
    {"a4", Conversion::kWord, 0},       {"B", Conversion::kWordAddress, 0},
    {"D", Conversion::kWordAddress, 0}, {"A4", Conversion::kWordAddress, 0},
    {"l", Conversion::kLong, 0},        {"L", Conversion::kLongAddress, 0},
    {"P", Conversion::kUpitPba, 0},     {"u", Conversion::kUuid, 0},
    {"a6", Conversion::kIPv6, 0},       {"A6", Conversion::kIPv6Address, 0},
    {"s", Conversion::kString, 0},      {"p", Conversion::kBytes, 0},
    {"U", Conversion::kUuids, 0},       {"E", Conversion::kList, 0},
    {"o1", Conversion::kOperator, 1},   {"o2", Conversion::kOperator, 2},
    {"o3", Conversion::kOperator, 3},
};

// The characters of conversions are errors outside one; any other character there is ignored.
constexpr std::string_view kConversionCharacters = "bdaBDAlLPusUpEo12346";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The conversion named at `format`, just past its "%"; null if there is none.
const ConversionName* FindConversion(std::string_view format) {
  for (const ConversionName& candidate : kConversions) {
    if (format.starts_with(candidate.name)) {
      return &candidate;
    }
  }
  return nullptr;
}

template <size_t N>
bool OneOf(Type type, const Type (&types)[N]) {
  for (Type candidate : types) {
    if (candidate == type) {
      return true;
    }
  }
  return false;
}

constexpr Type kWordTypes[] = {Type::kUint32, Type::kInt32, Type::kSymbol, Type::kIPv4Addr};
constexpr Type kLongTypes[] = {Type::kUint64, Type::kInt64};

// Whether the element is of the kind that the conversion takes; checked before anything is read.
bool KindFits(Conversion conversion, const XeraExprElementHeader& header) {
  const Type type = header.valueType;
  switch (conversion) {
    case Conversion::kWord:
    case Conversion::kWordAddress:
      return OneOf(type, kWordTypes);
    case Conversion::kLong:
    case Conversion::kLongAddress:
      return OneOf(type, kLongTypes);
    case Conversion::kUpitPba:
      return type == Type::kUpitPba;
    case Conversion::kUuid:
      return type == Type::kUuid;
    case Conversion::kIPv6:
    case Conversion::kIPv6Address:
      return type == Type::kIPv6Addr;
    case Conversion::kString:
      return type == Type::kString;
    case Conversion::kBytes:
      return type == Type::kUint8Array;
    case Conversion::kUuids:
      return type == Type::kUuidArray;
    case Conversion::kList:
      return header.op == kXeraExprOpList;
    case Conversion::kOperator:
      return true;  // Its arity is checked against the conversion's as it is read.
  }
  return false;
}

class ArgumentScanner {
 public:
  ArgumentScanner(const uint8_t* buffer, uint32_t* offset, va_list arguments)
      : buffer_(buffer), offset_(offset) {
    va_copy(arguments_, arguments);
  }
  ArgumentScanner(const ArgumentScanner&) = delete;
  ~ArgumentScanner() { va_end(arguments_); }

  NUK_ReturnStatus Scan(std::string_view format) {
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i++];
      if (c != '%') {
        if (!IsBlank(c) && kConversionCharacters.find(c) != std::string_view::npos) {
          return NUK_BAD_PARAM;
        }
        continue;
      }
      const ConversionName* conversion = FindConversion(format.substr(i));
      if (conversion == nullptr) {
        return NUK_BAD_PARAM;  // Also a "%", a blank or the end of the format just after a "%".
      }
      i += conversion->name.size();
      if (const NUK_ReturnStatus status = Convert(*conversion); status != NUK_OK) {
        return status;
      }
    }
    return NUK_OK;
  }

 private:
  template <typename T>
  void Store(const T& value) {
    *va_arg(arguments_, T*) = value;
  }

  NUK_ReturnStatus Convert(const ConversionName& conversion) {
    const uint8_t* at = buffer_ + *offset_;
    const XeraExprElementHeader header = XeraExpr::ReadHeader(at);
    uint64_t consumed = 0;
    const NUK_ReturnStatus status = Extract(conversion, at, header, consumed);
    if (status != NUK_OK) {
      return status;
    }
    if (consumed > UINT32_MAX - *offset_) {
      return NUK_BAD_PARAM;
    }
    *offset_ += static_cast<uint32_t>(consumed);
    return NUK_OK;
  }

  NUK_ReturnStatus Extract(const ConversionName& conversion, const uint8_t* at,
                           const XeraExprElementHeader& header, uint64_t& consumed) {
    if (!KindFits(conversion.conversion, header)) {
      return NUK_BAD_PARAM;
    }
    const uint8_t* payload = XeraExpr::Payload(at);
    consumed = XeraExpr::ElementSize(header);
    switch (conversion.conversion) {
      case Conversion::kWord:
        Store(header.inlineValue);
        return NUK_OK;
      case Conversion::kWordAddress:
        Store(reinterpret_cast<const uint32_t*>(at + offsetof(XeraExprElementHeader, inlineValue)));
        return NUK_OK;
      case Conversion::kLong:
      case Conversion::kUpitPba:
        Store(XeraExpr::ReadPayload64(at));
        return NUK_OK;
      case Conversion::kLongAddress:
        Store(reinterpret_cast<const uint64_t*>(payload));
        return NUK_OK;
      case Conversion::kUuid:
        std::memcpy(va_arg(arguments_, XeraUuid*), payload, sizeof(XeraUuid));
        return NUK_OK;
      case Conversion::kIPv6:
        std::memcpy(va_arg(arguments_, XeraIPv6Addr*), payload, sizeof(XeraIPv6Addr));
        return NUK_OK;
      case Conversion::kIPv6Address:
        Store(reinterpret_cast<const XeraIPv6Addr*>(payload));
        return NUK_OK;
      case Conversion::kString:
        Store(header.inlineValue);
        Store(reinterpret_cast<const char*>(payload));
        return NUK_OK;
      case Conversion::kBytes:
        Store(header.inlineValue);
        Store(payload);
        return NUK_OK;
      case Conversion::kUuids:
        Store(header.inlineValue / XeraExpr::kUuidSize);
        Store(reinterpret_cast<const XeraUuid*>(payload));
        return NUK_OK;
      case Conversion::kList:
        return ExtractList(at, header, consumed);
      case Conversion::kOperator:
        return ExtractOperator(conversion.operands, at, header, consumed);
    }
    return NUK_BAD_PARAM;
  }

  // The count and the first element of a list, which is the list's own header unless the first
  // operand is nested or there is none.
  NUK_ReturnStatus ExtractList(const uint8_t* at, const XeraExprElementHeader& header, uint64_t& consumed) {
    const void* first = at;
    if (header.valueType == Type::kNested) {
      first = at + kHeaderSize;
    } else if (header.valueType == Type::kEmptyList) {
      first = nullptr;
    }
    uint32_t size;
    if (XeraExprScanner_GetExprSize(at, kXeraExprNoBound, &size) != NUK_OK) {
      return NUK_BAD_PARAM;
    }
    consumed = size;
    Store(uint32_t{header.operandCount});
    Store(first);
    return NUK_OK;
  }

  // The operator, then each operand's type and element. The first shares the operator's header, or
  // follows it when nested; the others are whole expressions of their own.
  NUK_ReturnStatus ExtractOperator(uint32_t operands, const uint8_t* at, const XeraExprElementHeader& header,
                                   uint64_t& consumed) {
    if (XeraExpr_OperatorArity(header.op) != operands || header.operandCount != operands) {
      return NUK_BAD_PARAM;
    }
    Store(uint32_t{header.op});
    const bool nested = header.valueType == Type::kNested;
    Store(header.valueType);
    Store(static_cast<const void*>(nested ? at + kHeaderSize : at));
    consumed = nested ? kHeaderSize : XeraExpr::ElementSize(header);
    if (nested && !AddExpressionSize(at + kHeaderSize, consumed)) {
      return NUK_BAD_PARAM;
    }
    for (uint32_t i = 1; i < operands; ++i) {
      const uint8_t* operand = at + consumed;
      Store(XeraExpr::ReadHeader(operand).valueType);
      Store(static_cast<const void*>(operand));
      if (!AddExpressionSize(operand, consumed)) {
        return NUK_BAD_PARAM;
      }
    }
    return NUK_OK;
  }

  static bool AddExpressionSize(const uint8_t* expression, uint64_t& consumed) {
    uint32_t size;
    if (XeraExprScanner_GetExprSize(expression, kXeraExprNoBound, &size) != NUK_OK) {
      return false;
    }
    consumed += size;
    return true;
  }

  const uint8_t* buffer_;
  uint32_t* offset_;
  va_list arguments_;
};

}  // namespace

NUK_ReturnStatus XeraExprScanner_GetArgs(const void* buffer, uint32_t* offset, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ArgumentScanner scanner(static_cast<const uint8_t*>(buffer), offset, arguments);
  const NUK_ReturnStatus status = scanner.Scan(format);
  va_end(arguments);
  return status;
}
