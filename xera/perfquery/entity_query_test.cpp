// Entity queries into records: sample times, series, groups, wildcard nodes and the SOAP forms.

#include "entity_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "base/faults.h"
#include "entity_record.h"
#include "file_writer.h"
#include "lindrel/exception.h"
#include "quelo/soap.h"
#include "soap_result.h"
#include "statements.h"
#include "testing/support.h"

namespace Xera::PerfQuery {
namespace {

using Kiv::Cluster::XeraPerfEntityMetricCSV;

const Lindrel::Service::Logger& TestLogger() { return *Lindrel::Service::Logger::sDefaultLogger; }

TEST(SampleTime, CountsIntervalsSinceTheEpochInSixtyFourBits) {
  // The sample times the interval gives seconds: 5 * 300 = 1500, or 25 minutes. 7158279 * 300 =
  // 2147483700 is 53 above the largest 32-bit signed value. 253402300799 is the last second of the
  // year 9999, so one more gives an empty text. The twenty-digit sample is held at the 64-bit
  // maximum, and multiplying that by 300 overflows, which also gives an empty text.
  const struct {
    std::string_view sample;
    int32_t interval;
    std::string expected;
  } cases[] = {
      {"5", 300, "1970-01-01 00:25:00"},          {" +6x", 300, "1970-01-01 00:30:00"},
      {"abc", 300, "1970-01-01 00:00:00"},        {"-1", 1, "1969-12-31 23:59:59"},
      {"7158279", 300, "2038-01-19 03:15:00"},  // beyond a 32-bit product
      {"253402300799", 1, "9999-12-31 23:59:59"}, {"253402300800", 1, ""},
      {"99999999999999999999", 300, ""},          {std::string_view(), 300, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSampleTime(c.sample, c.interval), c.expected) << c.sample;
  }
}

class EntityQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The nodes come as N2, N1, N2, so first-seen order differs from sorted order and N2 has rows
    // that are not adjacent. The NULL tests an empty place in a series, and '<&>' tests escaping
    // in the SOAP text.
    ASSERT_EQ(ExecStatements(
                  databases_, path_,
                  {"CREATE TABLE s(t, a, nodeId, b)", "INSERT INTO s VALUES(5, 10, 'N2', 20)",
                   "INSERT INTO s VALUES(6, 11, 'N1', 21)", "INSERT INTO s VALUES(7, NULL, 'N2', '<&>')"},
                  0, TestLogger()),
              0);
  }

  int Run(std::vector<EntityQuerySpec> specs) {
    // A fresh array for each run, so a test that runs several specs in turn sees only the last
    // run's records.
    records_ = new EntityRecords();
    // The default interval of 60 differs from the 300 that tests give explicitly, so the times
    // show which one was used.
    return RunEntityQueries(databases_, specs, 60, *records_, TestLogger());
  }
  XeraPerfEntityMetricCSV* Record(size_t index) const { return records_->Get(index); }

  // Declared first, so that it exists when the paths below ask for the root, and is destroyed
  // last, after `databases_` has closed its files.
  Testing::TempRoot root_;
  std::string path_ = Testing::RootPath() + "/stats.db";
  // Stays missing: opening for a query does not create the file.
  std::string missing_ = Testing::RootPath() + "/missing.db";
  PerfQueryDbMap databases_{Lindrel::Service::Logger::sDefaultLogger};
  Lindrel::Ref<EntityRecords> records_;
};

