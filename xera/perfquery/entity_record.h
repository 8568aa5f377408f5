#pragma once

// Building one entity's metric record from result rows.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lindrel/logger.h"
#include "xera/cluster_types.h"

namespace Xera::PerfQuery {

// "%Y-%m-%d %H:%M:%S" in UTC of the sample number `sample` (a count of intervals since the epoch,
// read from its leading decimal digits; none read as 0) times `interval`, computed in 64 bits. Empty
// for a null sample, and for a time outside the years 1 to 9999.
std::string FormatSampleTime(std::string_view sample, int32_t interval);
void AppendSampleTime(std::string& text, std::string_view sample, int32_t interval);

// The leading decimal integer of a text, after white space and a sign, as atoi reads it; 0 when
// there is none, the nearest bound when it does not fit.
int64_t ParseLeadingInteger(std::string_view text);

// The column names of the statement whose rows are being added; `generation` changes with each
// statement, so that a builder knows when to match its series to the columns again.
struct StatementColumns {
  std::span<const std::string_view> names;
  uint64_t generation = 0;
};

// One `XeraPerfEntityMetricCSV` under construction. Column 0 of a row is its sample time; every other
// column, except the one left out, adds its value to the series labelled with the column's name,
// made on first sight. Series collect across rows and statements, matched by name.
class EntityRecordBuilder {
 public:
  // The group is set on new metric identifiers unless it is empty or "None".
  EntityRecordBuilder(std::string entityRefId, const std::string& group, int32_t interval,
                      const Lindrel::Service::Logger& logger);

  // `leaveOut` is a column index, or -1.
  void AddRowToEntity(const StatementColumns& columns, std::span<const std::string_view> values,
                      int leaveOut);

  Kiv::Cluster::XeraPerfEntityMetricCSV* Record() const { return record_; }

 private:
  Kiv::Cluster::XeraPerfMetricSeriesCSV* SeriesFor(std::string_view label);
  void MatchColumns(const StatementColumns& columns, int leaveOut);

  const std::string& group_;
  const int32_t interval_;
  const Lindrel::Service::Logger& logger_;
  Lindrel::Ref<Kiv::Cluster::XeraPerfEntityMetricCSV> record_;
  std::unordered_map<std::string, Kiv::Cluster::XeraPerfMetricSeriesCSV*> seriesByLabel_;
  // The series of each column of the statement of `matchedGeneration_`; null for columns left out.
  std::vector<Kiv::Cluster::XeraPerfMetricSeriesCSV*> columnSeries_;
  uint64_t matchedGeneration_ = 0;
};

}  // namespace Xera::PerfQuery
