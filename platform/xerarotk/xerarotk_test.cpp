/*
 * Runs profile documents through both entry points of the installed conversion library and
 * compares the text, or the refusal, that comes back. The fixture installs and loads the library
 * afresh for each test and finds the entry points by name; small builders put the documents
 * together, and Call turns an answer into a Result and frees the library's buffer. Expression text
 * that should be valid is also read back by the expression converter. The last test sets a fault
 * point by name and counts the passes through such points, so it depends on which calls get beyond
 * the argument check.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/faults.h"
#include "exprconv/exprconv.h"
#include "xerarotk/xerarotk.h"
#include "xerarotk_testing/install.h"

namespace {

// In lower case, as the converter writes UUIDs. One case below feeds the same UUID in upper case
// and expects this spelling.
constexpr char kUuidA[] = "52e0c5b4-3d11-4f6a-9a3e-0c2c9d7f1e01";
constexpr char kUuidB[] = "00000002-0000-0000-0000-000000000000";

// hasText tells a null output from an empty text, which text alone could not.
struct Result {
  NUK_ReturnStatus status;
  std::string text;
  bool hasText;
};

// The library as its users have it: installed under the root, loaded by path, looked up by name.
class XeraRotkTest : public testing::Test {
 protected:
  // Installing comes before dlopen, which loads from the installed path. A failed assertion here
  // skips the test's body, but TearDown still runs.
  void SetUp() override {
    XeraRotkTesting::Install(XeraRotkTesting::Library::kReal);
    handle_ = dlopen(XeraRotkTesting::InstalledPath().c_str(), kXeraRotkLoadFlags);
    ASSERT_NE(handle_, nullptr) << dlerror();
    expression_ = reinterpret_cast<XeraRotkConvertFn>(dlsym(handle_, kXeraRotkExpressionEntry));
    filter_ = reinterpret_cast<XeraRotkConvertFn>(dlsym(handle_, kXeraRotkFilterEntry));
    ASSERT_NE(expression_, nullptr);
    ASSERT_NE(filter_, nullptr);
  }

  void TearDown() override {
    // The handle is null when dlopen failed in SetUp.
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }

  static Result Call(XeraRotkConvertFn convert, std::string_view profile) {
    // Starts as a junk pointer, so that a conversion which fails without clearing the output
    // cannot pass for one that handed out nothing.
    char* output = reinterpret_cast<char*>(1);
    uint32_t length = 0;
    const NUK_ReturnStatus status =
        convert(profile.data(), static_cast<uint32_t>(profile.size()), &output, &length);
    Result result{status, {}, output != nullptr};
    if (output != nullptr) {
      result.text = output;
      // The text was copied up to its first NUL, so equal lengths show both that the reported
      // length is right and that no NUL lies inside the text.
      EXPECT_EQ(length, result.text.size());
      // The library allocates its output with malloc and leaves it to the caller to free.
      std::free(output);
    }
    return result;
  }

  Result Expression(std::string_view profile) const { return Call(expression_, profile); }
  Result Filter(std::string_view profile) const { return Call(filter_, profile); }

  void* handle_ = nullptr;
  XeraRotkConvertFn expression_ = nullptr;
  XeraRotkConvertFn filter_ = nullptr;
};

// Both arguments go in as they are, so a caller writes markup characters as entities where they
// should count as text.
std::string Rule(std::string_view capability, std::string_view value) {
  return "<rule capability=\"" + std::string(capability) + "\">" + std::string(value) + "</rule>";
}

// The attributes follow the element's name directly, so they must begin with a blank, as in "
// name=\"a\"".
std::string Profile(std::string_view rules, std::string_view attributes = "") {
  return "<storageProfile" + std::string(attributes) + ">" + std::string(rules) + "</storageProfile>";
}

// The expression converter reads the text back.
void ExpectParses(const std::string& text) {
  // 64-bit elements keep the buffer aligned to eight bytes where that type is so aligned. 8192 of
  // them give 65536 bytes, and the length passed in is that room in bytes, not in elements.
  std::vector<uint64_t> buffer(8192);
  uint32_t length = static_cast<uint32_t>(buffer.size() * sizeof buffer[0]);
  EXPECT_EQ(XeraExprConv_TextToBin(text.c_str(), static_cast<uint32_t>(text.size()), buffer.data(), &length),
            NUK_OK)
      << text;
}

// Each profile goes through both entry points. The filter differs from the expression in more than
// syntax: it leaves out the profile's names, and it is "true" where there are no rules.
TEST_F(XeraRotkTest, ConvertsEachKindOfValue) {
  struct Case {
    const char* what;
    std::string profile;
    std::string expression;
    std::string filter;
  };
  const std::string uuids =
      std::string("<uuids><uuid>") + kUuidA + "</uuid><uuid>" + kUuidB + "</uuid></uuids>";
  // The inputs also cover what reading changes: " -3 " loses its blanks, &amp; becomes &, while
  // the blank and the line break inside <string> stay, the latter written as \x0a. The numbers
  // stand at the ends of their ranges, such as 4294967295 for u32.
  const Case cases[] = {
      {"nothing", Profile(""), "[]", "true"},
      {"the profile's names",
       Profile(Rule("stripeWidth", "<u32>2</u32>"), " id=\"p-1\" name=\"Gold &amp; co\" generation=\" -3 \""),
       R"([["rotkProfileId", "p-1"], ["rotkProfileName", "Gold & co"], ["rotkProfileGenerationNumber", i64:-3], )"
       R"(["stripeWidth", 2]])",
       R"("stripeWidth" == 2)"},
      {"numbers at their bounds",
       Profile(Rule("a", "<u32>4294967295</u32>") + Rule("b", "<i32>-2147483648</i32>") +
               Rule("c", "<u64>\n 18446744073709551615\t</u64>") +
               Rule("d", "<i64>-9223372036854775808</i64>")),
       R"([["a", 4294967295], ["b", i32:-2147483648], ["c", u64:18446744073709551615], )"
       R"(["d", i64:-9223372036854775808]])",
       R"("a" == 4294967295 && "b" == i32:-2147483648 && "c" == u64:18446744073709551615 && )"
       R"("d" == i64:-9223372036854775808)"},
      {"texts, escaped as the expression text form has them",
       Profile(Rule("s", "<string> q\"\\&lt;\xc3\xa9\n</string>") + Rule("empty", "<string/>")),
       R"([["s", " q\"\\<\xc3\xa9\x0a"], ["empty", ""]])",
       R"("s" == " q\"\\<\xc3\xa9\x0a" && "empty" == "")"},
      {"UUIDs",
       Profile(Rule("one", std::string("<uuid>") + "52E0C5B4-3D11-4F6A-9A3E-0C2C9D7F1E01" + "</uuid>") +
               Rule("two", uuids) + Rule("none", "<uuids/>")),
       std::string(R"([["one", uuid:)") + kUuidA + R"(], ["two", uuids:)" + kUuidA + "/" + kUuidB +
           R"(], ["none", uuids:]])",
       std::string(R"("one" == uuid:)") + kUuidA + R"( && "two" == uuids:)" + kUuidA + "/" + kUuidB +
           R"( && "none" == uuids:)"},
      {"lists",
       Profile(Rule("range", "<list><u32>0</u32> <u32>100</u32></list>") +
               Rule("nested", "<list><list/><list><string>x</string></list></list>")),
       R"([["range", [0, 100]], ["nested", [[], ["x"]]]])",
       R"("range" == [0, 100] && "nested" == [[], ["x"]])"},
  };
  for (const Case& c : cases) {
    // Names the case in the message of any failure below.
    SCOPED_TRACE(c.what);
    const Result expression = Expression(c.profile);
    // A failed status ends the whole test, so the remaining cases do not run; a wrong text is
    // reported and the loop goes on.
    ASSERT_EQ(expression.status, NUK_OK);
    EXPECT_EQ(expression.text, c.expression);
    // The converter reads expression text, not filters, so the filter is compared as text alone.
    ExpectParses(expression.text);
    const Result filter = Filter(c.profile);
    ASSERT_EQ(filter.status, NUK_OK);
    EXPECT_EQ(filter.text, c.filter);
  }
}

TEST_F(XeraRotkTest, RefusesWhatIsNoProfile) {
  // Many cases miss the form by a single step: 4294967296 is one above the largest u32,
  // -2147483649 one below the smallest i32, and the bad UUID lacks its last digit. The capability
  // given twice repeats even the value, so equal values do not excuse a duplicate.
  const struct {
    const char* what;
    std::string profile;
  } cases[] = {
      {"empty", ""},
      {"expression text", "[[\"stripeWidth\", 2]]"},
      {"cut short", "<storageProfile><rule capability=\"a\"><u32>1</u32>"},
      {"not well-formed", "<storageProfile></storageprofile>"},
      {"a DOCTYPE", "<!DOCTYPE storageProfile []><storageProfile/>"},
      {"another document", "<profile/>"},
      {"an unknown attribute", "<storageProfile owner=\"x\"/>"},
      {"a bad generation", Profile("", " generation=\"1.5\"")},
      {"something beside the rules", Profile("<comment/>")},
      {"text beside the rules", Profile("words" + Rule("a", "<u32>1</u32>"))},
      {"a rule without capability", Profile("<rule><u32>1</u32></rule>")},
      {"a rule with an empty capability", Profile(Rule("", "<u32>1</u32>"))},
      {"a rule with another attribute", Profile("<rule capability=\"a\" x=\"1\"><u32>1</u32></rule>")},
      {"a rule without value", Profile(Rule("a", ""))},
      {"a rule with two values", Profile(Rule("a", "<u32>1</u32><u32>2</u32>"))},
      {"text beside a value", Profile(Rule("a", "<u32>1</u32>x"))},
      {"a capability twice", Profile(Rule("a", "<u32>1</u32>") + Rule("a", "<u32>1</u32>"))},
      {"a name given twice", Profile(Rule("rotkProfileName", "<string>b</string>"), " name=\"a\"")},
      {"an unknown value", Profile(Rule("a", "<bool>true</bool>"))},
      {"a value with an attribute", Profile(Rule("a", "<u32 unit=\"MB\">1</u32>"))},
      {"an empty number", Profile(Rule("a", "<u32></u32>"))},
      {"a number too big", Profile(Rule("a", "<u32>4294967296</u32>"))},
      {"a signed number too small", Profile(Rule("a", "<i32>-2147483649</i32>"))},
      {"a negative unsigned number", Profile(Rule("a", "<u64>-1</u64>"))},
      {"a plus sign", Profile(Rule("a", "<i64>+1</i64>"))},
      {"hexadecimal", Profile(Rule("a", "<u32>0x10</u32>"))},
      {"a blank inside a number", Profile(Rule("a", "<u32>1 0</u32>"))},
      {"an element inside a number", Profile(Rule("a", "<u32><u32>1</u32></u32>"))},
      {"a bad UUID", Profile(Rule("a", "<uuid>52e0c5b4-3d11-4f6a-9a3e-0c2c9d7f1e0</uuid>"))},
      {"UUIDs holding another value", Profile(Rule("a", "<uuids><u32>1</u32></uuids>"))},
      {"text in a list", Profile(Rule("a", "<list>1</list>"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both entry points read the profile in the same way and must refuse the same documents, with
    // NUK_BAD_PARAM and a null output.
    for (const XeraRotkConvertFn convert : {expression_, filter_}) {
      const Result result = Call(convert, c.profile);
      EXPECT_EQ(result.status, NUK_BAD_PARAM);
      EXPECT_FALSE(result.hasText);
    }
  }
}

// Lists may nest as deep as the expression that holds them can.
TEST_F(XeraRotkTest, NestsListsAsDeepAsAnExpressionMay) {
  // Opens all the lists before closing any, so each holds the next: nested(2) gives
  // <list><list></list></list> inside the rule.
  auto nested = [](int depth) {
    std::string lists;
    for (int i = 0; i < depth; ++i) {
      lists += "<list>";
    }
    for (int i = 0; i < depth; ++i) {
      lists += "</list>";
    }
    return Profile(Rule("a", lists));
  };
  // 38 lists plus the attribute list and the rule's pair make 40 levels, the most an expression
  // may have. Reading the text back shows that the converter agrees with the reader's limit.
  const Result deepest = Expression(nested(38));
  ASSERT_EQ(deepest.status, NUK_OK);
  ExpectParses(deepest.text);
  // One more list would make 41 levels, and the reader refuses it.
  EXPECT_EQ(Expression(nested(39)).status, NUK_BAD_PARAM);
}

TEST_F(XeraRotkTest, ReadsOnlyTheGivenLength) {
  const std::string profile = Profile(Rule("a", "<u32>1</u32>"));
  // The added element would make the document malformed if it were read, as XML allows a single
  // root.
  const std::string longer = profile + "<trailing/>";
  char* output = nullptr;
  uint32_t length = 0;
  // Passes the length of the shorter text, so the conversion must stop right after
  // </storageProfile>.
  ASSERT_EQ(expression_(longer.c_str(), static_cast<uint32_t>(profile.size()), &output, &length), NUK_OK);
  EXPECT_STREQ(output, R"([["a", 1]])");
  std::free(output);
  // One byte less cuts off the final ">", leaving the closing tag incomplete although the byte is
  // there in memory.
  EXPECT_EQ(expression_(longer.c_str(), static_cast<uint32_t>(profile.size() - 1), &output, &length),
            NUK_BAD_PARAM);
  // The pointer still held the freed buffer before the call, so null here shows that the library
  // cleared it.
  EXPECT_EQ(output, nullptr);
  // A NUL within the given length is part of the document, not its end, and XML allows no such
  // character.
  const std::string withNul = profile + std::string(1, '\0');
  EXPECT_EQ(expression_(withNul.data(), static_cast<uint32_t>(withNul.size()), &output, &length),
            NUK_BAD_PARAM);
}

TEST_F(XeraRotkTest, RefusesMissingArgumentsAndFailsAtItsFaultPoints) {
  const std::string profile = Profile("");
  char* output = nullptr;
  uint32_t length = 0;
  for (const XeraRotkConvertFn convert : {expression_, filter_}) {
    EXPECT_EQ(convert(nullptr, 0, &output, &length), NUK_BAD_PARAM);
    EXPECT_EQ(output, nullptr);
    // A length of 1 would cut the document short, but the missing argument is refused before
    // anything is read.
    EXPECT_EQ(convert(profile.c_str(), 1, nullptr, &length), NUK_BAD_PARAM);
    EXPECT_EQ(convert(profile.c_str(), 1, &output, nullptr), NUK_BAD_PARAM);
    // The output is cleared even when the length argument is the one missing.
    EXPECT_EQ(output, nullptr);
  }
  // The fault is set at the filter's point alone. The expression has a point of its own and still
  // converts, while the filter fails with exactly the code given here.
  Platform::Faults::Fail("xerarotk.ROTKToXeraPolicyFilter", 1, NUK_NO_MEMORY);
  EXPECT_EQ(Expression(profile).status, NUK_OK);
  const Result failed = Filter(profile);
  EXPECT_EQ(failed.status, NUK_NO_MEMORY);
  EXPECT_FALSE(failed.hasText);
  // The calls with missing arguments return before they reach a fault point, so just the last
  // Expression and Filter calls count.
  EXPECT_EQ(Platform::Faults::Calls("xerarotk."), 2U);
}

}  // namespace