// The first query gives samples 5, 6 and 7, and the last gives 5 again with b before a. Were
// values matched by position, the final 10 and 20 would land in each other's series. The missing
// database between them must not end the run.
TEST_F(EntityQueryTest, SeriesCollectAcrossRowsAndQueriesByColumnName) {
  ASSERT_EQ(Run({{"host-1",
                  "disk",
                  300,
                  {{path_, "SELECT t, a, b FROM s"},
                   {missing_, "SELECT 1"},
                   {path_, "SELECT t, b, a FROM s WHERE t = 5"}}},
                 {"host-2", "None", 0, {{missing_, "SELECT 1"}}}}),
            0);
  ASSERT_EQ(records_->GetSize(), 2U);
  XeraPerfEntityMetricCSV* host = Record(0);
  EXPECT_EQ(host->sampleInfo,
            "1970-01-01 00:25:00,1970-01-01 00:30:00,1970-01-01 00:35:00,1970-01-01 00:25:00");
  ASSERT_EQ(host->GetValue()->GetSize(), 2U);
  const auto* a = host->GetValue()->Get(0);
  EXPECT_EQ(a->metricId->label, "a");
  EXPECT_EQ(a->metricId->group, "disk");
  EXPECT_EQ(a->metricId->metricsCollectInterval, 300);
  // The NULL of sample 7 leaves an empty place between two commas, so the fourth value still lines
  // up with the fourth time.
  EXPECT_EQ(a->values, "10,11,,10");
  EXPECT_EQ(host->GetValue()->Get(1)->values, "20,21,<&>,20");
  // No rows, no times, no series.
  EXPECT_EQ(Record(1)->entityRefId, "host-2");
  // Unset, not an empty text, which is how a plain record without rows differs from the empty
  // wildcard record.
  EXPECT_FALSE(Record(1)->sampleInfo.has_value());
  EXPECT_EQ(Record(1)->value, nullptr);
}

TEST_F(EntityQueryTest, WildcardRecordsComeInTheOrderTheirNodesFirstCame) {
  // The ORDER BY fixes which node comes first, and so the order of the records expected below.
  ASSERT_EQ(Run({{"node:*", "", 0, {{path_, "SELECT t, a, nodeId FROM s ORDER BY t"}}},
                 {"disk:*", "", 0, {{missing_, "SELECT 1"}}}}),
            0);
  ASSERT_EQ(records_->GetSize(), 3U);
  EXPECT_EQ(Record(0)->entityRefId, "node:N2");
  // N2 owns samples 5 and 7: 5 * 60 = 300 and 7 * 60 = 420 seconds. Sample 6 went to N1.
  EXPECT_EQ(Record(0)->sampleInfo, "1970-01-01 00:05:00,1970-01-01 00:07:00");
  ASSERT_EQ(Record(0)->GetValue()->GetSize(), 1U);  // no series for the node column
  EXPECT_EQ(Record(0)->GetValue()->Get(0)->metricId->metricsCollectInterval, 60);
  EXPECT_FALSE(Record(0)->GetValue()->Get(0)->metricId->group.has_value());
  EXPECT_EQ(Record(1)->entityRefId, "node:N1");
  // The wildcard that found no nodes keeps its asterisk in the identifier.
  EXPECT_EQ(Record(2)->entityRefId, "disk:*");
  EXPECT_EQ(Record(2)->sampleInfo, "");
  // The array exists but is empty, unlike the null of a plain record without rows.
  ASSERT_NE(Record(2)->value, nullptr);
  EXPECT_EQ(Record(2)->value->GetSize(), 0U);
}

TEST_F(EntityQueryTest, FailuresEndTheRunWithTheirCodes) {
  // Only this row has a null node, so the query that selects nodeId meets usable rows as well and
  // must still fail as a whole.
  ASSERT_EQ(ExecStatements(databases_, path_, {"INSERT INTO s VALUES(8, 1, NULL, 1)"}, 0, TestLogger()), 0);
  const struct {
    EntityQuerySpec spec;
    int code;
  } cases[] = {
      {{"host", "", 0, {{path_, "SELECT nothing FROM s"}}}, SQLITE_ERROR},
      {{"node*", "", 0, {{path_, "SELECT t, nodeId FROM s"}}}, kInvalidEntityId},
      {{"node:*", "", 0, {{path_, "SELECT t, a FROM s"}}}, SQLITE_ABORT},
      {{"node:*", "", 0, {{path_, "SELECT t, nodeId FROM s"}}}, SQLITE_ABORT},  // a null node
      {{"node*", "", 0, {{missing_, "SELECT 1"}}}, 0},  // nothing opened, nothing wrong
  };
  // The "node*" spec fails over an open database and succeeds over the missing one, which pins
  // down that the identifier is checked after the open.
  for (const auto& c : cases) {
    EXPECT_EQ(Run({c.spec}), c.code) << c.spec.entityRefId << ": " << c.spec.queries[0].second;
  }
}

