/*
 * Runs changing statements one by one, either each on its own or as a batch between BEGIN and
 * COMMIT. All of them, the transaction statements included, go through RunStatement, which logs
 * the text and its result. SQLite's autocommit flag, not a variable here, tells whether the
 * batch's transaction is still open.
 */
#include "statements.h"

#include <sqlite3.h>

namespace Xera::PerfQuery {
namespace {

constexpr char kBegin[] = "BEGIN TRANSACTION;";
constexpr char kCommit[] = "COMMIT TRANSACTION;";
constexpr char kRollback[] = "ROLLBACK TRANSACTION;";

int StepOnce(sqlite3* db, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  const int compiled = sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr);
  if (compiled != SQLITE_OK || statement == nullptr) {
    return compiled;  // a failure, or a text without a statement, which counts as performed
  }
  const int step = sqlite3_step(statement);
  sqlite3_finalize(statement);
  // A row counts as success although the statement is not stepped further, so a query stops after
  // its first row.
  return step == SQLITE_ROW || step == SQLITE_DONE ? SQLITE_OK : step;
}

// A failure may have ended the transaction already (SQLite rolls back by itself after some errors).
void RollBack(sqlite3* db, const Lindrel::Service::Logger& logger) {
  // Autocommit is 0 only inside a transaction; a ROLLBACK outside one would itself fail and log a
  // misleading error.
  if (sqlite3_get_autocommit(db) == 0) {
    RunStatement(db, kRollback, logger);
  }
}

int RunAll(sqlite3* db, const std::vector<std::string>& statements, const Lindrel::Service::Logger& logger) {
  for (const std::string& statement : statements) {
    if (const int code = RunStatement(db, statement, logger); code != SQLITE_OK) {
      return code;
    }
  }
  return SQLITE_OK;
}

int RunIsolated(sqlite3* db, const std::vector<std::string>& statements,
                const Lindrel::Service::Logger& logger) {
  if (const int code = RunStatement(db, kBegin, logger); code != SQLITE_OK) {
    return code;
  }
  if (const int code = RunAll(db, statements, logger); code != SQLITE_OK) {
    RollBack(db, logger);
    // Returns the code of the statement that failed, whatever the rollback gave.
    return code;
  }
  // A COMMIT without an open transaction is an error in SQLite and would report a batch that ran
  // as failed.
  if (sqlite3_get_autocommit(db) != 0) {
    return SQLITE_OK;  // the statements committed or rolled back themselves
  }
  if (const int code = RunStatement(db, kCommit, logger); code != SQLITE_OK) {
    // A COMMIT refused as busy leaves the transaction open, and the next BEGIN on this connection
    // would then fail.
    RollBack(db, logger);
    return code;
  }
  return SQLITE_OK;
}

}  // namespace

int RunStatement(sqlite3* db, const std::string& text, const Lindrel::Service::Logger& logger) {
  logger.Verbose("Incoming statement %1", text);
  if (db == nullptr) {
    logger.Warning("SQlite DB hasn't opened correctly.");
    return kCannotOpen;
  }
  const int code = StepOnce(db, text);
  logger.Info("Performed statement %1 with result: %2", text, code);
  return code;
}

int ExecStatements(PerfQueryDbMap& databases, const std::string& path,
                   const std::vector<std::string>& statements, int isolated,
                   const Lindrel::Service::Logger& logger) {
  sqlite3* db = databases.GetOrOpen(path, PerfQueryDbMap::OpenFor::kStatements);
  if (db == nullptr) {
    return kCannotOpen;
  }
  return isolated > 0 ? RunIsolated(db, statements, logger) : RunAll(db, statements, logger);
}

}  // namespace Xera::PerfQuery
