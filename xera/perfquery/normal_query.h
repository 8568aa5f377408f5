#pragma once

// Plain queries, answered column by column.

#include <string>
#include <vector>

#include "db_map.h"

namespace Xera::PerfQuery {

// The answer of a plain query: the column names of its first row, and per column the values of every
// row joined by ",", a null as the empty text. Each row adds one value to every column, so the values
// of a column split at "," line up with the rows (as long as no value holds a ","); a later statement's
// extra columns are dropped and its missing ones count as empty.
struct ColumnTexts {
  std::vector<std::string> names;
  std::vector<std::string> texts;
  size_t rows = 0;
};

// Runs every statement of `sql` on the existing database at `path`. 0, or SQLite's code of the failure
// (kCannotOpen when the database cannot be opened).
int RunNormalQuery(PerfQueryDbMap& databases, const std::string& path, const std::string& sql,
                   ColumnTexts& result, const Lindrel::Service::Logger& logger);

}  // namespace Xera::PerfQuery
