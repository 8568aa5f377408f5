/*
 * Builds an entity's metric record row by row, as comma-separated texts: one of sample times and
 * one per series. AddRowToEntity drives the work: it appends the time through AppendSampleTime,
 * matches columns to series when the statement has changed, then appends each value to its series.
 * The time comes from ParseLeadingInteger, scaled by the interval and written as a UTC calendar
 * date. A time or value that yields no text still gets its separator, so its place in the list is
 * kept.
 */
#include "entity_record.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>

namespace Xera::PerfQuery {
namespace {

constexpr char kNoGroup[] = "None";
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

// Writes exactly `width` digits, filled from the right: 7 at width 2 gives "07". Higher digits
// that do not fit are dropped, and the buffer limits the width to 8.
void AppendDigits(std::string& text, unsigned value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text.append(digits, static_cast<size_t>(width));
}

}  // namespace

int64_t ParseLeadingInteger(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0) {
    ++start;
  }
  const bool negative = start < text.size() && text[start] == '-';
  if (start < text.size() && (text[start] == '+' || negative)) {
    ++start;
  }
  size_t end = start;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
    ++end;
  }
  uint64_t magnitude = 0;
  // Without digits the range is empty and the magnitude stays 0. When the number exceeds 64 bits
  // it is also left at 0, so the error has to be tested along with the size.
  const auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, magnitude);
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  if (error == std::errc::result_out_of_range || magnitude > kLargest) {
    // A magnitude of exactly 2^63 with a minus sign lands here too, and the minimum is then its
    // exact value.
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

void AppendSampleTime(std::string& text, std::string_view sample, int32_t interval) {
  // Only a null view is refused. An empty text reads as 0 and gives the epoch.
  if (sample.data() == nullptr) {
    return;
  }
  int64_t seconds = 0;
  // A sample held at a 64-bit bound overflows here for an interval above 1 and leaves the text as
  // it was.
  if (__builtin_mul_overflow(ParseLeadingInteger(sample), static_cast<int64_t>(interval), &seconds)) {
    return;
  }
  using namespace std::chrono;
  constexpr int64_t kSecondsPerDay = 86400;
  // Days far outside the years written are refused before the calendar sees them.
  constexpr int64_t kDayBound = 4000000;
  int64_t days = seconds / kSecondsPerDay;
  int64_t inDay = seconds % kSecondsPerDay;
  // Division rounds towards zero, so times before the epoch are moved to the day before: -1 second
  // gives day 0 and -1, which become day -1 and 86399, or 23:59:59.
  if (inDay < 0) {
    inDay += kSecondsPerDay;
    --days;
  }
  // The bound is wider than needed, about 10,950 years each way, while the last day of 9999 is day
  // 2932896. The exact limit is the year check below.
  if (days > kDayBound || days < -kDayBound) {
    return;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year < kFirstYear || year > kLastYear) {
    return;
  }
  AppendDigits(text, static_cast<unsigned>(year), 4);
  text += '-';
  AppendDigits(text, static_cast<unsigned>(date.month()), 2);
  text += '-';
  AppendDigits(text, static_cast<unsigned>(date.day()), 2);
  text += ' ';
  AppendDigits(text, static_cast<unsigned>(inDay / 3600), 2);
  text += ':';
  AppendDigits(text, static_cast<unsigned>(inDay / 60 % 60), 2);
  text += ':';
  AppendDigits(text, static_cast<unsigned>(inDay % 60), 2);
}

std::string FormatSampleTime(std::string_view sample, int32_t interval) {
  std::string text;
  AppendSampleTime(text, sample, interval);
  return text;
}

// The group is kept by reference, so the caller's string must outlive the builder.
EntityRecordBuilder::EntityRecordBuilder(std::string entityRefId, const std::string& group, int32_t interval,
                                         const Lindrel::Service::Logger& logger)
    : group_(group),
      interval_(interval),
      logger_(logger),
      record_(new Kiv::Cluster::XeraPerfEntityMetricCSV()) {
  record_->entityRefId = std::move(entityRefId);
}

// Returns the one series of a label, made and added to the record on first use. Series therefore
// stand in the record in the order in which their labels were first seen.
Kiv::Cluster::XeraPerfMetricSeriesCSV* EntityRecordBuilder::SeriesFor(std::string_view label) {
  auto [slot, made] = seriesByLabel_.try_emplace(std::string(label), nullptr);
  if (!made) {
    return slot->second;
  }
  Lindrel::Ref<Kiv::Cluster::XeraPerfMetricId> metric(new Kiv::Cluster::XeraPerfMetricId());
  metric->label = slot->first;
  metric->metricsCollectInterval = interval_;
  if (!group_.empty() && group_ != kNoGroup) {
    logger_.Verbose("Set group %1 for : %2", group_, slot->first);
    metric->group = group_;
  }
  Lindrel::Ref<Kiv::Cluster::XeraPerfMetricSeriesCSV> series(new Kiv::Cluster::XeraPerfMetricSeriesCSV());
  series->metricId = metric;
  record_->GetValue()->Append(series);
  // A plain pointer: the record's array keeps the series alive for as long as the builder needs
  // it.
  slot->second = series;
  return series;
}

// Resolves names to series once per statement, so that rows need no lookup by name. After a
// statement with t, a, b, one with t, b, a gets the same two series in swapped places. Place 0
// stays null, being the sample time.
void EntityRecordBuilder::MatchColumns(const StatementColumns& columns, int leaveOut) {
  columnSeries_.assign(columns.names.size(), nullptr);
  for (size_t i = 1; i < columns.names.size(); ++i) {
    if (static_cast<int>(i) != leaveOut) {
      columnSeries_[i] = SeriesFor(columns.names[i]);
    }
  }
  matchedGeneration_ = columns.generation;
}

void EntityRecordBuilder::AddRowToEntity(const StatementColumns& columns,
                                         std::span<const std::string_view> values, int leaveOut) {
  if (values.empty()) {
    return;
  }
  // Tests whether the text is set, not whether it is empty: after a first row without a time, the
  // second still adds its comma and the two places stay apart.
  if (record_->sampleInfo) {
    *record_->sampleInfo += ',';
  } else {
    record_->sampleInfo.emplace();
  }
  AppendSampleTime(*record_->sampleInfo, values[0], interval_);
  // Done with a row in hand, so a statement that returns no rows creates no series.
  if (matchedGeneration_ != columns.generation) {
    MatchColumns(columns, leaveOut);
  }
  for (size_t i = 1; i < values.size(); ++i) {
    // Indexed by the row's position, so a row must not have more values than its statement has
    // column names.
    Kiv::Cluster::XeraPerfMetricSeriesCSV* series = columnSeries_[i];
    if (series == nullptr) {
      continue;
    }
    if (series->values) {
      *series->values += ',';
      *series->values += values[i];
    } else {
      // The first value sets the text even when it is null or empty, so the next row knows to add
      // a comma.
      series->values = std::string(values[i]);
    }
  }
}

}  // namespace Xera::PerfQuery
