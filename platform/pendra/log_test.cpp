/*
 * Checks where lines go with and without a capture, the text with which each stopping call ends
 * the process, and the texts for error numbers.
 */
#include "pendra/log.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/support.h"

namespace {

TEST(Log, LinesGoToTheCaptureWhenThereIsOne) {
  const Testing::LogCapture capture;
  Log("praxDB: Added %s of type %s to PRAXDB\n", "52000000", "disk");
  Warning("XERA: Error converting text policy to binary: %s\n", "Bad parameter");
  // The warning arrives without "Warning: ", because the severity is added only on the way to
  // standard error.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"praxDB: Added 52000000 of type disk to PRAXDB\n",
                                      "XERA: Error converting text policy to binary: Bad parameter\n"}));
}

TEST(Log, WithoutACaptureLinesGoToStandardError) {
  testing::internal::CaptureStderr();
  Log("exprmsh: %d\n", 1);
  Warning("umsh/msh: %d", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "exprmsh: 1\nWarning: umsh/msh: 2\n");
}

TEST(Log, PanicStopsTheProcessWithItsText) {
  // This style runs the test binary afresh for each death statement instead of only forking, which
  // matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Panic("NOT_IMPLEMENTED %s:%d\n", "file.cpp", 12), "Panic: NOT_IMPLEMENTED file.cpp:12\n");
  EXPECT_DEATH(Verify(1 + 1 == 3), "Panic: VERIFY .*log_test.cpp:[0-9]+");
  EXPECT_DEATH(Panic_NotReached(), "Panic: NOT_REACHED .*log_test.cpp:[0-9]+");
  // The # operator takes its argument unexpanded, so the text says NULL. __func__ is TestBody, the
  // method that holds a test's code.
  EXPECT_DEATH(
      {
        const void* handle = nullptr;
        REQUIRE_CONDITION(handle != NULL);
      },
      "Panic: TestBody: Condition violated: handle != NULL");
  Verify(true);
}

TEST(Log, ErrnoTexts) {
  EXPECT_STREQ(Err_Errno2String(ENOENT), "No such file or directory");
  EXPECT_STREQ(Err_Errno2String(EACCES), "Permission denied");
  EXPECT_STREQ(Err_Errno2String(123456), "Unknown error");
}

}  // namespace
