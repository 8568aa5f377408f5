// Container identifiers and the API form of the what-if decommission record.

#include <cstring>

#include "moprovider/object_queries.h"
#include "xeraplend/uuid_text.h"

namespace Xera::PyTessrUtil {
namespace {

// Reads container identifiers into UUID bytes and converts a what-if evacuation outcome into its
// API object, filling only the fields that belong to that outcome.
constexpr char kContainerPrefix[] = "xera:";
constexpr size_t kHalfDigits = 16;

// Needs an even number of digits, as it reads them in pairs: "5a" gives 5 * 16 + 10 = 90. On a bad
// digit the bytes before it are already written.
bool ReadHexBytes(std::string_view digits, uint8_t* bytes) {
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = XeraTessrUtil::HexDigitValue(digits[i]);
    const int low = XeraTessrUtil::HexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

Lindrel::Ref<Quelo::Array<std::string>> UuidListToStrings(const XeraWhatIf_UuidList& list) {
  auto texts = Lindrel::MakeRef<Quelo::Array<std::string>>();
  for (uint32_t i = 0; i < list.count; ++i) {
    texts->Append(XeraTessrUtil::FormatUuid(list.uuids[i]));
  }
  return texts;
}

}  // namespace

// After the prefix exactly 33 characters must remain: 16 digits, a dash at index 16 and 16 more
// digits. On false the UUID may be partly overwritten, so callers must not use it.
bool ParseContainerId(std::string_view text, XeraUuid& uuid) {
  if (!text.starts_with(kContainerPrefix)) {
    return false;
  }
  text.remove_prefix(std::strlen(kContainerPrefix));
  if (text.size() != 2 * kHalfDigits + 1 || text[kHalfDigits] != '-') {
    return false;
  }
  return ReadHexBytes(text.substr(0, kHalfDigits), uuid.bytes) &&
         ReadHexBytes(text.substr(kHalfDigits + 1), uuid.bytes + kHalfDigits / 2);
}

Lindrel::Ref<Kiv::Xera::Host::XeraWhatIfEvacDetail> ToWhatIfEvacDetail(const XeraWhatIf_ModeResult& mode) {
  auto detail = Lindrel::MakeRef<Kiv::Xera::Host::XeraWhatIfEvacDetail>();
  detail->success = mode.success == 1;
  // Only 0 selects the failure fields. A value such as 2 reports success as false, yet fills the
  // sync size and object lists.
  if (mode.success == 0) {
    detail->extraSpaceNeeded = static_cast<int64_t>(mode.extraSpaceNeeded);
    detail->failedDueToInaccessibleObjects = mode.failedDueToInaccessibleObjects == 1;
  } else {
    detail->bytesToSync = static_cast<int64_t>(mode.bytesToSync);
    detail->inaccessibleObjects = UuidListToStrings(mode.inaccessibleObjects);
    detail->incompliantObjects = UuidListToStrings(mode.incompliantObjects);
  }
  return detail;
}

}  // namespace Xera::PyTessrUtil
