#include "rollover_log_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/faults.h"
#include "base/root.h"
#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "testing/support.h"

namespace Lindrel::System {
namespace {

constexpr const char* kDirectory = "/scratch/logs";

class RolloverLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Platform::ResolvePath(kDirectory));
    Service::SetAppInfo({"PyXeraMOProvider", "1.0.0", 7, 0});
  }

  Ref<Writer> Make(long maxSize, int fileCount = 5, bool afresh = false) {
    Ref<Writer> writer;
    SystemFactory::GetInstance().CreateRolloverLogWriter(kDirectory, "xerasystem", maxSize, fileCount, "",
                                                         afresh, 0644, writer);
    return writer;
  }

  // The text of file `number` without its header line, or "(none)"; the header is checked on the way.
  static std::string Body(int number) {
    const std::string path = std::string(kDirectory) + "/xerasystem-" + std::to_string(number) + ".log";
    if (!std::filesystem::exists(Platform::ResolvePath(path))) {
      return "(none)";
    }
    const std::string text = Testing::ReadFile(path);
    const size_t end = text.find('\n');
    EXPECT_NE(end, std::string::npos) << path;
    const std::string header = text.substr(0, end);
    EXPECT_NE(header.find(" Section for PyXeraMOProvider, pid="), std::string::npos) << header;
    EXPECT_TRUE(header.ends_with(", version=1.0.0, build=7, option=Release")) << header;
    return text.substr(end + 1);
  }

  static void WriteTimes(Writer& writer, char c, int count) { writer.WriteText(std::string(count, c)); }
};

TEST_F(RolloverLogWriterTest, ATextThatDoesNotFitGoesWholeIntoTheNextFile) {
  const Ref<Writer> writer = Make(100);
  WriteTimes(*writer, 'a', 60);
  WriteTimes(*writer, 'b', 50);
  EXPECT_EQ(Body(1), std::string(60, 'a') + "Writer rotated...");
  EXPECT_EQ(Body(2), std::string(50, 'b'));
}

TEST_F(RolloverLogWriterTest, ATextLongerThanAFileFillsWholeFiles) {
  const Ref<Writer> writer = Make(100);
  WriteTimes(*writer, 'x', 250);
  EXPECT_EQ(Body(1), "Writer rotated...");
  EXPECT_EQ(Body(2), std::string(100, 'x') + "Writer rotated...");
  EXPECT_EQ(Body(3), std::string(100, 'x') + "Writer rotated...");
  EXPECT_EQ(Body(4), std::string(50, 'x'));
}

TEST_F(RolloverLogWriterTest, AFileFillsToTheByteAndAnEmptyWriteNeverRolls) {
  const Ref<Writer> writer = Make(100);
  writer->Write("", 0);
  WriteTimes(*writer, 'a', 100);
  writer->Write("", 0);
  EXPECT_EQ(Body(1), std::string(100, 'a'));
  EXPECT_EQ(Body(2), "(none)");
  WriteTimes(*writer, 'b', 1);
  EXPECT_EQ(Body(2), "b");
}

TEST_F(RolloverLogWriterTest, TheFileCountNeedsTwoOrMinusOneAndKeepsTheNewest) {
  for (const int count : {1, 0, -2}) {
    try {
      Make(100, count);
      ADD_FAILURE() << count;
    } catch (const InvalidArgumentException& refused) {
      EXPECT_EQ(refused.GetMessage(),
                "At least two log files required. " + std::to_string(count) + " specified");
    }
  }
  EXPECT_EQ(Body(1), "(none)");

  const Ref<Writer> kept = Make(10, 2);
  for (const char c : {'a', 'b', 'c'}) {
    WriteTimes(*kept, c, 10);
  }
  EXPECT_EQ(Body(1), "(none)");
  EXPECT_EQ(Body(2), std::string(10, 'b') + "Writer rotated...");
  EXPECT_EQ(Body(3), std::string(10, 'c'));
  kept->Close();

  // A new writer continues the series, or starts it again afresh; -1 keeps every file.
  const Ref<Writer> next = Make(10, -1);
  WriteTimes(*next, 'd', 1);
  EXPECT_EQ(Body(2), std::string(10, 'b') + "Writer rotated...");
  EXPECT_EQ(Body(4), "d");
  const Ref<Writer> afresh = Make(10, -1, true);
  EXPECT_EQ(Body(4), "(none)");
  WriteTimes(*afresh, 'e', 1);
  EXPECT_EQ(Body(1), "e");
}

TEST_F(RolloverLogWriterTest, AFailedRollIsNotedDiscardsTextAndIsTriedAgain) {
  const Ref<Writer> writer = Make(10);
  WriteTimes(*writer, 'a', 5);
  Platform::Faults::Fail("lindrel.FileRoller.Roll", 1, EACCES);
  EXPECT_THROW(WriteTimes(*writer, 'b', 8), IOException);
  const std::string first = Body(1);
  EXPECT_TRUE(first.starts_with("aaaaaFailed to roll: Cannot roll to /scratch/logs/xerasystem-2.log: "))
      << first;

  WriteTimes(*writer, 'c', 10);  // discarded: the roll failed
  WriteTimes(*writer, 'd', 3);   // the next roll
  EXPECT_EQ(Body(2), "ddd");
  EXPECT_EQ(Body(3), "(none)");
}

TEST_F(RolloverLogWriterTest, AClosedWriterRefusesAndASizeBelowOneIsRefused) {
  const Ref<Writer> writer = Make(10);
  writer->Close();
  writer->Close();
  EXPECT_THROW(WriteTimes(*writer, 'a', 1), InvalidStateException);
  EXPECT_THROW(Make(0), InvalidArgumentException);
}

}  // namespace
}  // namespace Lindrel::System
