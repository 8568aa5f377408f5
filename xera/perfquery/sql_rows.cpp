/*
 * Compiles and runs the statements of one text in order and passes their rows to a sink as views
 * into SQLite's own memory. The outer loop moves through the text by the tail that each
 * compilation returns, and the inner one steps a statement until it is done, fails or the sink
 * refuses a row.
 */
#include "sql_rows.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace Xera::PerfQuery {
namespace {

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

QueryOutcome Failure(sqlite3* db, int code) {
  // A refusal by the sink is coded here and not by SQLite, so the connection's message would not
  // describe it.
  return {code, code == SQLITE_ABORT ? sqlite3_errstr(code) : sqlite3_errmsg(db)};
}

// Steps one compiled statement through its rows.
int RunRows(sqlite3_stmt* statement, RowSink& sink) {
  const int columns = sqlite3_column_count(statement);
  std::vector<std::string_view> values(static_cast<size_t>(columns));
  bool begun = false;
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) {
      return SQLITE_OK;
    }
    if (step != SQLITE_ROW) {
      return step;
    }
    if (!begun) {
      std::vector<std::string_view> names(values.size());
      for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        names[static_cast<size_t>(i)] = name != nullptr ? name : "";
      }
      // Reached with the first row only, so a statement without rows never announces its names.
      sink.BeginRows(names);
      begun = true;
    }
    for (int i = 0; i < columns; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      // SQLite gives a null text both for a null value and when memory runs out; the column type
      // tells them apart.
      if (text == nullptr && sqlite3_column_type(statement, i) != SQLITE_NULL) {
        return SQLITE_NOMEM;
      }
      values[static_cast<size_t>(i)] =
          text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)))
                          : std::string_view();
    }
    if (!sink.Row(values)) {
      return SQLITE_ABORT;
    }
  }
}

}  // namespace

QueryOutcome RunQueryText(sqlite3* db, const std::string& sql, RowSink& sink) {
  const char* rest = sql.c_str();
  while (*rest != '\0') {
    sqlite3_stmt* compiled = nullptr;
    const char* tail = nullptr;
    if (const int code = sqlite3_prepare_v2(db, rest, -1, &compiled, &tail); code != SQLITE_OK) {
      return Failure(db, code);
    }
    const Statement statement(compiled);
    rest = tail;
    if (statement == nullptr) {
      continue;  // white space or a comment
    }
    if (const int code = RunRows(statement.get(), sink); code != SQLITE_OK) {
      return Failure(db, code);
    }
  }
  return {};
}

}  // namespace Xera::PerfQuery
