#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/support.h"

namespace {

TEST(Uuid, ParsesOnlyTheHyphenatedForm) {
  const auto parsed = XeraUuid::Parse("00000002-0000-0000-0000-00000000ABcd");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bytes[3], 2);
  EXPECT_EQ(parsed->bytes[14], 0xab);
  EXPECT_EQ(parsed->bytes[15], 0xcd);
  EXPECT_EQ(parsed->ToString(), "00000002-0000-0000-0000-00000000abcd");

  for (const char* text : {
           "",
           "00000002-0000-0000-0000-00000000abc",    // short
           "00000002-0000-0000-0000-00000000abcde",  // long
           "000000020-000-0000-0000-00000000abcd",   // hyphen out of place
           "00000002 0000-0000-0000-00000000abcd",   // blank for a hyphen
           "00000002-0000-0000-0000-00000000abcg",   // not hex
           "00000002-0000-0000-0000-+0000000abcd",   // a sign
           "0000000200000000000000000000abcd0000",   // no hyphens
       }) {
    EXPECT_FALSE(XeraUuid::Parse(text)) << text;
  }
}

TEST(Uuid, FormatsReadBackAndOrderBytewise) {
  std::set<XeraUuid> seen;
  for (int i = 0; i < 100; ++i) {
    const XeraUuid uuid = XeraUuid::Random();
    EXPECT_EQ(XeraUuid::Parse(uuid.ToString()), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);

  EXPECT_TRUE(XeraUuid{}.IsNull());
  EXPECT_FALSE(Testing::Uuid(1).IsNull());
  EXPECT_LT(Testing::Uuid(1), Testing::Uuid(2));
  EXPECT_LT(Testing::Uuid(0xff), Testing::Uuid(0x100));
  static_assert(alignof(XeraUuid) == 8);
}

}  // namespace
