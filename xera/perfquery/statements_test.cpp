// Statements and plain queries against real databases, with each failure that must not pass as success.

#include "statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "normal_query.h"
#include "testing/support.h"

namespace Xera::PerfQuery {
namespace {

const Lindrel::Service::Logger& TestLogger() { return *Lindrel::Service::Logger::sDefaultLogger; }

class StatementsTest : public testing::Test {
 protected:
  int Exec(const std::vector<std::string>& statements, int isolated) {
    return ExecStatements(databases_, path_, statements, isolated, TestLogger());
  }
  ColumnTexts Query(const std::string& sql, int expectedCode = 0) {
    ColumnTexts result;
    EXPECT_EQ(RunNormalQuery(databases_, path_, sql, result, TestLogger()), expectedCode) << sql;
    return result;
  }
  std::string Count() { return Query("SELECT count(*) FROM t").texts.at(0); }

  Testing::TempRoot root_;
  std::string path_ = Testing::RootPath() + "/stats.db";
  PerfQueryDbMap databases_{Lindrel::Service::Logger::sDefaultLogger};
};

TEST_F(StatementsTest, AFailingStepReportsItsCodeAndRollsAnIsolatedBatchBack) {
  ASSERT_EQ(Exec({"CREATE TABLE t(k PRIMARY KEY)", "INSERT INTO t VALUES(1)"}, 0), 0);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(2)", "INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(3)"}, 1),
            SQLITE_CONSTRAINT);
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(2)", "INSERT INTO t VALUES(1)"}, 0), SQLITE_CONSTRAINT);
  EXPECT_EQ(Count(), "2");  // each statement commits on its own
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(4)", "NOT SQL"}, 1), SQLITE_ERROR);
  EXPECT_EQ(Count(), "2");
}

TEST_F(StatementsTest, EmptyTextsCountAsPerformedAndOnlyTheFirstStatementOfATextRuns) {
  EXPECT_EQ(Exec({}, 1), 0);
  ASSERT_EQ(Exec({"CREATE TABLE t(k)", "", "  ", "-- a comment",
                  "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"},
                 1),
            0);
  EXPECT_EQ(Count(), "1");
}

TEST_F(StatementsTest, TheCallersOwnTransactionEndIsKeptAndAFailedBeginRunsNothing) {
  ASSERT_EQ(Exec({"CREATE TABLE t(k)"}, 0), 0);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(1)", "COMMIT"}, 1), 0);
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(2)", "ROLLBACK"}, 1), 0);
  EXPECT_EQ(Count(), "1");

  // Another connection holds a write lock: BEGIN succeeds (deferred) but the write cannot, and the
  // batch is rolled back, so the database is free again afterwards.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(3)"}, 1), SQLITE_BUSY);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(3)"}, 0), SQLITE_BUSY);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(3)"}, 1), 0);
  EXPECT_EQ(Count(), "2");
  // A nested BEGIN fails inside the batch, and the batch's own transaction is rolled back.
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(4)", "BEGIN"}, 1), SQLITE_ERROR);
  EXPECT_EQ(Count(), "2");
  // A transaction left open makes the batch's BEGIN fail, and then nothing of the batch runs.
  ASSERT_EQ(Exec({"BEGIN"}, 0), 0);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(5)"}, 1), SQLITE_ERROR);
  EXPECT_EQ(Count(), "2");
  ASSERT_EQ(Exec({"ROLLBACK"}, 0), 0);
}

TEST_F(StatementsTest, AFailedCommitRollsTheBatchBack) {
  ASSERT_EQ(Exec({"CREATE TABLE t(k)"}, 0), 0);
  // A reader in the middle of its transaction keeps the writer from committing.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(1)"}, 1), SQLITE_BUSY);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(Count(), "0");
  EXPECT_EQ(Exec({"INSERT INTO t VALUES(1)"}, 1), 0);
  EXPECT_EQ(Count(), "1");
}

TEST_F(StatementsTest, ColumnsKeepOneValueARowAndAFailedOpenIsRemembered) {
  const std::string missing = Testing::RootPath() + "/later.db";
  ColumnTexts nothing;
  EXPECT_EQ(RunNormalQuery(databases_, missing, "SELECT 1", nothing, TestLogger()), kCannotOpen);
  EXPECT_EQ(ExecStatements(databases_, missing, {"CREATE TABLE x(y)"}, 0, TestLogger()), kCannotOpen);

  ASSERT_EQ(
      Exec({"CREATE TABLE t(a, b)", "INSERT INTO t VALUES('', NULL)", "INSERT INTO t VALUES('5', 'x')"}, 0),
      0);
  ColumnTexts rows = Query("SELECT a, b FROM t ORDER BY rowid");
  EXPECT_EQ(rows.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows.texts, (std::vector<std::string>{",5", ",x"}));
  // A later statement's extra columns are dropped and its missing ones are empty.
  rows = Query("SELECT a FROM t; SELECT 1, 2, 3; SELECT a, b FROM t WHERE 0");
  EXPECT_EQ(rows.texts, (std::vector<std::string>{",5,1"}));
  EXPECT_TRUE(Query("SELECT a FROM t WHERE 0").names.empty());
  Query("SELECT nothing FROM t", SQLITE_ERROR);
}

}  // namespace
}  // namespace Xera::PerfQuery
