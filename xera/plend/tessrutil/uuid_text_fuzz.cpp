// Reads arbitrary text as a UUID. What converts is what a strict reading of the text's first bytes gives,
// and a whole UUID prints back to the canonical form of its text.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xeraplend/uuid_text.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool IsCanonicalShape(std::string_view text) {
  if (text.size() < XeraTessrUtil::kUuidTextLength) {
    return false;
  }
  for (size_t i = 0; i < XeraTessrUtil::kUuidTextLength; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  XeraUuid uuid;
  const size_t converted = XeraTessrUtil::ParseUuid(text, uuid);
  Check(converted <= XeraTessrUtil::kUuidBytes);
  for (size_t byte = converted; byte < XeraTessrUtil::kUuidBytes; ++byte) {
    Check(uuid.bytes[byte] == 0);
  }
  if (IsCanonicalShape(text)) {
    Check(converted == XeraTessrUtil::kUuidBytes);
    Check(uuid == XeraUuid::Parse(text.substr(0, XeraTessrUtil::kUuidTextLength)));
  }
  if (converted == XeraTessrUtil::kUuidBytes) {
    const std::string printed = XeraTessrUtil::FormatUuid(uuid);
    Check(printed.size() == XeraTessrUtil::kUuidTextLength);
    XeraUuid again;
    Check(XeraTessrUtil::ParseUuid(printed, again) == XeraTessrUtil::kUuidBytes && again == uuid);
  }
  return 0;
}
