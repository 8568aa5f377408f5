/*
 * Runs the statistics dump over a made-up tree of value files and compares what it writes with the
 * document expected. The fixture writes the tree before each test; a test may then add values or
 * arm a named fault before it calls the dump. The text comes back as a string, through a scratch
 * file or from captured standard output, and is adapted for jansson before sections are compared
 * as compact JSON. Forms that this step would hide are searched for in the raw text. Armed faults
 * are shared state, so the fixture resets them after each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "base/unique_fd.h"
#include "testing/support.h"
#include "xera_qsndump.h"

namespace {

constexpr const char* kValues = "/var/run/drumel/qsn";

// Drops the one reference that json_loads returned. Values taken out of the tree with
// json_object_get are borrowed and die with it.
struct JsonDeleter {
  void operator()(json_t* json) const { json_decref(json); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// The dump writes hexadecimal numbers bare and 8-byte counters past what a JSON reader holds as an integer;
// both become strings here, so that the rest can be checked as JSON.
std::string QuoteWideNumbers(const std::string& text) {
  // Digits inside strings are copied untouched, so a name such as q1 keeps its text. Outside
  // strings 0x1f and the 20 characters of 18446744073709551615 gain quotes, while 65535 stays a
  // number.
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // An escaped character is copied together with its backslash, so the quote inside we\"ird
      // does not end the string early.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '-') {
      out += c;
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) {
      ++end;
    }
    // A minus sign is not alphanumeric, so end still equals i there, and without taking one
    // character the loop would never advance. For -5 the sign goes out alone and 5 is the next
    // token.
    end = std::max(end, i + 1);
    const std::string token = text.substr(i, end - i);
    // The largest signed 64-bit integer has 19 digits, so a shorter token always fits; one of 19
    // or more is quoted without a look at its value.
    const bool wide = token.find('x') != std::string::npos || token.size() >= 19;
    out += wide ? '"' + token + '"' : token;
    i = end - 1;
  }
  return out;
}

// A parse error is recorded as a test failure and yields null, so callers that go on to use the
// tree check it first.
JsonPtr Parse(const std::string& text) {
  json_error_t error;
  JsonPtr json(json_loads(QuoteWideNumbers(text).c_str(), 0, &error));
  EXPECT_NE(json, nullptr) << error.text << " at " << error.position << " in " << text;
  return json;
}

// The value as compact JSON text, keys in the dump's order.
std::string Compact(const json_t* json) {
  // A missing section gives a text that matches no expected value.
  if (json == nullptr) {
    return "<absent>";
  }
  // A section can be a bare null, which jansson encodes only with JSON_ENCODE_ANY. The returned
  // text is the caller's to free.
  char* text = json_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY | JSON_PRESERVE_ORDER);
  std::string compact = text;
  std::free(text);
  return compact;
}

// When the dump leaves no text the result is empty, and a later Parse of it fails.
std::string DumpToString() {
  char* text = nullptr;
  EXPECT_EQ(QsnDump_BuildJsonToStr(&text), NUK_OK);
  if (text == nullptr) {
    return {};
  }
  std::string copy = text;
  std::free(text);
  return copy;
}

// The path is appended directly, so it must start with a slash.
void WriteValue(const std::string& path, const std::string& lines) {
  Testing::WriteFile(std::string(kValues) + path, lines);
}

// One node or instance of every section, between them every kind of type.
void WriteHost() {
  // The quotes and the backslash must come back escaped. The numbers cover a hexadecimal form,
  // negatives and the largest unsigned 64-bit value.
  WriteValue("/nukModules/tessr/info",
             "version 7.0 \"beta\"\\x\nflags 0x1f\nepoch -5\ngeneration 18446744073709551615\n"
             "nodeCount 65535\nrole -1\n");
  // Elements 1 and 2 of queueDepth are not written and are expected as 0, giving [1,0,0,-1]. The
  // 32 set bits of errors are expected as -1.
  WriteValue("/nukModules/tessr/statistics",
             "lookups 3\nupdates 4\nqueueDepth.0 1\nqueueDepth.3 -1\nerrors 0xffffffff\n");
  WriteValue("/nukModules/tessr/queues/q1/stats", "operations 7\nbytes 4096\npending 2\n");
  // The name needs escaping as a JSON key, and the upper-case digits are expected back as 0xa0.
  WriteValue("/nukModules/tessr/queues/we\"ird/stats", "flags 0xA0\n");
  WriteValue("/nukModules/trag/devices/naa.1/info", "name log one\ncapacity 1000\nqueueDepth 32\nisSsd 1\n");
  WriteValue("/nukModules/trag/devices/naa.1/elevStats", "operations 9\n");
  WriteValue("/nukModules/trag/devices/naa.1/stats", "runTime 11\nrunTimeHisto.1 5\n");
  WriteValue("/nukModules/trag/devices/naa.1/health/latencyStats", "0 1\n");
  WriteValue("/nukModules/kril/disks/cache0/info", "name cache zero\ntype cache\nmounted 1\n");
  for (const char* queue : {"rcWriteQStats", "rcReadQStats", "WBQStats", "CFStats"}) {
    WriteValue(std::string("/nukModules/kril/disks/cache0/") + queue, "pending 1\n");
  }
  WriteValue("/nukModules/xerautil/slabs/objects/stats", "operations 12\n");
  // The name idle contains none of the words that select a worldlet, so it must be missing from
  // the section. The histogram and the info file of the other two must not appear either.
  for (const char* worldlet : {"XERA-helper", "idle", "ZOBworld"}) {
    WriteValue(std::string("/worldlets/objs/") + worldlet + "/stats",
               "runTime 8\nwaitTimeHisto.0 3\npriority -2\n");
    WriteValue(std::string("/worldlets/objs/") + worldlet + "/info", "name w\n");
  }
  // Written out of order, while the dump is expected to list 0, 1, 10. Each runTime equals the
  // processor's own number, so a value printed under the wrong instance would show.
  for (const char* cpu : {"10", "0", "1"}) {
    WriteValue(std::string("/sched/pcpus/") + cpu + "/stats", std::string("runTime ") + cpu + "\n");
  }
  WriteValue("/storage/scsifw/devices/sda/stats", "bytes 512\n");
  WriteValue("/storage/scsifw/devices/sda/info", "name sda\n");
  WriteValue("/nukModules/zlec_filter/dcacheStats", "operations 6\nflags 0x1\n");
  WriteValue("/sched/globalStats/memLoad", "total 100\nfree 40\nloadPercent -3\n");
  // The leading number picks the array element. 1.errors is not written and is expected as 0, and
  // 4294967295 is expected as -1.
  WriteValue("/nukModules/xera/zob/clientStats", "0.ops 5\n0.errors -2\n1.ops 4294967295\n");
  WriteValue("/nukModules/xera/zob/ownerStats", "pending -1\n");
  WriteValue("/nukModules/xera/zob/compmgrStats", "0 1\n1 2\n2 18446744073709551615\n");
}

// Parses the whole document, so a check of one section also fails when the text around it is
// malformed. The placeholder texts tell a broken document from an absent section.
std::string Section(const std::string& text, const char* name) {
  const JsonPtr json = Parse(text);
  return json != nullptr ? Compact(json_object_get(json.get(), name)) : "<unparsed>";
}

// root_ is constructed before SetUp runs and destroyed after TearDown, so it exists for as long as
// the tree is written and read.
class QsnDump : public ::testing::Test {
 protected:
  void SetUp() override { WriteHost(); }
  void TearDown() override { Platform::Faults::Reset(); }

  Testing::TempRoot root_;
};

TEST_F(QsnDump, EverySectionInItsOrderWithEveryKindOfValue) {
  // Read before the dump starts, so no section may carry an earlier time.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(Platform::Clock::WallTime().time_since_epoch())
          .count();
  const std::string text = DumpToString();
  const JsonPtr json = Parse(text);
  ASSERT_NE(json, nullptr);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tessr.info",
       R"({"version":"7.0 \"beta\"\\x","flags":"0x1f","epoch":-5,"generation":"18446744073709551615",)"
       R"("nodeCount":65535,"role":-1})"},
      {"tessr.stats", R"({"lookups":3,"updates":4,"queueDepth":[1,0,0,-1],"errors":-1})"},
      {"tessr.queues", R"({"q1":{"stats":{"operations":7,"bytes":4096,"pending":2,"flags":0}},)"
                       R"("we\"ird":{"stats":{"operations":0,"bytes":0,"pending":0,"flags":"0xa0"}}})"},
      {"ymfs.mnt", "{}"},
      // The other children of a log device are not its own.
      {"trag.devices",
       R"({"naa.1":{"info":{"name":"log one","capacity":1000,"queueDepth":32,"isSsd":1},)"
       R"("elevStats":{"operations":9,"bytes":0,"pending":0,"flags":0},)"
       R"("stats":{"runTime":11,"readyTime":0,"runTimeHisto":[0,5,0,0],"overrunTimeHisto":[0,0,0,0],)"
       R"("readyTimeHisto":[0,0,0,0],"waitTimeHisto":[0,0,0,0],"priority":0}}})"},
      {"kril.disks", R"({"cache0":{"info":{"name":"cache zero","capacity":0,"queueDepth":0,"isSsd":0,)"
                     R"("type":"cache","formatVersion":0,"mounted":1,"unusable":0},)"
                     R"("rcWriteQStats":{"operations":0,"bytes":0,"pending":1,"flags":0},)"
                     R"("rcReadQStats":{"operations":0,"bytes":0,"pending":1,"flags":0},)"
                     R"("WBQStats":{"operations":0,"bytes":0,"pending":1,"flags":0},)"
                     R"("CFStats":{"operations":0,"bytes":0,"pending":1,"flags":0}}})"},
      {"xeraslabs", R"({"objects":{"stats":{"operations":12,"bytes":0,"pending":0,"flags":0}}})"},
      {"worldlets", R"({"XERA-helper":{"stats":{"runTime":8,"readyTime":0,"priority":-2}},)"
                    R"("ZOBworld":{"stats":{"runTime":8,"readyTime":0,"priority":-2}}})"},
      {"pcpus",
       R"({"0":{"stats":{"runTime":0,"readyTime":0,"runTimeHisto":[0,0,0,0],"overrunTimeHisto":[0,0,0,0],)"
       R"("readyTimeHisto":[0,0,0,0],"waitTimeHisto":[0,0,0,0],"priority":0}},)"
       R"("1":{"stats":{"runTime":1,"readyTime":0,"runTimeHisto":[0,0,0,0],"overrunTimeHisto":[0,0,0,0],)"
       R"("readyTimeHisto":[0,0,0,0],"waitTimeHisto":[0,0,0,0],"priority":0}},)"
       R"("10":{"stats":{"runTime":10,"readyTime":0,"runTimeHisto":[0,0,0,0],"overrunTimeHisto":[0,0,0,0],)"
       R"("readyTimeHisto":[0,0,0,0],"waitTimeHisto":[0,0,0,0],"priority":0}}})"},
      {"disks.stats", R"({"sda":{"stats":{"operations":0,"bytes":512,"pending":0,"flags":0}}})"},
      {"zlec.dcacheStats", R"({"operations":6,"bytes":0,"pending":0,"flags":"0x1"})"},
      {"system.mem", R"({"total":100,"free":40,"loadPercent":-3})"},
      {"zob.client.stats", R"([{"ops":5,"errors":-2},{"ops":-1,"errors":0}])"},
      {"zob.owner.stats", R"({"operations":0,"bytes":0,"pending":-1,"flags":0})"},
      {"zob.compmgr.stats", R"([1,2,"18446744073709551615"])"},
  };
  // Each section gives two members, its time and its value, so 15 sections make 30. The loop below
  // relies on this: a further member would index past the end of expected.
  ASSERT_EQ(json_object_size(json.get()), 2 * expected.size());
  const char* key = nullptr;
  json_t* value = nullptr;
  size_t index = 0;
  json_object_foreach(json.get(), key, value) {
    // Members come in pairs: index 4 is tessr.queues-taken and index 5 is tessr.queues, and both
    // belong to expected[2].
    const auto& [name, section] = expected[index / 2];
    if (index % 2 == 0) {
      EXPECT_EQ(key, name + "-taken");
      ASSERT_TRUE(json_is_integer(value)) << key;
      EXPECT_GE(json_integer_value(value), before) << key;
      EXPECT_LE(json_integer_value(value), before + 60) << key;
    } else {
      EXPECT_EQ(key, name);
      EXPECT_EQ(Compact(value), section) << key;
    }
    ++index;
  }
  // The forms themselves: bare hexadecimal, blanks around a field's colon, none after a section's comma.
  EXPECT_NE(text.find(R"("flags" : 0x1f, )"), std::string::npos);
  // These searches use the raw text because Parse works on a copy in which wide numbers have
  // gained quotes; quotes written by the dump itself would go unnoticed there.
  EXPECT_NE(text.find(R"("generation" : 18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"("tessr.queues": {"q1": {"stats": {)"), std::string::npos);
  EXPECT_NE(text.find(R"(}}, "we\"ird": {)"), std::string::npos);
  EXPECT_NE(text.find(R"(},"tessr.stats-taken": )"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
}

TEST_F(QsnDump, AnotherKernelsSignatureGetsOneLineAndTheWholeDocument) {
  WriteValue("/signature", "0123456789abcdef0123456789abcdef 2027-01-01 kernel build 99\n");
  testing::internal::CaptureStderr();
  const std::string text = DumpToString();
  // The build text is cut to 20 characters, which is why it ends in "kernel bu".
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QsnDumpCheckSig():md5 signature mismatch with running nukernel built on 2027-01-01 kernel bu. "
            "(vs 2026-12-29 qsn-1 for uw sysinfo)\n");
  const JsonPtr json = Parse(text);
  ASSERT_NE(json, nullptr);
  // A mismatch only warns: the 15 times and 15 values are still there.
  EXPECT_EQ(json_object_size(json.get()), 30U);
  EXPECT_EQ(Section(text, "system.mem"), R"({"total":100,"free":40,"loadPercent":-3})");
}

TEST_F(QsnDump, FailuresInsideASectionLeaveOneDocument) {
  // Stays in place for all the cases, so wherever q1's stats are reached they come out as null.
  WriteValue("/nukModules/tessr/queues/q1/stats", "nosuchfield 1\n");
  // nth selects the call that fails. Each section creates one parameter list, so the third belongs
  // to tessr.queues. Strings 1 to 3 are the module names of the first three sections, 4 is q1 and
  // 5 is we"ird, so failing 4 leaves an empty object and failing 5 leaves q1 alone.
  const struct {
    const char* point;
    uint64_t nth;
    const char* section;
    const char* value;
    const char* out;  // Standard output, then standard error.
    const char* err;
  } cases[] = {
      // A node that cannot be read is null in its place.
      {nullptr, 0, "tessr.queues",
       R"({"q1":{"stats":null},"we\"ird":{"stats":{"operations":0,"bytes":0,)"
       R"("pending":0,"flags":"0xa0"}}})",
       "", ""},
      {"pendra.QSN_ParamListCreate", 1, "tessr.info", "null", "",
       "QsnDumpPrintSingleNodeByPath():Couldn't allocate param list.\n"},
      {"pendra.QSN_ParamListCreate", 3, "tessr.queues", "null", "",
       "QsnDumpPrintInstanceSubNodesByPath():Couldn't allocate param list.\n"},
      {"pendra.QSN_GetModuleIDForModule", 1, "tessr.info", "null", "", ""},
      {"pendra.QSN_LookupOutputTypeOfGet", 1, "tessr.info", "null", "Failed to get node info\n", ""},
      {"pendra.QSN_GetInstanceListAlloc", 1, "tessr.queues", "null",
       "QSN_GetInstanceListAlloc failed: Not found\n", ""},
      // The section ends with its braces closed and no separator left behind.
      {"pendra.QSN_ParamListAddString", 4, "tessr.queues", "{}", "",
       "QsnDumpPrintInstanceSubNodes():Failed to add param\n"},
      {"pendra.QSN_ParamListAddString", 5, "tessr.queues", R"({"q1":{"stats":null}})", "",
       "QsnDumpPrintInstanceSubNodes():Failed to add param\n"},
      {"pendra.QSN_LookupChildren", 1, "tessr.queues", R"({"q1":{}})", "",
       "QsnDumpPrintInstanceSubNodes():Failed to lookup children\n"},
  };
  for (const auto& c : cases) {
    Platform::Faults::Reset();
    if (c.point != nullptr) {
      Platform::Faults::Fail(c.point, c.nth, NUK_NOT_FOUND);
    }
    // The streams are captured apart, because with the dump going to a string some diagnostics go
    // to standard output and others to standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string text = DumpToString();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.point;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.point;
    EXPECT_EQ(Section(text, c.section), c.value) << c.point;
    // The sections after it are whole.
    EXPECT_EQ(Section(text, "zob.compmgr.stats"), R"([1,2,"18446744073709551615"])") << c.point;
  }
}

std::string ReadBack(int fd) {
  std::string text;
  char buffer[4096];
  // The dump leaves the file offset behind its last byte, so reading back starts with a rewind.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t count = 0; (count = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

Platform::UniqueFd ScratchFile(const char* name, int flags) {
  const std::string path = Testing::RootPath() + "/" + name;
  // O_CREAT makes the file even with O_RDONLY, which gives a valid descriptor whose writes fail.
  Platform::UniqueFd fd(open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd);
  return fd;
}

// Enough slabs for a document past the first buffer and every flush mark.
void WriteManySlabs() {
  // Together with the slab named objects from WriteHost this makes 1001 instances.
  for (int i = 0; i < 1000; ++i) {
    WriteValue("/nukModules/xerautil/slabs/slab-" + std::to_string(i) + "/stats", "operations 1\n");
  }
}

TEST_F(QsnDump, ALargeDocumentArrivesWholeInAStringAndThroughADescriptor) {
  WriteManySlabs();
  const std::string text = DumpToString();
  // Confirms that the tree gives more than 65536 bytes, without which the checks below would prove
  // little.
  ASSERT_GT(text.size(), 64U * 1024);
  // The slabs' one child is looked up once, not once for each slab.
  EXPECT_LT(Platform::Faults::Calls("pendra.QSN_NodeInfoLookup"), 150U);
  const JsonPtr json = Parse(text);
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json_object_size(json_object_get(json.get(), "xeraslabs")), 1001U);

  const Platform::UniqueFd fd = ScratchFile("dump.json", O_RDWR);
  ASSERT_EQ(QsnDump_BuildJsonToFd(fd.Get()), NUK_OK);
  const std::string written = ReadBack(fd.Get());
  // The two dumps may carry different times, so the whole texts are not compared. Their lengths
  // still agree, since the seconds keep their number of digits.
  EXPECT_EQ(written.size(), text.size());
  EXPECT_EQ(Section(written, "xeraslabs"), Section(text, "xeraslabs"));
}

TEST_F(QsnDump, AFailedWriteOrGrowthIsReportedAndTheNextDumpStartsClear) {
  WriteManySlabs();
  const Platform::UniqueFd readOnly = ScratchFile("read-only", O_RDONLY);
  EXPECT_EQ(QsnDump_BuildJsonToFd(readOnly.Get()), NUK_FAILURE);
  // A good descriptor right after the failed one shows that no error is carried over into the next
  // dump.
  const Platform::UniqueFd fd = ScratchFile("dump.json", O_RDWR);
  ASSERT_EQ(QsnDump_BuildJsonToFd(fd.Get()), NUK_OK);
  EXPECT_NE(Parse(ReadBack(fd.Get())), nullptr);

  // The many slabs force the buffer to grow, which is where this fault strikes.
  Platform::Faults::Fail("pendra.MemPool.reallocate");
  // Any non-null value will do; the check for null below then shows that the function cleared it.
  char* text = reinterpret_cast<char*>(&text);
  EXPECT_EQ(QsnDump_BuildJsonToStr(&text), NUK_NO_MEMORY);
  EXPECT_EQ(text, nullptr);
  EXPECT_NE(Parse(DumpToString()), nullptr);

  // The string form and the descriptor form must report the same status for this failure, so the
  // fault is armed once for each.
  Platform::Faults::Fail("pendra.MemPool.allocateZeroed");
  EXPECT_EQ(QsnDump_BuildJsonToStr(&text), NUK_NO_MEMORY);
  EXPECT_EQ(text, nullptr);
  Platform::Faults::Fail("pendra.MemPool.allocateZeroed");
  EXPECT_EQ(QsnDump_BuildJsonToFd(fd.Get()), NUK_NO_MEMORY);
  EXPECT_EQ(QsnDump_BuildJsonToStr(nullptr), NUK_BAD_PARAM);
}

TEST_F(QsnDump, DiagnosticsStayOutOfTheDumpsOwnDescriptor) {
  // With a string as the target this message goes to standard output. Here that stream carries the
  // document, so the message must move to standard error and leave the JSON readable.
  Platform::Faults::Fail("pendra.QSN_GetInstanceListAlloc", 1, NUK_NOT_FOUND);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QsnDump_BuildJsonToStdout(), NUK_OK);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QSN_GetInstanceListAlloc failed: Not found\n");
  EXPECT_EQ(Section(out, "tessr.queues"), "null");
}

}  // namespace
