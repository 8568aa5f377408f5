#include "pendra/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/faults.h"
#include "pendra/mem_pool.h"

namespace {

TEST(Str, FormattingIsBoundedAndSaysWhenItCut) {
  struct Case {
    size_t size;
    int result;
    const char* text;
  };
  // "praxDB: 42" has 10 characters.
  const Case cases[] = {
      {64, 10, "praxDB: 42"}, {11, 10, "praxDB: 42"},  // just fits with its NUL
      {10, -1, "praxDB: 4"},  {2, -1, "p"},           {1, -1, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Str_Snprintf(buffer, c.size, "praxDB: %d", 42), c.result) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Str_Sprintf(buffer, c.size, "%s: %d", "praxDB", 42), c.result) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
  }
  EXPECT_EQ(Str_Snprintf(nullptr, 0, "x"), -1);
  EXPECT_EQ(Str_Snprintf(nullptr, 0, "%s", ""), -1) << "no room even for the NUL";
}

TEST(Str, CopyAndAppendAreBounded) {
  char buffer[8];
  EXPECT_EQ(Str_Strcpy(buffer, "XERA", sizeof buffer), 4);
  EXPECT_EQ(Str_Strcat(buffer, ": ", sizeof buffer), 6);
  EXPECT_EQ(Str_Strcat(buffer, "x", sizeof buffer), 7);
  EXPECT_STREQ(buffer, "XERA: x");
  EXPECT_EQ(Str_Strcat(buffer, "y", sizeof buffer), -1);
  EXPECT_STREQ(buffer, "XERA: x");
  EXPECT_EQ(Str_Strcpy(buffer, "a text too long", sizeof buffer), -1);
  EXPECT_STREQ(buffer, "a text ");
  EXPECT_EQ(Str_Strcpy(buffer, "", sizeof buffer), 0);

  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(Str_Strcat(unterminated, "e", sizeof unterminated), -1);
  EXPECT_EQ(std::string(unterminated, 4), "abcd") << "no room: nothing is written";
  EXPECT_EQ(Str_Strlen(unterminated, sizeof unterminated), 4u);
  EXPECT_EQ(Str_Strlen("abc", 10), 3u);
}

TEST(Str, AsprintfAllocatesOrGivesNull) {
  size_t length = 0;
  const StdHeapPtr<char> text(Str_Asprintf(&length, "%s: %u", "Failed to dump", 7u));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "Failed to dump: 7");
  EXPECT_EQ(length, 17u);
  const StdHeapPtr<char> unmeasured(Str_Asprintf(nullptr, "%d", 1));
  EXPECT_STREQ(unmeasured.get(), "1");

  Platform::Faults::Fail("pendra.Str_Asprintf");
  length = 99;
  EXPECT_EQ(Str_Asprintf(&length, "x"), nullptr);
  EXPECT_EQ(length, 99u);
}

}  // namespace
