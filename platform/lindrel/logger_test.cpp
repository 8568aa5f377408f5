/*
 * Checks the logger from call to finished line: layout, filtering by level, level parsing, thread
 * context, and the file used when there is no sink. Most checks read lines from the capture in the
 * fixture; the file test removes the sink to reach the fallback.
 */
#include "lindrel/logger.h"

#include <gtest/gtest.h>

#include "base/log_sink.h"
#include "lindrel/date_time.h"
#include "lindrel/exception.h"
#include "lindrel/log_context.h"
#include "testing/support.h"

namespace Lindrel::Service {
namespace {

// The level is process-wide and the context belongs to the thread, so both outlive a test.
// Resetting them here keeps the tests independent of their order.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { SetLogLevel(LogLevel::kInfo); }
  void TearDown() override { ClearLogContext(); }

  Testing::LogCapture log_;
};

TEST_F(LoggerTest, LineCarriesLevelIdentifierLoggerContextAndMessage) {
  SetLoggerIdentifier("xERA");
  const LogContextScope operation("opID", "Main");
  Logger::sDefaultLogger->CreateLogger("XeraSystem")
      ->Warning("Loaded config, timedOutSec:%1, panic:%2", 600, true);

  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1U);
  const std::string& line = lines[0];
  // Only the end is compared because the line starts with the current time, which is parsed
  // separately below.
  EXPECT_TRUE(line.ends_with(" warning xERA[" + std::to_string(getpid()) +
                             "]: [XeraSystem opID=Main] Loaded config, timedOutSec:600, panic:true"))
      << line;
  // The time comes first, in UTC.
  EXPECT_TRUE(System::DateTime::Parse(line.substr(0, line.find(' '))).has_value()) << line;
}

TEST_F(LoggerTest, LevelsAboveTheProcessLevelAreNotWritten) {
  Logger& logger = *Logger::sDefaultLogger;
  logger.Info("shown at info");
  logger.Verbose("hidden at info");
  SetLogLevel(LogLevel::kTrivia);
  logger.Trivia("shown at trivia");
  SetLogLevel(LogLevel::kNone);
  // With the threshold at `kNone` even errors are dropped, so "shown" stays at two lines.
  logger.Error("hidden at none");

  EXPECT_EQ(log_.Count("shown"), 2U);
  EXPECT_EQ(log_.Count("hidden"), 0U);
}

TEST_F(LoggerTest, LevelsReadByNameOrNumber) {
  EXPECT_EQ(ParseLogLevel("verbose"), LogLevel::kVerbose);
  EXPECT_EQ(ParseLogLevel("4"), LogLevel::kWarning);
  // A number past the most detailed level is refused, not clamped as `BaseLogFunc` does.
  EXPECT_EQ(ParseLogLevel("8"), std::nullopt);
  EXPECT_EQ(ParseLogLevel("Info"), std::nullopt);
  EXPECT_EQ(ParseLogLevel(""), std::nullopt);
}

TEST_F(LoggerTest, ContextScopesNestAndRestore) {
  {
    const LogContextScope outer("opID", "Main");
    {
      // Reusing the key replaces its value in place, so `opID` stays ahead of `user`; leaving the
      // block brings back "Main".
      const LogContextScope inner("opID", "refresh-1");
      const LogContextScope extra("user", "root");
      EXPECT_EQ(FormatLogContext(), " opID=refresh-1 user=root");
    }
    EXPECT_EQ(FormatLogContext(), " opID=Main");
    // Removes the key while `outer` is still alive; the end of that scope must cope with this and
    // leave the context empty.
    EXPECT_EQ(SetLogContext("opID", ""), "Main");
    EXPECT_EQ(GetLogContext("opID"), "");
  }
  EXPECT_EQ(FormatLogContext(), "");
}

TEST_F(LoggerTest, PlainLogFunctionWritesOnTheDefaultLoggerAtTheNearestLevel) {
  BaseLogFunc(4, "library warning");
  BaseLogFunc(1, "beyond error");
  // 9 is clamped to trivia, which is more detailed than the info level from `SetUp`, so only two
  // of the three lines arrive. The 1 above becomes an error.
  BaseLogFunc(9, "beyond trivia");

  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find(" warning "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[Default] library warning"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" error "), std::string::npos) << lines[1];
}

TEST_F(LoggerTest, LinesGoToTheLogFileWithoutASink) {
  const std::string path = Testing::RootPath() + "/xera.log";
  SetLogFile(path);
  // Without this the sink could take the lines and nothing would reach the file.
  Platform::SetLogSink(nullptr);
  Logger::sDefaultLogger->Info("first %1", 1);
  Logger::sDefaultLogger->Info("second\n");
  // Closes the file, which flushes it before it is read, and sends later lines to standard error.
  SetLogFile("");

  const std::string text = Testing::ReadFile(path);
  EXPECT_NE(text.find("first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("second\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("second\n\n"), std::string::npos) << text;
  // `SetLogFile` creates a missing file but not missing folders, so opening fails.
  EXPECT_THROW(SetLogFile(Testing::RootPath() + "/missing/folder/x.log"), IOException);
}

}  // namespace
}  // namespace Lindrel::Service
