#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/export.h"

namespace Lindrel::System {

// An instant, to the microsecond, and the time zone in which it is shown. Comparison ignores the zone.
class XERA_EXPORT DateTime {
 public:
  // 1970-01-01 00:00:00 UTC.
  constexpr DateTime() = default;

  // `utcTime`: microseconds since 1970; `biasMinutes`: how far the zone is ahead of UTC.
  constexpr explicit DateTime(int64_t utcTime, int32_t biasMinutes = 0)
      : utcTime_(utcTime), biasMinutes_(biasMinutes) {}

  // Reads "2024-02-29T13:05:09[.fraction][Z|+hh:mm|-hh:mm]"; no zone means UTC.
  // Empty when the text is not of this form or names no real date and time.
  static std::optional<DateTime> Parse(std::string_view text);

  // Microseconds since 1970-01-01 00:00:00 UTC.
  constexpr int64_t GetUtcTime() const { return utcTime_; }
  constexpr int32_t GetBiasMinutes() const { return biasMinutes_; }

  // The form that `Parse` reads, without loss: "2024-02-29T13:05:09.25Z".
  std::string ToString() const;

  std::string ToShortStringDate() const;  // "2024-02-29"
  std::string ToShortStringTime() const;  // "13:05:09.250"
  std::string ToShortStringBias() const;  // "Z" or "+05:30"
  std::string ToShortString() const;      // "2024-02-29T13:05:09.250Z"

  friend constexpr bool operator==(DateTime a, DateTime b) { return a.utcTime_ == b.utcTime_; }
  friend constexpr bool operator<(DateTime a, DateTime b) { return a.utcTime_ < b.utcTime_; }

 private:
  int64_t utcTime_ = 0;
  int32_t biasMinutes_ = 0;
};

// The present time, shown in UTC.
XERA_EXPORT DateTime GetUtcDateTime();

// The present time, shown in the host's zone.
XERA_EXPORT DateTime GetLocalDateTime();

}  // namespace Lindrel::System
