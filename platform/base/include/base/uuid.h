#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/export.h"

// Sixteen bytes in text order, compared bytewise. It is 8-aligned, so a record that holds one at any
// other offset must copy it in and out.
struct XERA_EXPORT XeraUuid {
  alignas(8) uint8_t bytes[16];

  // Accepts exactly the 8-4-4-4-12 form, in either case.
  static std::optional<XeraUuid> Parse(std::string_view text);
  static XeraUuid Random();

  // The 8-4-4-4-12 form in lower case.
  std::string ToString() const;
  bool IsNull() const { return *this == XeraUuid{}; }

  friend bool operator==(const XeraUuid& a, const XeraUuid& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
  }
  friend std::strong_ordering operator<=>(const XeraUuid& a, const XeraUuid& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) <=> 0;
  }
};
static_assert(sizeof(XeraUuid) == 16);

template <>
struct std::hash<XeraUuid> {
  size_t operator()(const XeraUuid& uuid) const noexcept {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(uuid.bytes), sizeof uuid.bytes});
  }
};
