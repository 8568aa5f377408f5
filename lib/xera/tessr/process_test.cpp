// Two processes on one directory, and finds while the directory rewrites what they read.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tessr_fixture.h"
#include "xera_expr_marshal.h"
#include "xera_expr_scanner.h"

extern char** environ;

namespace TessrTesting {
namespace {

class ProcessTest : public DirectoryTest {};

// The peer program lies beside the test binary: /a/b/test gives /a/b/tessr_peer. readlink adds no
// terminator, so its result sets the string's length. If it fails, the bare name remains.
std::string PeerProgram() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "tessr_peer";
}

// Blocks until the peer has ended and returns its exit code, or -1 if it could not be started or
// did not exit normally.
int RunPeer(const std::string& devicePath, const XeraUuid& uuid) {
  const std::string program = PeerProgram();
  const std::string uuidText = uuid.ToString();
  char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(devicePath.c_str()),
                       const_cast<char*>(uuidText.c_str()), nullptr};
  pid_t child;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Decodes each revision that a notification announces, and tells the writer that it has.
struct Reader {
  SimTessr::ControlClient* control;
  std::mutex mutex;
  std::vector<NUK_ReturnStatus> statuses;
  std::vector<std::string> texts;

  static void Notify(void* context, const TESSREntryHeader* header, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    // The answer carries the sequence as its revision, so "revision 2" is answered with revision
    // 2. It goes out before the status is recorded, and a value that did not decode gets none.
    auto* self = static_cast<Reader*>(context);
    std::string text;
    if (status == NUK_OK) {
      text = Decode(*header);
      if (!text.empty()) {
        TESSREntryHeader answer = Header(Testing::Uuid(50), static_cast<uint8_t>(TESSREntryType::SYMBOL),
                                         header->uuid, std::stoul(text.substr(text.find(' ') + 1)));
        EXPECT_EQ(self->control->Put(answer, {}), NUK_OK);
      }
    }
    // The test thread reads these lists while notifications still arrive.
    const std::lock_guard lock(self->mutex);
    self->statuses.push_back(status);
    self->texts.push_back(text);
  }

  // The text of the announced revision, if its value holds the sequence that the text names.
  static std::string Decode(const TESSREntryHeader& header) {
    TESSREntryHeader* entry = nullptr;
    if (TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, 0, &entry) != NUK_OK) {
      return "";
    }
    uint32_t offset = 0;
    uint64_t sequence = 0;
    uint32_t length = 0;
    const char* text = nullptr;
    std::string decoded;
    // The number and the text must agree, which exposes a value mixed from two revisions. The
    // reported length is one more than the text's, hence the subtraction.
    if (XeraExprScanner_GetArgs(entry + 1, &offset, "%l %s", &sequence, &length, &text) == NUK_OK &&
        std::string(text, length - 1) == "revision " + std::to_string(sequence)) {
      // Copies the text, because the entry is freed before the return.
      decoded.assign(text, length - 1);
    }
    std::free(entry);
    return decoded;
  }
};

TEST_F(ProcessTest, ASubscriberSeesAndDecodesEachChangeOfAnotherProcess) {
  const uint32_t handle = Open();
  const XeraUuid uuid = Testing::Uuid(42);
  Reader reader{&Control()};
  const TESSRQuery query = Query(kTessrLocalNodeUuid, static_cast<uint8_t>(TESSREntryType::TEST_SYMBOL), uuid,
                                 kTessrQueryAnyRevision);
  // Subscribed before the peer starts, so that its first change is already announced.
  ASSERT_EQ(TESSR_Subscribe(&query, Reader::Notify, &reader), NUK_OK);
  ASSERT_EQ(RunPeer(directory_.SocketPath(), uuid), 0);
  // Waits for four statuses only; the fifth, NUK_IS_DISABLED, is expected from closing the handle.
  ASSERT_TRUE(Testing::Eventually([&] {
    const std::lock_guard lock(reader.mutex);
    return reader.statuses.size() >= 4;
  }));
  Close(handle);
  EXPECT_EQ(reader.statuses,
            (std::vector<NUK_ReturnStatus>{NUK_IS_ENABLED, NUK_OK, NUK_OK, NUK_NOT_FOUND, NUK_IS_DISABLED}));
  EXPECT_EQ(reader.texts, (std::vector<std::string>{"", "revision 1", "revision 2", "", ""}));
}

TEST_F(ProcessTest, FindsNeverReturnATornValueWhileTheDirectoryRewritesIt) {
  Open();
  constexpr uint64_t kEntries = 4;
  for (uint64_t uuid = 1; uuid <= kEntries; ++uuid) {
    Put(Header(Self(), 4, Testing::Uuid(uuid), 0), CheckedValue(uuid, 4));
  }
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (uint64_t round = 0; !stop; ++round) {
      // From a few words to chains of many blocks.
      const size_t words = 2 + (round * 37) % 500;
      // Lengths run from 2 to 501 words: round 0 writes 2 and round 1 writes 39. Each rewrite thus
      // changes the length along with the content.
      EXPECT_EQ(Control().Put(Header(Self(), 4, Testing::Uuid(1 + round % kEntries), 0),
                              CheckedValue(round, words)),
                NUK_OK);
    }
  });
  std::atomic<uint64_t> checked = 0;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    // The index is captured by value because the loop variable changes while the thread runs.
    readers.emplace_back([&, reader] {
      Entry entry;
      // Both readers share the count, and only successful finds raise it; a find that fails is
      // simply tried again.
      while (checked < 4000) {
        TESSRQuery query = Query(Self(), 4, Testing::Uuid(1 + checked % kEntries), reader == 0 ? 0x08 : 0x0A);
        if (TESSR_FindEntry(&query, 0, &entry, sizeof entry) == NUK_OK) {
          ASSERT_TRUE(IsIntact(entry.value, entry.header.valueLength)) << entry.header.valueLength;
          checked++;
        }
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  // Set only after the readers are done, so the writer keeps rewriting during every check.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace TessrTesting
