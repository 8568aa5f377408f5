// An entity query costs little more than SQLite's own reading of the same rows as texts, and its cost
// grows linearly with the rows and with the columns, for plain entities and for wildcards over many
// nodes.

#include <sqlite3.h>

#include <string>

#include "bench/figures.h"
#include "entity_query.h"
#include "statements.h"
#include "testing/support.h"

namespace {

using Xera::PerfQuery::EntityQuerySpec;

// Must agree with the modulus in Database(), which is what really sets the number of nodes; this
// constant only feeds the reported counter.
constexpr int kNodes = 1000;

const Bench::Ratio kPlainOverhead("Entity query over a bare sqlite3_exec, 100,000 rows x 50 columns",
                                  "BM_EntityQuery/100000/50", "BM_BareExec/100000/50", 2.5);
const Bench::Ratio kWildcardOverhead(
    "Wildcard entity query over a bare sqlite3_exec, 1,000 nodes, 100,000 rows", "BM_WildcardQuery/100000/50",
    "BM_BareExec/100000/50", 2.5);
// The two runs differ in rows alone, at 50 columns each, so work that grows faster than the rows
// shows up in the ratio.
const Bench::Ratio kRowScaling("Entity query: cost per row at 100,000 rows over 10,000",
                               "BM_EntityQuery/100000/50", "BM_EntityQuery/10000/50", 1.3);
// Both runs read 100,000 rows, so only the width changes: 5,000,000 values against 1,000,000.
const Bench::Ratio kColumnScaling("Entity query: cost per value at 50 columns over 10",
                                  "BM_EntityQuery/100000/50", "BM_EntityQuery/100000/10", 1.3);
const Bench::Cost kValueCost("Entity query: ns per value, 100,000 rows x 50 columns",
                             "BM_EntityQuery/100000/50");

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

// One table of 100,000 samples of 50 columns: the sample number, the node and 48 metrics.
const std::string& Database() {
  // Built once, on the first call; the benchmarks make that call before their timed loops, so
  // filling the table is not measured.
  static const std::string path = [] {
    std::string file = Testing::RootPath() + "/stats.db";
    // Local to the initialiser, so its connection is closed before a benchmark opens the file.
    Xera::PerfQuery::PerfQueryDbMap databases(Lindrel::Service::Logger::sDefaultLogger);
    std::string columns = "t INTEGER, nodeId TEXT";
    // Neighbouring samples belong to different nodes: 0 is node-0, 1 is node-1, and node-0 returns
    // at 1000. Read in that order, no row finds its node in the last-node shortcut of the wildcard
    // path, so each one pays for the map lookup.
    std::string values = "i, 'node-' || (i % 1000)";
    for (int c = 2; c < 50; ++c) {
      columns += ", m" + std::to_string(c);
      // Even columns hold integers and odd ones reals, so both kinds of conversion to text are
      // measured: for i = 8, m2 is 16 and m3 is 8 / 7.0.
      values += c % 2 == 0 ? ", i * " + std::to_string(c) : ", (i % 997) / 7.0";
    }
    const int code = Xera::PerfQuery::ExecStatements(databases, file,
                                                     {"CREATE TABLE s(" + columns + ")",
                                                      "INSERT INTO s WITH RECURSIVE n(i) AS (SELECT 0 UNION "
                                                      "ALL SELECT i + 1 FROM n WHERE i < 99999) SELECT " +
                                                          values + " FROM n"},
                                                     1, Log());
    if (code != 0) {
      std::abort();
    }
    return file;
  }();
  return path;
}

// The first `columns` columns of the first `rows` rows; the node column is always among them.
std::string Sql(int64_t rows, int64_t columns) {
  // The two fixed columns count towards `columns`: 10 gives t, nodeId and m2 to m9.
  std::string sql = "SELECT t, nodeId";
  for (int64_t c = 2; c < columns; ++c) {
    sql += ", m" + std::to_string(c);
  }
  return sql + " FROM s LIMIT " + std::to_string(rows);
}

void SetValues(benchmark::State& state) {
  // An item is one value, not one row, so runs of different widths can be compared per value.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * state.range(1));
}

void BM_BareExec(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const std::string sql = Sql(state.range(0), state.range(1));
  for (auto _ : state) {
    // sqlite3_exec passes values to its callback as texts, so the baseline includes that
    // conversion. The callback returns 0 because another value would stop the query.
    sqlite3_exec(
        db, sql.c_str(), [](void*, int, char**, char**) { return 0; }, nullptr, nullptr);
  }
  sqlite3_close(db);
  SetValues(state);
}

void RunEntities(benchmark::State& state, const std::string& entity) {
  // Lives across iterations: the first one opens the connection and the later ones reuse it.
  Xera::PerfQuery::PerfQueryDbMap databases(Lindrel::Service::Logger::sDefaultLogger);
  const std::vector<EntityQuerySpec> specs = {
      {entity, "", 300, {{Database(), Sql(state.range(0), state.range(1))}}}};
  for (auto _ : state) {
    // A new array for each iteration, so results do not pile up and the cost of building the
    // records is counted.
    Lindrel::Ref<Xera::PerfQuery::EntityRecords> records(new Xera::PerfQuery::EntityRecords());
    if (Xera::PerfQuery::RunEntityQueries(databases, specs, 300, *records, Log()) != 0) {
      state.SkipWithError("the query failed");
    }
    benchmark::DoNotOptimize(records.Get());
  }
  SetValues(state);
}

// Without an asterisk the rows go into one record, where nodeId is a series too: 49 series of
// 100,000 values.
void BM_EntityQuery(benchmark::State& state) { RunEntities(state, "host-1"); }
void BM_WildcardQuery(benchmark::State& state) {
  // Splits the same rows into 1,000 records of 48 series, each with 100 values.
  RunEntities(state, "node:*");
  state.counters["nodes"] = kNodes;
}

BENCHMARK(BM_BareExec)->Args({100000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityQuery)
    ->Args({10000, 50})
    ->Args({100000, 10})
    ->Args({100000, 50})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardQuery)->Args({100000, 50})->Unit(benchmark::kMillisecond);

}  // namespace
