// Starting the directory and compliance libraries: a failed start leaves nothing behind, and the first
// start that succeeds is the process's for good.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "kiv/base_types.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xeraplend/tessr_util.h"

namespace {

// The reason of the fault that starting the libraries threw, or "(started)".
std::string Start() {
  try {
    const XeraTessrUtil::TessrUtil scope;
    return "(started)";
  } catch (const Quelo::Fault::SystemError::Exception& failure) {
    return failure.GetFault()->reason;
  }
}

// One test, since the libraries stay started once they are.
TEST(TessrUtilStart, FailedStartsLeaveNothingInstalledAndTheFirstSuccessStays) {
  Testing::LogCapture log;
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);

  setenv("TESSR_CHARDEV", (Testing::RootPath() + "/dev/no-directory").c_str(), 1);
  EXPECT_EQ(Start(), "Error initializing TESSR: Failure");
  EXPECT_TRUE(log.Contains("Error initializing TESSR: Failure"));

  SimTessr::TestDirectory directory;
  setenv("TESSR_CHARDEV", directory.SocketPath().c_str(), 1);
  // With a handle of the test's own the directory client stays open, so each start joins it and each
  // failed one must give its handle back: the client hands out no more than 256.
  uint32_t handle = 0;
  ASSERT_EQ(TESSR_Initialize(1, nullptr, &handle), NUK_OK);
  constexpr int kFailedStarts = 300;
  Platform::Faults::Fail("pendra.Sync_CreateExclLock", 1, 1, kFailedStarts);
  for (int i = 0; i < kFailedStarts; ++i) {
    ASSERT_EQ(Start(), "Error initializing XERA Compliance library: Failure") << "start " << i;
  }
  EXPECT_EQ(log.Count("Error initializing XERA Compliance library: Failure"),
            static_cast<size_t>(kFailedStarts));
  EXPECT_FALSE(log.Contains("Initialized XERA Compliance library."));
  Platform::Faults::Reset();

  // Racing first starts agree on one set of handles; the losers' are released.
  std::vector<const Lindrel::Service::Logger*> loggers(4);
  std::vector<std::thread> threads;
  for (auto& logger : loggers) {
    threads.emplace_back([&logger] { logger = &XeraTessrUtil::TessrUtil().Log(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Lindrel::Service::Logger* logger : loggers) {
    EXPECT_EQ(logger, loggers.front());
  }
  EXPECT_TRUE(log.Contains("Initialized TESSR library."));
  const size_t started = log.Count("Initialized XERA Compliance library.");
  EXPECT_GE(started, 1u);

  EXPECT_EQ(Start(), "(started)");
  EXPECT_EQ(&XeraTessrUtil::TessrUtil().Log(), loggers.front());
  EXPECT_EQ(log.Count("Initialized XERA Compliance library."), started);
  TESSR_Deinitialize(handle);
}

}  // namespace
