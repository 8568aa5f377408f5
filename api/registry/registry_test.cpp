// The management API's version table, as the runtime holds it once the library is loaded.

#include <gtest/gtest.h>

#include <string>

#include "quelo/types.h"

namespace {

const Quelo::Version* Xera(int number) {
  return Quelo::FindVersionByIxdalName("xera.version.version" + std::to_string(number));
}

TEST(XeraVersions, EightVersionsWithTheirIncludes) {
  size_t includes = 0;
  for (int number = 3; number <= 10; ++number) {
    const Quelo::Version* version = Xera(number);
    ASSERT_NE(version, nullptr) << number;
    EXPECT_STREQ(version->GetNamespace(), "xera");
    EXPECT_STREQ(version->GetWireNamespace(), "xera");
    EXPECT_NE(std::string(version->GetLabel()), "");
    includes += version->GetIncludes().size();
    if (number > 3) {
      EXPECT_EQ(version->GetIncludes().back(), Xera(number - 1)) << "the predecessor comes last";
    }
  }
  EXPECT_EQ(includes, 39u);
  EXPECT_EQ(Xera(2), nullptr);
  EXPECT_EQ(Xera(11), nullptr);

  // version3 includes no earlier version of its own namespace; the base versions step up at 7 and 9.
  for (const Quelo::Version* included : Xera(3)->GetIncludes()) {
    EXPECT_STRNE(included->GetNamespace(), "xera");
  }
  const auto kiv = [](int number) {
    return Quelo::FindVersionByIxdalName("kiv.version.version" + std::to_string(number));
  };
  EXPECT_TRUE(Xera(6)->Includes(kiv(11)));
  EXPECT_FALSE(Xera(6)->Includes(kiv(12)));
  EXPECT_TRUE(Xera(7)->Includes(kiv(12)));
  EXPECT_TRUE(Xera(10)->Includes(kiv(13)));
  EXPECT_TRUE(Xera(10)->Includes(Xera(3)));
  EXPECT_TRUE(Xera(10)->Includes(Quelo::FindVersionByIxdalName("ixdal.reflect.version.version2")));
}

}  // namespace
