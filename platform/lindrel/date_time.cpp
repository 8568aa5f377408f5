#include "lindrel/date_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"

namespace Lindrel::System {
namespace {

namespace chrono = std::chrono;

constexpr int kMinutesPerHour = 60;
constexpr int kMaxBiasMinutes = 14 * kMinutesPerHour;
constexpr size_t kFractionDigits = 6;

// Consumes a text from the left; one mismatch fails the whole reading.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool Skip(char wanted) {
    const bool present = rest_.starts_with(wanted);
    rest_.remove_prefix(present ? 1 : 0);
    return present;
  }

  void Expect(char wanted) { Require(Skip(wanted)); }
  void Require(bool condition) { failed_ = failed_ || !condition; }
  bool AtDigit() const { return !rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9'; }
  bool Succeeded() const { return !failed_ && rest_.empty(); }

  int Number(int digits, int max) {
    int value = 0;
    for (; digits > 0 && AtDigit(); --digits) {
      value = value * 10 + (rest_.front() - '0');
      rest_.remove_prefix(1);
    }
    Require(digits == 0 && value <= max);
    return value;
  }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

chrono::sys_days ReadDate(Cursor& cursor) {
  const chrono::year year(cursor.Number(4, 9999));
  cursor.Expect('-');
  const chrono::month month(static_cast<unsigned>(cursor.Number(2, 12)));
  cursor.Expect('-');
  const chrono::year_month_day date(year, month, chrono::day(static_cast<unsigned>(cursor.Number(2, 31))));
  cursor.Require(date.ok());
  return date.ok() ? chrono::sys_days(date) : chrono::sys_days();
}

chrono::minutes ReadHoursAndMinutes(Cursor& cursor) {
  const chrono::hours hours(cursor.Number(2, 23));
  cursor.Expect(':');
  return hours + chrono::minutes(cursor.Number(2, 59));
}

chrono::microseconds ReadTime(Cursor& cursor) {
  chrono::microseconds time = ReadHoursAndMinutes(cursor);
  cursor.Expect(':');
  time += chrono::seconds(cursor.Number(2, 59));
  if (cursor.Skip('.')) {
    cursor.Require(cursor.AtDigit());
    for (chrono::microseconds weight = chrono::milliseconds(100); cursor.AtDigit(); weight /= 10) {
      time += weight * cursor.Number(1, 9);
    }
  }
  return time;
}

chrono::minutes ReadBias(Cursor& cursor) {
  const bool behind = cursor.Skip('-');
  if (!behind && !cursor.Skip('+')) {
    cursor.Skip('Z');
    return {};
  }
  const chrono::minutes bias = ReadHoursAndMinutes(cursor);
  cursor.Require(bias.count() <= kMaxBiasMinutes);
  return behind ? -bias : bias;
}

std::string Padded(int64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

chrono::sys_time<chrono::microseconds> ShownTime(const DateTime& time) {
  return chrono::sys_time<chrono::microseconds>(chrono::microseconds(time.GetUtcTime())) +
         chrono::minutes(time.GetBiasMinutes());
}

// "13:05:09.250000"
std::string FullTime(const DateTime& time) {
  const auto shown = ShownTime(time);
  const chrono::hh_mm_ss<chrono::microseconds> parts(shown - chrono::floor<chrono::days>(shown));
  return Padded(parts.hours().count(), 2) + ':' + Padded(parts.minutes().count(), 2) + ':' +
         Padded(parts.seconds().count(), 2) + '.' + Padded(parts.subseconds().count(), kFractionDigits);
}

}  // namespace

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  Cursor cursor(text);
  const chrono::sys_days date = ReadDate(cursor);
  cursor.Expect('T');
  const chrono::microseconds time = ReadTime(cursor);
  const chrono::minutes bias = ReadBias(cursor);
  if (!cursor.Succeeded()) {
    return std::nullopt;
  }
  return DateTime((date.time_since_epoch() + time - bias).count(), static_cast<int32_t>(bias.count()));
}

std::string DateTime::ToString() const {
  std::string time = FullTime(*this);
  time.erase(time.find_last_not_of('0') + 1);
  if (time.ends_with('.')) {
    time.pop_back();
  }
  return ToShortStringDate() + 'T' + time + ToShortStringBias();
}

std::string DateTime::ToShortStringDate() const {
  const chrono::year_month_day date(chrono::floor<chrono::days>(ShownTime(*this)));
  return Padded(static_cast<int>(date.year()), 4) + '-' + Padded(static_cast<unsigned>(date.month()), 2) +
         '-' + Padded(static_cast<unsigned>(date.day()), 2);
}

std::string DateTime::ToShortStringTime() const {
  return FullTime(*this).substr(0, std::size("hh:mm:ss.mmm") - 1);
}

std::string DateTime::ToShortStringBias() const {
  if (biasMinutes_ == 0) {
    return "Z";
  }
  const int minutes = std::abs(biasMinutes_);
  return (biasMinutes_ < 0 ? '-' : '+') + Padded(minutes / kMinutesPerHour, 2) + ':' +
         Padded(minutes % kMinutesPerHour, 2);
}

std::string DateTime::ToShortString() const {
  return ToShortStringDate() + 'T' + ToShortStringTime() + ToShortStringBias();
}

DateTime GetUtcDateTime() {
  return DateTime(
      chrono::floor<chrono::microseconds>(Platform::Clock::WallTime().time_since_epoch()).count());
}

DateTime GetLocalDateTime() {
  const chrono::microseconds now(GetUtcDateTime().GetUtcTime());
  const std::time_t seconds = chrono::floor<chrono::seconds>(now).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto bias = chrono::floor<chrono::minutes>(chrono::seconds(local.tm_gmtoff));
  return DateTime(now.count(), static_cast<int32_t>(bias.count()));
}

}  // namespace Lindrel::System
