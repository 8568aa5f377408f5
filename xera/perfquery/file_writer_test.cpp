/*
 * Checks the trimming writer against a Recorder that keeps the text, the piece sizes and the
 * number of closes and flushes, then the factory's plain file writer on a real file. ThroughWriter
 * cuts a stream into chunks, since the result must not depend on where the cuts fall. The later
 * tests use fixed inputs whose byte counts can be worked out by hand.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/faults.h"
#include "lindrel/exception.h"
#include "lindrel/system_factory.h"
#include "testing/support.h"

namespace Xera::PerfQuery {
namespace {

// Counts what reaches the target, piece by piece.
class Recorder final : public virtual Lindrel::Writer, public Lindrel::ObjectImpl {
 public:
  void Write(const char* data, int length) override {
    text += std::string(data, static_cast<size_t>(length));
    pieces.push_back(static_cast<size_t>(length));
  }
  void Close() override { ++closes; }
  void Flush() override { ++flushes; }

  std::string text;
  std::vector<size_t> pieces;
  int closes = 0;
  int flushes = 0;
};

const Lindrel::Service::Logger& TestLogger() { return *Lindrel::Service::Logger::sDefaultLogger; }

std::string ThroughWriter(const std::string& stream, size_t chunk, Recorder& target) {
  const Lindrel::Ref<XeraFileWriter> writer = Lindrel::MakeRef<XeraFileWriter>(&target, TestLogger());
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const std::string piece = stream.substr(at, chunk);
    writer->Write(piece.data(), static_cast<int>(piece.size()));
  }
  writer->Close();
  // The second Close must not reach the target; the test that calls this expects exactly one.
  writer->Close();
  return target.text;
}

TEST(XeraFileWriter, PassesTheContentBetweenTheEnclosingTagsHoweverTheStreamIsCut) {
  std::string body;
  // The 2000 values make 20890 bytes, so the buffer fills several times, and their own tags show
  // that only the first ">" ends the skipped part.
  for (int i = 0; i < 2000; ++i) {
    body += "<v>" + std::to_string(i) + "</v>";
  }
  const std::string stream = "<obj xmlns:xsi=\"x\" xsi:type=\"ArrayOfX\">" + body + "</obj>";
  // The smallest chunks split the 39-byte start tag over several calls; 5, 6 and 7 lie around the
  // tail size, 4096 and 4102 are a full piece and a full buffer.
  for (const size_t chunk :
       {size_t{1}, size_t{5}, size_t{6}, size_t{7}, size_t{4096}, size_t{4102}, stream.size()}) {
    const Lindrel::Ref<Recorder> target = Lindrel::MakeRef<Recorder>();
    EXPECT_EQ(ThroughWriter(stream, chunk, *target), body) << "chunks of " << chunk;
    EXPECT_EQ(target->closes, 1);
  }
}

TEST(XeraFileWriter, WritesFullBuffersLessTheTailAndTheRestAtClose) {
  const Lindrel::Ref<Recorder> target = Lindrel::MakeRef<Recorder>();
  const Lindrel::Ref<XeraFileWriter> writer = Lindrel::MakeRef<XeraFileWriter>(target, TestLogger());
  writer->Write("<obj>", 5);  // exactly the start tag: nothing is held yet
  const std::string chunk(10000, 'a');
  writer->Write(chunk.data(), static_cast<int>(chunk.size()));
  // The first 4102 bytes fill the buffer and 4096 go out; with 6 kept, 4096 more fill it again.
  // The last 1802 bytes then wait beside the 6 held ones.
  EXPECT_EQ(target->pieces, (std::vector<size_t>{4096, 4096}));
  writer->Close();
  EXPECT_EQ(target->pieces.back(), 10000 - 2 * 4096 - XeraFileWriter::kTailBytes);
  EXPECT_EQ(target->text.size(), 10000 - XeraFileWriter::kTailBytes);
}

TEST(XeraFileWriter, ReportsAStreamTooShortForItsTail) {
  const Testing::LogCapture logs;
  const Lindrel::Ref<Recorder> target = Lindrel::MakeRef<Recorder>();
  const Lindrel::Ref<XeraFileWriter> writer = Lindrel::MakeRef<XeraFileWriter>(target, TestLogger());
  // Without a ">" the whole chunk is dropped, and the next one is still searched for the start
  // tag.
  writer->Write("no start tag", 12);
  writer->Write("<a>abc", 6);
  // Only "abc" is held, 3 bytes against a tail of 6, so nothing goes out, yet the target is
  // flushed.
  writer->Flush();
  EXPECT_EQ(logs.Count("Invalid stream"), 1U);
  EXPECT_EQ(target->flushes, 1);
  writer->Write("def", 3);
  writer->Close();
  EXPECT_EQ(target->text, "");  // "abcdef" is all tail
  EXPECT_EQ(target->closes, 1);
}

TEST(FileWriter, CreatesExclusivelyWithTheModeAndReportsFailures) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/result";
  auto& factory = Lindrel::System::SystemFactory::GetInstance();
  const Lindrel::Ref<Lindrel::Writer> file =
      factory.CreateFileWriter(path, O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  file->WriteText("data");
  file->Close();
  EXPECT_EQ(Testing::ReadFile(path), "data");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  EXPECT_THROW(factory.CreateFileWriter(path, O_CREAT | O_EXCL, 0600), Lindrel::AlreadyExistsException);

  Platform::Faults::Fail("lindrel.FileWriter.Write", 1, ENOSPC);
  // A new name, because O_EXCL would refuse the existing file before the write under test is
  // reached.
  const Lindrel::Ref<Lindrel::Writer> full = factory.CreateFileWriter(path + "2", O_CREAT | O_EXCL, 0600);
  EXPECT_THROW(full->WriteText("data"), Lindrel::IOException);
}

}  // namespace
}  // namespace Xera::PerfQuery
