/*
 * Fills, compares, checks and marshals records by walking a descriptor array up to the entry with
 * a null name and reaching fields through raw byte offsets. A record filled by Filler goes through
 * Write into an aligned buffer and through Read into a second record, and Difference then compares
 * the two. Plain fields are handled by type, custom ones by recognising their marshal function, so
 * a new field type or custom marshaller needs a case in the filling and the comparing code alike.
 */
#include "records_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "xera_expr_custom_fields.h"

namespace RecordsTesting {
namespace {

using Type = ExprMshFieldType;

uint8_t* At(void* record, uint64_t offset) { return static_cast<uint8_t*>(record) + offset; }
const uint8_t* At(const void* record, uint64_t offset) {
  return static_cast<const uint8_t*>(record) + offset;
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules; T must be trivially copyable.
template <typename T>
T Get(const void* record, uint64_t offset) {
  T value;
  std::memcpy(&value, At(record, offset), sizeof value);
  return value;
}

// Writes as many bytes as T has, so callers cast to the field's width first: an uncast 64-bit
// random number put in a kUint32 field would overwrite the 4 bytes after it.
template <typename T>
void Put(void* record, uint64_t offset, const T& value) {
  std::memcpy(At(record, offset), &value, sizeof value);
}

// The bytes that a plain field takes in its record; 0 for a type that no payload uses.
size_t SizeOf(Type type) {
  switch (type) {
    case Type::kUint64:
    case Type::kInt64:
    case Type::kUint32Range:
    case Type::kString:
    // The record holds just the pointer, whatever the text's length.
    case Type::kStringPointer:
      return 8;
    case Type::kUint32:
    case Type::kIPv4Addr:
      return 4;
    case Type::kBool:
      return 1;
    case Type::kUuidList:
    case Type::kUuid:
    case Type::kUint64Range:
    case Type::kIPv6Addr:
      return 16;
    // Overlap reports a size of 0 as a field outside the record, so an unlisted type doesn't go
    // unnoticed there.
    default:
      return 0;
  }
}

// The type says no more than kCustom, so the marshal function's address tells which record this
// is.
bool IsNetwork(const ExprMshFieldDesc& field) {
  return field.marshal == ExprMsh_MshSubnetEntry || field.marshal == ExprMsh_MshNetInterfaceEntry;
}

// The bytes of the family's addresses in a network record.
size_t AddressBytes(const ExprMshFieldDesc& field, XeraAddressFamily family) {
  // With addresses of 4 and 16 bytes, an IPv4 subnet takes 3 * 4 = 12 bytes and an IPv6 interface
  // 4 * 16 = 64.
  const size_t count = field.marshal == ExprMsh_MshSubnetEntry ? 3 : 4;
  return count * (family == XeraAddressFamily::kIPv4 ? sizeof(XeraIPv4Addr) : sizeof(XeraIPv6Addr));
}

// Both families are filled and compared from this one offset; the assertion keeps it valid for
// both network records.
constexpr size_t kNetworkAddresses = offsetof(SubnetEntry, v6);
static_assert(offsetof(NetInterfaceEntry, v6) == kNetworkAddresses);

std::string_view TextAt(const void* record, uint64_t offset) {
  const char* text = Get<const char*>(record, offset);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

std::string CompareCustom(const ExprMshFieldDesc& field, const void* expected, const void* actual) {
  if (field.marshal == ExprMsh_MshCompMoveState) {
    // Counts are compared first, so that the byte comparison below covers the same number of moves
    // on both sides. Slots past the count are ignored.
    const uint32_t count = Get<uint32_t>(expected, offsetof(XeraCompMoveRecord, numComponents));
    if (count != Get<uint32_t>(actual, offsetof(XeraCompMoveRecord, numComponents))) {
      return "move count";
    }
    const size_t bytes = size_t{count} * sizeof(XeraCompMoveState);
    const size_t at = offsetof(XeraCompMoveRecord, components);
    return std::memcmp(At(expected, at), At(actual, at), bytes) == 0 ? "" : "move states";
  }
  if (IsNetwork(field)) {
    const auto family = Get<XeraAddressFamily>(expected, 0);
    if (family != Get<XeraAddressFamily>(actual, 0)) {
      return "address family";
    }
    const size_t bytes = AddressBytes(field, family);
    return std::memcmp(At(expected, kNetworkAddresses), At(actual, kNetworkAddresses), bytes) == 0
               ? ""
               : "addresses";
  }
  // Not empty, so a custom field that nobody taught this function fails the comparison instead of
  // passing unseen.
  return "an unknown custom field";
}

std::string CompareField(const ExprMshFieldDesc& field, const void* expected, const void* actual) {
  switch (field.type) {
    case Type::kUuidList: {
      const auto a = Get<XeraConfigUuidList>(expected, field.offset);
      const auto b = Get<XeraConfigUuidList>(actual, field.offset);
      if (a.count != b.count) {
        return "UUID count " + std::to_string(a.count) + " != " + std::to_string(b.count);
      }
      // The count is tested first because an empty list may have a null pointer, which memcmp must
      // not be given even for 0 bytes. Capacity is not compared.
      return a.count == 0 || std::memcmp(a.uuids, b.uuids, a.count * sizeof(XeraUuid)) == 0 ? "" : "UUIDs";
    }
    case Type::kString:
    case Type::kStringPointer:
      return TextAt(expected, field.offset) == TextAt(actual, field.offset) ? "" : "text";
    case Type::kCustom:
      return CompareCustom(field, expected, actual);
    default:
      return std::memcmp(At(expected, field.offset), At(actual, field.offset), SizeOf(field.type)) == 0
                 ? ""
                 : "value";
  }
}

}  // namespace

Aligned::Aligned(const void* bytes, size_t size) : Aligned(size) {
  // An empty vector's data() may be null, and memcpy needs valid pointers even for 0 bytes.
  if (size != 0) {
    std::memcpy(data(), bytes, size);
  }
}

void Aligned::Resize(size_t size) {
  // Rounds up to whole words: 13 bytes need (13 + 7) / 8 = 2 words, while size() still says 13.
  // Added words are zero; words that remain keep their contents.
  words_.resize((size + 7) / 8);
  size_ = size;
}

std::string Filler::Text() {
  // At least one character, so the text differs from the empty default; printable characters only,
  // so no NUL cuts it short.
  std::uniform_int_distribution<int> length(1, 24);
  std::uniform_int_distribution<int> character(' ', '~');
  std::string text(static_cast<size_t>(length(random_)), ' ');
  for (char& c : text) {
    c = static_cast<char>(character(random_));
  }
  return text;
}

void Filler::FillCustom(const ExprMshFieldDesc& field, void* record) {
  if (field.marshal == ExprMsh_MshCompMoveState) {
    // From 0 up to and including kXeraMaxCompMoves, so both the empty and the full array occur.
    const auto count = static_cast<uint32_t>(random_() % (kXeraMaxCompMoves + 1));
    Put(record, offsetof(XeraCompMoveRecord, numComponents), count);
    for (uint32_t i = 0; i < count; ++i) {
      XeraCompMoveState move{};
      for (uint8_t& byte : move.uuid.bytes) {
        byte = static_cast<uint8_t>(random_());
      }
      move.state = static_cast<uint32_t>(random_());
      Put(record, offsetof(XeraCompMoveRecord, components) + i * sizeof move, move);
    }
  } else if (IsNetwork(field)) {
    const auto family = random_() % 2 == 0 ? XeraAddressFamily::kIPv4 : XeraAddressFamily::kIPv6;
    Put(record, 0, family);
    for (size_t i = 0; i < AddressBytes(field, family); ++i) {
      *At(record, kNetworkAddresses + i) = static_cast<uint8_t>(random_());
    }
  }
}

// Stores new pointers over whatever the record held without freeing it, so the record should be
// fresh.
void Filler::Fill(const ExprMshFieldDesc* desc, void* record) {
  for (const ExprMshFieldDesc* field = desc; field->name != nullptr; ++field) {
    const uint64_t at = field->offset;
    switch (field->type) {
      case Type::kUint64:
      case Type::kInt64:
        // Setting the lowest bit rules out zero, the default: 0 becomes 1 and 6 becomes 7.
        Put(record, at, random_() | 1);
        break;
      case Type::kUint32:
        Put(record, at, static_cast<uint32_t>(random_() | 1));
        break;
      case Type::kBool:
        Put(record, at, nuk_Bool{1});
        break;
      case Type::kUuid: {
        XeraUuid uuid{};
        for (uint8_t& byte : uuid.bytes) {
          byte = static_cast<uint8_t>(random_() | 1);
        }
        Put(record, at, uuid);
        break;
      }
      case Type::kUint64Range: {
        // The shift keeps both draws below 2^62, so the upper end is at most 2^63 - 1 and can't
        // wrap. About a third of the ranges hold a single value.
        const uint64_t low = random_() >> 2;
        Put(record, at, uint64Range{low, random_() % 3 == 0 ? low : low + (random_() >> 2) + 1});
        break;
      }
      case Type::kUint32Range: {
        // A shift by 34 leaves 30 bits, so the upper end stays below 2^31.
        const auto low = static_cast<uint32_t>(random_() >> 34);
        Put(record, at,
            uint32Range{low, random_() % 3 == 0 ? low : low + static_cast<uint32_t>(random_() >> 34) + 1});
        break;
      }
      case Type::kUuidList: {
        XeraConfigUuidList list{};
        list.count = list.capacity = static_cast<uint32_t>(random_() % 4 + 1);
        list.uuids = static_cast<XeraUuid*>(exprDefaultAlloc.Allocate(list.count * sizeof(XeraUuid)));
        for (XeraUuid& uuid : list) {
          uuid = XeraUuid::Random();
        }
        Put(record, at, list);
        break;
      }
      case Type::kString: {
        const std::string text = Text();
        auto* copy = static_cast<char*>(exprDefaultAlloc.Allocate(text.size() + 1));
        std::memcpy(copy, text.c_str(), text.size() + 1);
        Put(record, at, copy);
        break;
      }
      case Type::kStringPointer:
        // The record only borrows this text. A deque doesn't move its elements when it grows at
        // the end, so earlier c_str() pointers stay valid, even for short strings stored inside
        // the string object.
        Put(record, at, texts_.emplace_back(Text()).c_str());
        break;
      case Type::kCustom:
        FillCustom(*field, record);
        break;
      default:
        std::abort();  // A field type that no payload has.
    }
    // Offset 0 means that the field has no present flag.
    if (field->presentOffset != 0) {
      *At(record, field->presentOffset) = kExprMshPresent;
    }
  }
}

std::string Difference(const ExprMshFieldDesc* desc, const void* expected, const void* actual) {
  for (const ExprMshFieldDesc* field = desc; field->name != nullptr; ++field) {
    std::string difference = CompareField(*field, expected, actual);
    if (difference.empty() && field->presentOffset != 0 &&
        *At(expected, field->presentOffset) != *At(actual, field->presentOffset)) {
      difference = "present flag";
    }
    if (!difference.empty()) {
      return std::string(field->name) + ": " + difference;
    }
  }
  return "";
}

std::string Overlap(const ExprMshFieldDesc* desc, size_t size) {
  // One slot per byte of the record, naming the field that claimed it. If one field takes bytes 8
  // to 15, a 4-byte field at 12 finds slot 12 taken and both names are reported.
  std::vector<const char*> owner(size, nullptr);
  for (const ExprMshFieldDesc* field = desc; field->name != nullptr; ++field) {
    if (field->type == Type::kCustom) {
      continue;  // Works on fixed places of its record.
    }
    const size_t bytes = SizeOf(field->type);
    if (bytes == 0 || field->offset + bytes > size) {
      return std::string(field->name) + " lies outside the record";
    }
    for (size_t i = field->offset; i < field->offset + bytes; ++i) {
      if (owner[i] != nullptr) {
        return std::string(field->name) + " overlaps " + owner[i];
      }
      owner[i] = field->name;
    }
  }
  return "";
}

size_t FieldCount(const ExprMshFieldDesc* desc) {
  size_t count = 0;
  // Relies on the end marker; the marker itself isn't counted.
  while (desc[count].name != nullptr) {
    ++count;
  }
  return count;
}

NUK_ReturnStatus Write(const XeraPayloadRecord& kind, const void* record, Aligned* out) {
  const auto write =
      kind.form == XeraPayloadForm::kStructure ? ExprMsh_MshSingleStructure : ExprMsh_MshSingleAttributeList;
  uint32_t length = 0;
  NUK_ReturnStatus status = write(kind.desc, kind.name, record, &length, nullptr);
  // The pass without a buffer is expected to end with NUK_BUF_TOO_SMALL and the needed length.
  // Other statuses go straight back, with `out` untouched.
  if (status != NUK_BUF_TOO_SMALL) {
    return status;
  }
  out->Resize(length);
  status = write(kind.desc, kind.name, record, &length, out->data());
  // The second pass may change `length`, so the buffer's size is set to it again.
  out->Resize(length);
  return status;
}

// `record` needs kind.size bytes, and `in` must outlive it, because texts read in place point into
// the input.
NUK_ReturnStatus Read(const XeraPayloadRecord& kind, const XeraExprAllocator* allocator, const Aligned& in,
                      void* record) {
  const auto read = kind.form == XeraPayloadForm::kStructure ? ExprMsh_UmshSingleStructure
                                                             : ExprMsh_UmshSingleAttributeList;
  return read(allocator, kind.desc, in.data(), static_cast<uint32_t>(in.size()), kind.name, record);
}

}  // namespace RecordsTesting
