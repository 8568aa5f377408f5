#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "lindrel/app.h"
#include "lindrel/exception.h"

namespace Lindrel::System {
namespace {

class ErrorHandlersDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ErrorHandlersDeathTest, UncaughtExceptionIsLoggedWithTheProgramsName) {
  EXPECT_DEATH(
      {
        const Ref<Service::Config> config = Service::CreateScratchConfig();
        config->GetRootView()->SetString("panic/name", "xeramgmtd");
        Service::InitApp(config);
        InstallErrorHandlers();
        InstallErrorHandlers();
        std::thread([] { throw InvalidArgumentException("no such disk"); }).join();
      },
      "Fatal error in xeramgmtd: terminating on Lindrel::InvalidArgumentException: no such disk\n#0 ");
}

TEST_F(ErrorHandlersDeathTest, FatalSignalIsReportedBeforeThePreviousHandlerRuns) {
  EXPECT_DEATH(
      {
        InstallErrorHandlers();
        std::raise(SIGBUS);
      },
      "Fatal signal Bus error in the process");
}

}  // namespace
}  // namespace Lindrel::System
