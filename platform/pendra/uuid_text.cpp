#include "pendra/uuid_text.h"

#include <cstring>

#include "base/faults.h"
#include "base/uuid.h"
#include "pendra/str.h"

char* UUID_CreateRandom() {
  if (Platform::Faults::Pass("pendra.UUID_CreateRandom") != 0) {
    return nullptr;
  }
  const XeraUuid uuid = XeraUuid::Random();
  std::string text;
  for (size_t i = 0; i < sizeof uuid.bytes; ++i) {
    char pair[3];
    Str_Snprintf(pair, sizeof pair, "%02hhx", uuid.bytes[i]);
    if (i > 0) {
      text += i == sizeof uuid.bytes / 2 ? '-' : ' ';
    }
    text += pair;
  }
  return strdup(text.c_str());
}

bool UUID_PackText(const char* text, char* packed, size_t size) {
  constexpr size_t kDigits = 2 * sizeof(XeraUuid);
  std::string grouped = text;
  std::erase_if(grouped, [](char c) { return c == ' ' || c == '-'; });
  if (Platform::Faults::Pass("pendra.UUID_PackText") != 0 || grouped.size() != kDigits) {
    return false;
  }
  for (const size_t position : {8, 13, 18, 23}) {
    grouped.insert(position, 1, '-');
  }
  const std::optional<XeraUuid> uuid = XeraUuid::Parse(grouped);
  return uuid && grouped.size() < size && Str_Strcpy(packed, uuid->ToString().c_str(), size) >= 0;
}
