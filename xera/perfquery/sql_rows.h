#pragma once

// Runs a query text statement by statement, as sqlite3_exec does, but tells its row handler where each
// statement's rows begin, so that a handler can match columns to its records once a statement rather
// than once a row.

#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace Xera::PerfQuery {

class RowSink {
 public:
  virtual ~RowSink() = default;

  // Before the first row of each statement that returns rows. The names live until the statement's
  // last row; a name SQLite cannot give is empty.
  virtual void BeginRows(std::span<const std::string_view> names) = 0;

  // One row of the statement; a null value has a null data pointer. The values live until the next
  // call. False stops the query, which then ends with SQLITE_ABORT.
  virtual bool Row(std::span<const std::string_view> values) = 0;
};

struct QueryOutcome {
  int code = 0;         // SQLite's result code, 0 for success
  std::string message;  // SQLite's error text when the code is not 0
};

// Compiles and runs every statement of `sql` in turn; the first failure ends the text.
QueryOutcome RunQueryText(sqlite3* db, const std::string& sql, RowSink& sink);

}  // namespace Xera::PerfQuery