TEST_F(EntityQueryTest, TheFileHoldsTheTextAndAFailedWriteLeavesNoFile) {
  ASSERT_EQ(Run({{"host-1", "", 0, {{path_, "SELECT t, a, b FROM s"}}}}), 0);
  // Each Take call is given a second reference, set again before every call, while `records_`
  // keeps the same records for the next comparison.
  Lindrel::Ref<EntityRecords> copy = records_;
  const std::string text = TakeRecordsAsSoapText(copy, nullptr, TestLogger());
  // A search backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("<XeraPerfEntityMetricCSV><entityRefId>host-1</entityRefId>", 0), 0U) << text;
  EXPECT_NE(text.find("&lt;&amp;&gt;"), std::string::npos);

  // Two generators with one seed draw the same numbers, which forces the second file to meet the
  // name of the first.
  std::minstd_rand random(1);
  std::minstd_rand same(1);
  copy = records_;
  const std::string first = TakeRecordsIntoFile(copy, nullptr, Testing::RootPath(), random, TestLogger());
  EXPECT_EQ(Testing::ReadFile(first), text);
  copy = records_;
  const std::string second = TakeRecordsIntoFile(copy, nullptr, Testing::RootPath(), same, TestLogger());
  EXPECT_NE(second, first);  // the same draw finds its name taken
  EXPECT_EQ(Testing::ReadFile(second), text);

  // Makes a write fail as on a full disk; the count checked below proves that the fault was really
  // met.
  Platform::Faults::Fail("lindrel.FileWriter.Write", 1, ENOSPC);
  copy = records_;
  std::minstd_rand third(2);
  EXPECT_THROW(TakeRecordsIntoFile(copy, nullptr, Testing::RootPath(), third, TestLogger()),
               Lindrel::IOException);
  EXPECT_EQ(Platform::Faults::Fired(), 1U);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Testing::RootPath())) {
    files += entry.path().filename().string().starts_with("xeraperfquery-") ? 1 : 0;
  }
  // The two files written before the fault, and nothing from the failed attempt.
  EXPECT_EQ(files, 2U);
}

// Counts the pieces that reach it before it is closed.
class PieceCounter final : public virtual Lindrel::Writer, public Lindrel::ObjectImpl {
 public:
  void Write(const char* /*data*/, int length) override {
    // What arrives after the close is left out, so the figures cannot be met by a late flush.
    if (!closed) {
      ++pieces;
      largest = std::max(largest, length);
    }
  }
  void Close() override { closed = true; }
  void Flush() override {}

  int pieces = 0;
  int largest = 0;
  bool closed = false;
};

TEST_F(EntityQueryTest, ALargeResultReachesItsFileInPiecesAsItIsSerialised) {
  // Adds 500 rows for each of 100 nodes, N0 to N99; the fixture's rows join N1 and N2. A time with
  // its comma takes 20 characters, so the times alone come to about 1,000,000 characters, or some
  // 244 pieces of 4096.
  ASSERT_EQ(ExecStatements(
                databases_, path_,
                {"INSERT INTO s WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                 "50000) SELECT i, i, 'N' || (i % 100), i FROM n"},
                0, TestLogger()),
            0);
  ASSERT_EQ(Run({{"node:*", "", 0, {{path_, "SELECT t, a, nodeId, b FROM s"}}}}), 0);
  const Lindrel::Ref<PieceCounter> target = Lindrel::MakeRef<PieceCounter>();
  const Lindrel::Ref<XeraFileWriter> writer = Lindrel::MakeRef<XeraFileWriter>(target, TestLogger());
  Quelo::SerializeObjectToSoap(records_, nullptr, *writer);
  // Checked before the writer is closed: a writer that held the whole text back until then would
  // show no pieces here.
  EXPECT_GT(target->pieces, 100);  // the text is over 1 MB
  EXPECT_EQ(target->largest, 4096);
  writer->Close();
}

}  // namespace
}  // namespace Xera::PerfQuery
