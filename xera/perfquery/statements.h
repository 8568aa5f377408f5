#pragma once

// Statements that change a statistics database: table creation, inserts, deletions, maintenance.

#include <string>
#include <vector>

#include "db_map.h"

namespace Xera::PerfQuery {

// Compiles the first SQL statement of `text` and steps it once. 0 when it compiled and its step gave a
// row or finished, and for a text that holds no statement; otherwise the code of the compilation or of
// the step. kCannotOpen for a null connection.
int RunStatement(sqlite3* db, const std::string& text, const Lindrel::Service::Logger& logger);

// Runs the statements on the database at `path` (created when missing) in order, up to the first that
// fails, whose code it returns. With `isolated` above 0 they run in one transaction: a failed BEGIN runs
// nothing, a failure rolls the batch back, and so does a failed COMMIT; the COMMIT is left out when the
// statements themselves ended the transaction.
int ExecStatements(PerfQueryDbMap& databases, const std::string& path,
                   const std::vector<std::string>& statements, int isolated,
                   const Lindrel::Service::Logger& logger);

}  // namespace Xera::PerfQuery
