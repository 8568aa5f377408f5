// Central policy profiles, XML through the conversion library installed under the root and expression text
// directly, into expressions and normalised policies; and expressions back into text.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "policy/profile_expression.h"
#include "records_fixture.h"
#include "rotk_library.h"
#include "testing/support.h"
#include "xera_expr_marshal.h"
#include "xera_policy.h"
#include "xera_policy_profile.h"
#include "xerarotk_testing/install.h"

namespace {

using RecordsTesting::Aligned;
using XeraRotkTesting::Library;

// Profiles go in as XML or expression text and come back rendered as expression text, so the cases
// can compare plain strings. ToPolicy runs the full path to a normalised policy, while
// ToExpression stops at the binary expression and lets the code under test allocate its buffer.
// Tests that need the conversion library install one variant of it before their first XML profile,
// and the fixture unloads it when the test ends. Captured log lines and counted library calls show
// which stage handled or refused a profile.
constexpr uint32_t kRoomy = 64 * 1024;
// This and the next two are the fixed starts of log lines, with the status name and profile text
// following. The tests count them to tell a library that could not be used, a conversion it
// refused, and converted or given text that did not parse.
constexpr char kUnusable[] = "Failed to call xera soap library";
constexpr char kLibraryFailed[] = "Buffer was XML but failed ROTK conversion: ";
constexpr char kParseFailed[] = "Marshalling the provided profile failed: ";

// Uses the descriptor and attribute name that XERA_ROTKToXeraPolicy marshals with, so that
// RecordsTesting::Write yields an expression of the same shape.
constexpr XeraPayloadRecord kPolicy{TESSREntryType::POLICY, kXeraConfigurationPolicyName,
                                    kXeraConfigurationPolicyDesc, sizeof(XeraConfigurationPolicy),
                                    XeraPayloadForm::kAttributeList};

// Text that XERA_XeraExpressionToROTK renders, or the status it failed with.
std::string Text(const void* expression, uint32_t length) {
  char* text = nullptr;
  const NUK_ReturnStatus status = XERA_XeraExpressionToROTK(expression, length, &text);
  // A failure comes back as "status N" instead of ending the test, so a caller comparing strings
  // shows the code in its mismatch. The pointer must be null then, as nobody frees it.
  if (status != NUK_OK) {
    EXPECT_EQ(text, nullptr);
    return "status " + std::to_string(status);
  }
  // The rendered text belongs to exprDefaultAlloc, so it is copied before it is given back.
  std::string copy = text;
  exprDefaultAlloc.Free(text);
  return copy;
}

// The policy is empty after a failure, so the status has to be checked to tell that from text.
struct Converted {
  NUK_ReturnStatus status;
  std::string policy;  // As text.
};

Converted ToPolicy(std::string_view profile) {
  Aligned buffer(kRoomy);
  // The capacity on the way in, the length written on the way out.
  uint32_t length = kRoomy;
  const NUK_ReturnStatus status =
      XERA_ROTKToXeraPolicy(profile.data(), static_cast<uint32_t>(profile.size()), &length, buffer.data());
  // The buffer is rendered only after success: when a policy does not fit, length holds the size
  // needed, not the bytes written.
  return {status, status == NUK_OK ? Text(buffer.data(), length) : ""};
}

// An expression in a buffer of the function's own.
struct OwnExpression {
  NUK_ReturnStatus status;
  uint32_t length;
  // Already freed when ToExpression returns a success, so tests use the text and length instead;
  // null after a failure.
  void* buffer;
  std::string text;
};

OwnExpression ToExpression(std::string_view profile) {
  // A zero length with a null buffer asks the conversion to allocate, first 8192 bytes and then
  // 65536.
  OwnExpression result{NUK_OK, 0, nullptr, {}};
  result.status = XeraPolicy_ProfileToExpression(profile.data(), static_cast<uint32_t>(profile.size()),
                                                 &result.length, &result.buffer);
  if (result.status == NUK_OK) {
    result.text = Text(result.buffer, result.length);
    exprDefaultAlloc.Free(result.buffer);
  } else {
    // A failed conversion must leave nothing to free, whether the library refused the XML before
    // any allocation or the parser gave up on a buffer of its own.
    EXPECT_EQ(result.buffer, nullptr);
    EXPECT_EQ(result.length, 0U);
  }
  return result;
}

// RTLD_NOLOAD yields a handle only when the library is already in the process, so asking does not
// load it. A handle obtained this way still adds a reference, which dlclose drops; kept, it would
// hold the library in memory past the fixture's unload.
bool LibraryLoaded() {
  void* handle = dlopen(XeraRotkTesting::InstalledPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

// A list of one string, four characters longer than asked: 100 gives 104. The string alone makes
// the expression at least as large as the number given.
std::string LongString(size_t bytes) { return "[\"" + std::string(bytes, 'x') + "\"]"; }

// Each test finds the library as it installs it: what one loaded is closed at its end.
class ProfileConversion : public testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test, so this also runs when a fatal assertion ends
  // the test early.
  ~ProfileConversion() override { XeraPolicy_UnloadRotkLibrary(); }
};

// The expected order is the descriptor's, not the XML's: spaceEfficiency comes first in the first
// profile but after proportionalCapacity in the policy, because the expression is read into a
// record and written out again. The profile's id, generation and name attributes become policy
// attributes of their own.
TEST_F(ProfileConversion, ReadsXmlProfilesThroughTheLibraryIntoNormalisedPolicies) {
  XeraRotkTesting::Install(Library::kReal);
  const struct {
    const char* what;
    std::string profile;
    std::string policy;
  } cases[] = {
      {"rules in descriptor order, after blanks",
       " \t\r\n<storageProfile id=\"p-7\" name=\"Gold\" generation=\"4\">"
       "<rule capability=\"spaceEfficiency\"><string>Thin</string></rule>"
       "<rule capability=\"proportionalCapacity\"><list><u32>0</u32><u32>100</u32></list></rule>"
       "<rule capability=\"hostFailuresToTolerate\"><u32>2</u32></rule>"
       "</storageProfile>",
       R"([["proportionalCapacity", [0, 100]], ["hostFailuresToTolerate", 2], ["rotkProfileId", "p-7"], )"
       R"(["rotkProfileGenerationNumber", i64:4], ["spaceEfficiency", "Thin"], ["rotkProfileName", "Gold"]])"},
      {"capabilities that no policy has are dropped",
       "<storageProfile><rule capability=\"colour\"><string>blue</string></rule>"
       "<rule capability=\"stripeWidth\"><u32>3</u32></rule></storageProfile>",
       R"([["stripeWidth", 3]])"},
      {"lists of UUIDs",
       "<storageProfile><rule capability=\"affinity\"><uuids>"
       "<uuid>00000000-0000-0000-0000-000000000001</uuid><uuid>00000000-0000-0000-0000-000000000002</uuid>"
       "</uuids></rule></storageProfile>",
       R"([["affinity", uuids:00000000-0000-0000-0000-000000000001/00000000-0000-0000-0000-000000000002]])"},
      {"nothing", "<storageProfile/>", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted converted = ToPolicy(c.profile);
    EXPECT_EQ(converted.status, NUK_OK);
    EXPECT_EQ(converted.policy, c.policy);
  }
  // Four profiles make four calls: a conversion asks the library once and does not retry.
  EXPECT_EQ(Platform::Faults::Calls("xerarotk.ROTKToXeraExpressionString"), std::size(cases));
}

// The library is installed although it is not needed, so its absence from the process shows that
// it was left alone rather than not found.
TEST_F(ProfileConversion, ParsesExpressionTextWithoutLoadingTheLibrary) {
  XeraRotkTesting::Install(Library::kReal);
  Testing::LogCapture log;
  // Of two values for one attribute the later stands, here 3 over 2. The leading newline and
  // blanks are skipped before the text is judged to be XML or not.
  const Converted converted =
      ToPolicy("\n  [[\"colour\", \"blue\"], [\"stripeWidth\", 2], [\"stripeWidth\", 3]]");
  EXPECT_EQ(converted.status, NUK_OK);
  EXPECT_EQ(converted.policy, R"([["stripeWidth", 3]])");
  EXPECT_TRUE(log.Contains("colour"));  // The marshaller says what it dropped.
  // Only the first character that is not blank decides, so "<" inside a string leaves this as
  // expression text.
  EXPECT_EQ(ToExpression("(2 1 \"<\")").text, "(2 1 \"<\")");
  EXPECT_FALSE(LibraryLoaded());
  EXPECT_EQ(Platform::Faults::Calls("xerarotk."), 0U);
}

TEST_F(ProfileConversion, FailsWhileTheLibraryIsMissingAndLoadsItOnceItIsThere) {
  Testing::LogCapture log;
  // The counts rise with the attempts, which shows that a failed load is not remembered: every
  // call looks again. That is what lets the conversion after Install succeed in the same process.
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(ToPolicy("\v\f<storageProfile/>").status, NUK_FAILURE);  // XML after any blank.
    EXPECT_EQ(log.Count("dlopen xerartk lib failed: "), attempt);
    EXPECT_EQ(log.Count("dlerror: "), attempt);
    EXPECT_EQ(log.Count(kUnusable), attempt);
    EXPECT_EQ(log.Count("Failed to convert ROTK string to XeraExpr: "), attempt);
  }
  XeraRotkTesting::Install(Library::kReal);
  EXPECT_EQ(ToPolicy("<storageProfile><rule capability=\"stripeWidth\"><u32>2</u32></rule></storageProfile>")
                .policy,
            R"([["stripeWidth", 2]])");
  EXPECT_TRUE(LibraryLoaded());
}

// This library loads but has no conversion function, so the failure comes from the symbol lookup
// and not from dlopen. It too is repeated and logged on each call.
TEST_F(ProfileConversion, FailsWhenTheLibraryLacksItsEntryPoint) {
  XeraRotkTesting::Install(Library::kFilterOnly);
  Testing::LogCapture log;
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(ToExpression("<ok>[]").status, NUK_FAILURE);
    EXPECT_EQ(log.Count("XERA_ROTKToXeraExpressionString Symbol lookup failed: "), attempt);
    EXPECT_EQ(log.Count(kUnusable), attempt);
  }
}

// What the library answers, its quirks included, against what comes of it.
TEST_F(ProfileConversion, TakesTheLibrarysAnswer) {
  XeraRotkTesting::Install(Library::kQuirks);
  const struct {
    const char* what;
    const char* profile;
    NUK_ReturnStatus status;
    const char* expression;
    // Counts ConvertXml's own log line, which is written for any failing status, even when the
    // text handed back is then read successfully.
    size_t libraryFailures;
    // Counts failures after conversion. "<failed>[" scores one in both columns: the library's
    // failure is logged, its text is tried anyway, and the parser's status is the one returned.
    size_t parseFailures;
  } cases[] = {
      {"success with text", "<ok>[[\"stripeWidth\", 2]]", NUK_OK, R"([["stripeWidth", 2]])", 0, 0},
      {"success without text", "<none/>", NUK_FAILURE, "", 1, 0},
      {"failure without text", "<refused/>", NUK_BAD_PARAM, "", 1, 0},
      {"failure with text, which is read", "<failed>[[\"stripeWidth\", 2]]", NUK_OK,
       R"([["stripeWidth", 2]])", 1, 0},
      {"failure with text that does not parse", "<failed>[", NUK_BAD_PARAM, "", 1, 1},
      {"success with text that does not parse", "<ok>(99 1)", NUK_BAD_PARAM, "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case keeps the counts from adding up across the table.
    Testing::LogCapture log;
    const OwnExpression result = ToExpression(c.profile);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.text, c.expression);
    EXPECT_EQ(log.Count(kLibraryFailed), c.libraryFailures);
    EXPECT_EQ(log.Count(kParseFailed), c.parseFailures);
  }
}

TEST_F(ProfileConversion, LogsTheStartOfWhatFailed) {
  XeraRotkTesting::Install(Library::kReal);
  // The tag is 16 characters, so the text has 116 and the log shows the first 64: the tag and 48
  // of the x's. The unclosed element makes the library refuse it.
  const std::string refused = "<storageProfile>" + std::string(100, 'x');
  // Not XML, so it goes straight to the parser. Of its 101 characters the log shows the bracket
  // and 63 of the y's.
  const std::string unparsed = "[" + std::string(100, 'y');
  Testing::LogCapture log;
  EXPECT_EQ(ToPolicy(refused).status, NUK_BAD_PARAM);
  EXPECT_EQ(ToPolicy(unparsed).status, NUK_BAD_PARAM);
  EXPECT_EQ(log.Count(std::string(kLibraryFailed) + NUK_ReturnStatusToString(NUK_BAD_PARAM) +
                      "; start of buf: " + refused.substr(0, 64) + "..."),
            1U);
  EXPECT_EQ(log.Count(std::string(kParseFailed) + NUK_ReturnStatusToString(NUK_BAD_PARAM) +
                      "; start of profile: " + unparsed.substr(0, 64) + "..."),
            1U);
}

// The 20000-byte string overflows the first buffer and fits the second; the 70000-byte one
// overflows both. No library is installed, as expression text needs none.
TEST_F(ProfileConversion, TriesALargerBufferOnlyForWantOfRoom) {
  const OwnExpression second = ToExpression(LongString(20000));
  EXPECT_EQ(second.status, NUK_OK);
  EXPECT_GT(second.length, 8192U);
  EXPECT_EQ(second.text, LongString(20000));

  Testing::LogCapture log;
  EXPECT_EQ(ToExpression(LongString(70000)).status, NUK_BUF_TOO_SMALL);
  // Two buffers were tried but one line is logged, because the log call comes after the loop over
  // sizes has ended.
  EXPECT_EQ(log.Count(kParseFailed), 1U);

  // The caller's buffer is the only one tried.
  Aligned buffer(64);
  void* address = buffer.data();
  const std::string text = LongString(100);
  // A length other than zero hands over the caller's buffer. The 100-byte string cannot fit in 64,
  // and the function must neither allocate a larger one nor move the address.
  uint32_t length = 64;
  EXPECT_EQ(
      XeraPolicy_ProfileToExpression(text.c_str(), static_cast<uint32_t>(text.size()), &length, &address),
      NUK_BUF_TOO_SMALL);
  EXPECT_EQ(address, buffer.data());
  // Set again because the failed call may have changed it, and a zero here would ask for an
  // allocated buffer instead.
  length = 64;
  ASSERT_EQ(XeraPolicy_ProfileToExpression("[1]", 3, &length, &address), NUK_OK);
  EXPECT_EQ(Text(address, length), "[1]");
}

TEST_F(ProfileConversion, RefusesBadArgumentsSilently) {
  Testing::LogCapture log;
  uint32_t length = 0;
  void* buffer = nullptr;
  EXPECT_EQ(XeraPolicy_ProfileToExpression(nullptr, 0, &length, &buffer), NUK_BAD_PARAM);
  EXPECT_EQ(XeraPolicy_ProfileToExpression("[]", 2, nullptr, &buffer), NUK_BAD_PARAM);
  EXPECT_EQ(XeraPolicy_ProfileToExpression("[]", 2, &length, nullptr), NUK_BAD_PARAM);
  // A capacity without a buffer is refused, while a length of 0 with the same null buffer would be
  // a valid request to allocate.
  length = 8;
  EXPECT_EQ(XeraPolicy_ProfileToExpression("[]", 2, &length, &buffer), NUK_BAD_PARAM);

  Aligned room(kRoomy);
  length = kRoomy;
  EXPECT_EQ(XERA_ROTKToXeraPolicy(nullptr, 0, &length, room.data()), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_ROTKToXeraPolicy("[]", 2, nullptr, room.data()), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_ROTKToXeraPolicy("[]", 2, &length, nullptr), NUK_BAD_PARAM);

  // A marker that is never read through: it shows that a refused call overwrites the caller's
  // pointer with null.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(XERA_XeraExpressionToROTK(room.data(), 0, &text), NUK_BAD_PARAM);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(XERA_XeraExpressionToROTK(nullptr, 8, &text), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_XeraExpressionToROTK(room.data(), 8, nullptr), NUK_BAD_PARAM);
  // The argument checks return before any conversion starts, so neither the inner function nor its
  // caller logs.
  EXPECT_TRUE(log.Lines().empty());
}

// One capture spans three failures at three stages: writing the policy, reading it into the
// record, and parsing the text. Each stage has its own warning, so a count of 1 for each shows
// that no profile failed at two of them.
TEST_F(ProfileConversion, PolicyFailuresAreTheMarshallers) {
  Testing::LogCapture log;
  Aligned small(16);
  uint32_t length = 16;
  const std::string profile = R"([["stripeWidth", 2], ["hostFailuresToTolerate", 1]])";
  EXPECT_EQ(
      XERA_ROTKToXeraPolicy(profile.c_str(), static_cast<uint32_t>(profile.size()), &length, small.data()),
      NUK_BUF_TOO_SMALL);
  EXPECT_GT(length, 16U);  // What it needs.
  EXPECT_EQ(log.Count("XERA_ROTKToXeraPolicy: Marshal policy failed: "), 1U);

  // Well-formed as an expression, so it parses; the text value is refused only when the record
  // wants a number.
  EXPECT_EQ(ToPolicy(R"([["stripeWidth", "two"]])").status, NUK_BAD_PARAM);
  EXPECT_EQ(log.Count("XERA_ROTKToXeraPolicy: Unmarshal policy failed: "), 1U);
  EXPECT_EQ(ToPolicy("[").status, NUK_BAD_PARAM);
  EXPECT_EQ(log.Count("XERA_ROTKToXeraPolicy: Failed to convert ROTK string to XeraExpr: "), 1U);
}

// Starts from a filled record instead of a literal, so that the round trip covers many attribute
// types, and compares the final expression byte for byte with the first.
TEST_F(ProfileConversion, ExpressionTextReadsBackToTheSameExpression) {
  RecordsTesting::Filler filler(Testing::Seed());
  XeraConfigurationPolicy policy{};
  filler.Fill(kPolicy.desc, &policy);
  std::string configuration(5000, 'c');  // Longer than a chunk of text, so that the text grows.
  // The filler's own text is released before the pointer is replaced. The new one must come from
  // the same allocator, because XeraHealthPolicy_Dealloc later frees it with the rest of the
  // record.
  exprDefaultAlloc.Free(policy.testConfiguration);
  policy.testConfiguration = static_cast<char*>(exprDefaultAlloc.Allocate(configuration.size() + 1));
  std::memcpy(policy.testConfiguration, configuration.c_str(), configuration.size() + 1);
  Aligned expression;
  ASSERT_EQ(RecordsTesting::Write(kPolicy, &policy, &expression), NUK_OK);
  XeraHealthPolicy_Dealloc(&policy);

  char* text = nullptr;
  ASSERT_EQ(XERA_XeraExpressionToROTK(expression.data(), static_cast<uint32_t>(expression.size()), &text),
            NUK_OK);
  EXPECT_GT(std::strlen(text), 5000U);
  uint32_t length = 0;
  void* buffer = nullptr;
  ASSERT_EQ(XeraPolicy_ProfileToExpression(text, static_cast<uint32_t>(std::strlen(text)), &length, &buffer),
            NUK_OK);
  // Fatal on purpose: with unequal lengths the comparison below could read past the shorter
  // buffer.
  ASSERT_EQ(length, expression.size());
  EXPECT_EQ(std::memcmp(buffer, expression.data(), length), 0);
  exprDefaultAlloc.Free(buffer);
  exprDefaultAlloc.Free(text);

  // Spoils a copy, in which a wrong first byte alone must make rendering fail with a status and no
  // text.
  Aligned malformed(expression.data(), expression.size());
  static_cast<uint8_t*>(malformed.data())[0] = 0xff;
  EXPECT_EQ(Text(malformed.data(), static_cast<uint32_t>(malformed.size())),
            "status " + std::to_string(NUK_BAD_PARAM));
}

// The first callers share one set-up of the library.
TEST_F(ProfileConversion, ConvertsOnManyThreadsFromTheFirstCall) {
  XeraRotkTesting::Install(Library::kReal);
  const std::string profile =
      "<storageProfile><rule capability=\"stripeWidth\"><u32>4</u32></rule></storageProfile>";
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates under them.
  std::vector<Converted> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run; the profile is
    // shared and only read.
    threads.emplace_back([&, i] { results[i] = ToPolicy(profile); });
  }
  // All threads are joined before the results are read and before the fixture unloads the library
  // they call into.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Converted& result : results) {
    EXPECT_EQ(result.status, NUK_OK);
    EXPECT_EQ(result.policy, R"([["stripeWidth", 4]])");
  }
}

}  // namespace
