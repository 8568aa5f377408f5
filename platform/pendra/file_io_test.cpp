/*
 * Runs the file functions on real files under the test root and checks their effects from outside
 * as well, with the testing helpers, stat() and fcntl(). Two helpers write and read whole files
 * for the round trips. The other tests compare the open actions, provoke errors from the system,
 * arm fault points in place of such errors, and check that invalidating a descriptor closes its
 * file.
 */
#include "pendra/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/faults.h"
#include "testing/support.h"

namespace {

constexpr const char* kPolicyFile = "/etc/drumel/xera/xera-policy-vsan";
constexpr uint32_t kReadUnlocked = kFileIOAccessRead | kFileIOAccessUnlocked;
constexpr uint32_t kWriteUnlocked = kFileIOAccessWrite | kFileIOAccessUnlocked;

FileIOResult WriteWhole(const char* path, FileIOAction action, const std::string& content) {
  FileIODescriptor file;
  FileIOResult result = FileIO_Open(&file, path, kFileIOAccessWrite, action);
  if (result == FileIOResult::kSuccess) {
    // A failed write is what the caller gets to see; the file is closed either way and the result
    // of the close is dropped.
    result = FileIO_Write(&file, content.data(), content.size(), nullptr);
    FileIO_Close(&file);
  }
  return result;
}

// The file in chunks, as the dump and policy readers take it: full chunks, then a short one at the end.
std::string ReadInChunks(const char* path, size_t chunk) {
  FileIODescriptor file;
  EXPECT_EQ(FileIO_Open(&file, path, kReadUnlocked, FileIOAction::kOpen), FileIOResult::kSuccess);
  std::string content;
  for (;;) {
    std::string buffer(chunk, '\0');
    size_t done = 0;
    const FileIOResult result = FileIO_Read(&file, buffer.data(), chunk, &done);
    // Appended before the result is looked at, because the last short chunk arrives together with
    // kEndOfFile.
    content.append(buffer, 0, done);
    if (result == FileIOResult::kEndOfFile) {
      EXPECT_LT(done, chunk);
      break;
    }
    EXPECT_EQ(result, FileIOResult::kSuccess);
    EXPECT_EQ(done, chunk);
  }
  EXPECT_EQ(FileIO_Close(&file), FileIOResult::kSuccess);
  return content;
}

TEST(FileIO, WholeFilesGoToTheRootAndBack) {
  const std::string content(10000, 'x');
  ASSERT_EQ(WriteWhole(kPolicyFile, FileIOAction::kCreateEmpty, content), FileIOResult::kSuccess);
  EXPECT_EQ(Testing::ReadFile(Testing::RootPath() + kPolicyFile), content);
  // 10000 bytes make two full chunks and a last one of 1808.
  EXPECT_EQ(ReadInChunks(kPolicyFile, 4096), content);
  // Here five chunks use up the file, and only a sixth read, of 0 bytes, reports the end.
  EXPECT_EQ(ReadInChunks(kPolicyFile, 2000), content) << "a file that ends on a chunk boundary";

  FileIODescriptor file;
  ASSERT_EQ(FileIO_Open(&file, kPolicyFile, kReadUnlocked, FileIOAction::kOpen), FileIOResult::kSuccess);
  EXPECT_EQ(FileIO_GetSize(&file), 10000);
  FileIO_Close(&file);
}

TEST(FileIO, OpenActionsCreateKeepOrEmpty) {
  Testing::WriteFile(kPolicyFile, "old text");
  FileIODescriptor file;
  // The file exists already, so the mode has no effect here.
  ASSERT_EQ(FileIO_Create(&file, kPolicyFile, kWriteUnlocked, FileIOAction::kCreate, 01644),
            FileIOResult::kSuccess);
  EXPECT_EQ(FileIO_GetSize(&file), 8) << "kCreate keeps what is there";
  EXPECT_TRUE(FileIO_Truncate(&file, 0));
  EXPECT_EQ(FileIO_GetSize(&file), 0);
  FileIO_Close(&file);

  Testing::WriteFile(kPolicyFile, "old text");
  // Without the truncation the three new bytes would leave "new text" behind.
  ASSERT_EQ(WriteWhole(kPolicyFile, FileIOAction::kCreateEmpty, "new"), FileIOResult::kSuccess);
  EXPECT_EQ(Testing::ReadFile(kPolicyFile), "new");

  // The name must not exist yet, or the mode would not be applied.
  const std::string fresh = "/etc/drumel/xera/fresh";
  ASSERT_EQ(FileIO_Create(&file, fresh.c_str(), kWriteUnlocked, FileIOAction::kCreate, 0640),
            FileIOResult::kSuccess);
  FileIO_Close(&file);
  struct stat status {};
  ASSERT_EQ(stat((Testing::RootPath() + fresh).c_str(), &status), 0);
  // umask() can only be read by setting it, so the second call puts the old mask back.
  const mode_t mask = umask(0);
  umask(mask);
  // 07777 strips the file type from st_mode. With a mask of 077, for example, the file would end
  // up with 0600.
  EXPECT_EQ(status.st_mode & 07777, 0640 & ~mask);
}

TEST(FileIO, FailuresGiveAResultAndItsText) {
  FileIODescriptor file;
  EXPECT_EQ(FileIO_Open(&file, "/etc/drumel/xera/absent", kReadUnlocked, FileIOAction::kOpen),
            FileIOResult::kNotFound);
  EXPECT_FALSE(FileIO_IsValid(&file));
  // kCreateEmpty creates the file but not the folders above it.
  EXPECT_EQ(
      FileIO_Open(&file, "/etc/drumel/no/such/folder/file", kFileIOAccessWrite, FileIOAction::kCreateEmpty),
      FileIOResult::kNotFound);
  EXPECT_STREQ(FileIO_ErrorEnglish(FileIOResult::kNotFound), "No such file or directory");
  EXPECT_STREQ(FileIO_MsgError(FileIOResult::kNotFound), "No such file or directory");

  Testing::WriteFile(kPolicyFile, "text");
  // The parent is a regular file, which the system reports as ENOTDIR rather than ENOENT.
  EXPECT_EQ(
      FileIO_Open(&file, (kPolicyFile + std::string("/below")).c_str(), kReadUnlocked, FileIOAction::kOpen),
      FileIOResult::kNotFound);
  // 300 characters exceed the 255 bytes that Linux file systems commonly allow for one name.
  EXPECT_EQ(FileIO_Open(&file, ("/etc/drumel/" + std::string(300, 'n')).c_str(), kReadUnlocked,
                        FileIOAction::kOpen),
            FileIOResult::kNameTooLong);

  // A read-only descriptor refuses to write.
  ASSERT_EQ(FileIO_Open(&file, kPolicyFile, kReadUnlocked, FileIOAction::kOpen), FileIOResult::kSuccess);
  // A value that no one-byte write could give, so the check for 0 shows that a failed write sets
  // it too.
  size_t done = 99;
  EXPECT_EQ(FileIO_Write(&file, "x", 1, &done), FileIOResult::kError);
  EXPECT_EQ(done, 0u);
  EXPECT_STREQ(FileIO_ErrorEnglish(FileIOResult::kError), "Input/output error");
  EXPECT_EQ(FileIO_Close(&file), FileIOResult::kSuccess);
  EXPECT_FALSE(FileIO_IsValid(&file));
  // These calls still reach the system with the invalid descriptor, and each reports the refusal
  // in its own way.
  EXPECT_EQ(FileIO_GetSize(&file), -1);
  EXPECT_FALSE(FileIO_Truncate(&file, 0));
  EXPECT_EQ(FileIO_Read(&file, &done, 1, nullptr), FileIOResult::kError);
}

TEST(FileIO, FaultPointsFailWithTheResultTheyName) {
  namespace Faults = Platform::Faults;
  Testing::WriteFile(kPolicyFile, "text");
  FileIODescriptor file;
  Faults::Fail("pendra.FileIO_Open", 1, static_cast<uint32_t>(FileIOResult::kNoPermission));
  EXPECT_EQ(FileIO_Open(&file, kPolicyFile, kReadUnlocked, FileIOAction::kOpen), FileIOResult::kNoPermission);
  EXPECT_FALSE(FileIO_IsValid(&file));
  EXPECT_STREQ(FileIO_ErrorEnglish(FileIOResult::kNoPermission), "Permission denied");

  // Both kinds of access are needed, since the same descriptor is written, read and truncated
  // below.
  ASSERT_EQ(FileIO_Open(&file, kPolicyFile, kFileIOAccessRead | kFileIOAccessWrite, FileIOAction::kOpen),
            FileIOResult::kSuccess);
  Faults::Fail("pendra.FileIO_Write", 1, static_cast<uint32_t>(FileIOResult::kNoSpace));
  EXPECT_EQ(FileIO_Write(&file, "more", 4, nullptr), FileIOResult::kNoSpace);
  // 12345 is no FileIOResult, so the read has to fall back to kError.
  Faults::Fail("pendra.FileIO_Read", 1, 12345);
  char buffer[4];
  EXPECT_EQ(FileIO_Read(&file, buffer, sizeof buffer, nullptr), FileIOResult::kError) << "an unknown code";
  Faults::Fail("pendra.FileIO_GetSize");
  EXPECT_EQ(FileIO_GetSize(&file), -1);
  Faults::Fail("pendra.FileIO_Truncate");
  EXPECT_FALSE(FileIO_Truncate(&file, 0));
  Faults::Fail("pendra.FileIO_Close");
  EXPECT_EQ(FileIO_Close(&file), FileIOResult::kError);
  EXPECT_FALSE(FileIO_IsValid(&file)) << "a failed close still gives up the file";
  // Had the write got through, "more" would have replaced the four bytes; had the truncation, the
  // file would be empty.
  EXPECT_EQ(Testing::ReadFile(kPolicyFile), "text");
}

TEST(FileIO, InvalidateClosesTheFile) {
  Testing::WriteFile(kPolicyFile, "text");
  FileIODescriptor file;
  ASSERT_EQ(FileIO_Open(&file, kPolicyFile, kReadUnlocked, FileIOAction::kOpen), FileIOResult::kSuccess);
  // Kept as a plain number, because the descriptor no longer has it after the invalidation.
  const int first = file.fd.Get();
  FileIO_Invalidate(&file);
  EXPECT_FALSE(FileIO_IsValid(&file));
  // This holds as long as nothing else in the process opens a file in between and is given the
  // same number.
  EXPECT_EQ(fcntl(first, F_GETFD), -1) << "the descriptor was closed";
}

}  // namespace
