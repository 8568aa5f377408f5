/*
 * Runs SQL text against a database and gathers its rows by column. RunNormalQuery gets the
 * connection from the map and hands a ColumnCollector to RunQueryText; the collector appends
 * straight to the caller's result. After a failure that result can hold rows gathered before it,
 * so the caller must look at the code first.
 */
#include "normal_query.h"

#include "sql_rows.h"

namespace Xera::PerfQuery {
namespace {

class ColumnCollector final : public RowSink {
 public:
  ColumnCollector(ColumnTexts& result, const Lindrel::Service::Logger& logger)
      : result_(result), logger_(logger) {}

  void BeginRows(std::span<const std::string_view> names) override {
    if (named_) {
      return;  // the first statement's columns name the result
    }
    named_ = true;
    for (const std::string_view name : names) {
      result_.names.emplace_back(name);
    }
    result_.texts.resize(names.size());
  }

  bool Row(std::span<const std::string_view> values) override {
    const size_t count = result_.texts.size();
    for (size_t i = 0; i < count; ++i) {
      std::string& text = result_.texts[i];
      // The row count decides, not whether the text is empty: the values "" and "b" must give
      // ",b". A short row still adds its comma, so "x" followed by a missing value gives "x,".
      if (result_.rows > 0) {
        text += ',';
      }
      if (i < values.size()) {
        text += values[i];
      }
    }
    ++result_.rows;
    logger_.Verbose("Got %1 columns", count);
    return true;
  }

 private:
  ColumnTexts& result_;
  const Lindrel::Service::Logger& logger_;
  bool named_ = false;
};

}  // namespace

int RunNormalQuery(PerfQueryDbMap& databases, const std::string& path, const std::string& sql,
                   ColumnTexts& result, const Lindrel::Service::Logger& logger) {
  sqlite3* db = databases.GetOrOpen(path, PerfQueryDbMap::OpenFor::kQuery);
  if (db == nullptr) {
    return kCannotOpen;
  }
  logger.Verbose("Incoming query %1", sql);
  ColumnCollector collector(result, logger);
  const QueryOutcome outcome = RunQueryText(db, sql, collector);
  if (outcome.code != 0) {
    logger.Warning("Failed to perform query: %1, error code: %2, error message: %3", sql, outcome.code,
                   outcome.message);
  } else {
    logger.Verbose("Performed query successfully, got %1 columns", result.texts.size());
  }
  logger.Info("Processed query: %1, error code: %2", sql, outcome.code);
  return outcome.code;
}

}  // namespace Xera::PerfQuery
