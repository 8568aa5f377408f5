// The module's critical section under eight threads: initialisation, closing, statements and queries
// at once. Run under the thread sanitizer, it finds any use of the state outside the lock.

#include "module_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "normal_query.h"
#include "statements.h"
#include "testing/support.h"

namespace Xera::PerfQuery {
namespace {

// Each thread cycles through Init, Deinit, an insert and a count, so 200 rounds give 50 of each
// per thread. The threads start at different steps, so a Run may find the module initialised by
// another thread or have to open and close it itself. The rows counted at the end must match the
// inserts that reported success.
TEST(PerfQueryModule, CallsFromEightThreadsNeverFindTheMapClosedUnderThem) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/stats.db";
  PerfQueryModule& module = PerfQueryModule::Instance();
  ASSERT_TRUE(module.Run(true, [&](ModuleContext& context) {
    // A fatal assertion here leaves only the lambda; Run still returns true.
    ASSERT_EQ(ExecStatements(context.databases, path, {"CREATE TABLE t(k)"}, 0, context.logger), 0);
  }));

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // Atomic, because the outer additions to it happen after Run has released the mutex.
  std::atomic<int> failures{0};
  std::atomic<int> inserted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // In round 0, threads 0 and 4 call Init, 1 and 5 Deinit, 2 and 6 insert, 3 and 7 count.
        switch ((t + round) % 4) {
          case 0:
            module.Init(60, true);
            break;
          case 1:
            module.Deinit();
            break;
          case 2:
            failures += module.Run(true,
                                   [&](ModuleContext& context) {
                                     if (ExecStatements(context.databases, path, {"INSERT INTO t VALUES(1)"},
                                                        1, context.logger) == 0) {
                                       ++inserted;
                                     }
                                   })
                            ? 0
                            : 1;
            break;
          default:
            // Adds 1 when the module could not be initialised; a failing query is counted inside
            // the section, and the outer sum then adds 0.
            failures += module.Run(true,
                                   [&](ModuleContext& context) {
                                     ColumnTexts rows;
                                     if (RunNormalQuery(context.databases, path, "SELECT count(*) FROM t",
                                                        rows, context.logger) != 0) {
                                       ++failures;
                                     }
                                   })
                            ? 0
                            : 1;
            break;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // Closes the map first, so that the count below comes from a newly opened database.
  module.Deinit();
  ASSERT_TRUE(module.Run(true, [&](ModuleContext& context) {
    ColumnTexts rows;
    ASSERT_EQ(RunNormalQuery(context.databases, path, "SELECT count(*) FROM t", rows, context.logger), 0);
    EXPECT_EQ(rows.texts.at(0), std::to_string(inserted.load()));
  }));
}

}  // namespace
}  // namespace Xera::PerfQuery
