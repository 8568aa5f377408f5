// The management API's version table, as the runtime holds it once the library is loaded.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "quelo/types.h"

namespace {

// The namespace of a type: its name up to the first segment that names a type.
std::string NamespaceOf(const std::string& name) {
  std::string ns;
  size_t start = 0;
  while (start < name.size() && !std::isupper(static_cast<unsigned char>(name[start]))) {
    const size_t point = name.find('.', start);
    ns += (ns.empty() ? "" : ".") + name.substr(start, point - start);
    start = point + 1;
  }
  return ns;
}

bool IsOurs(const Quelo::Type* type) {
  Dl_info where;
  return dladdr(&type->GetInfo(), &where) != 0 &&
         std::string(where.dli_fname).ends_with("libxeramgmt-types.so");
}

// The seven callbacks register exactly the API's types, with their methods and the one property.
TEST(XeraTypes, EachWrittenNamespaceRegistersTheApisTypes) {
  const std::map<std::string, int> expected = {{"kiv", 19},           {"kiv.host", 69},
                                               {"kiv.cluster", 171},  {"kiv.xera", 68},
                                               {"kiv.xera.host", 23}, {"kiv.xera.upgradesystem", 9},
                                               {"kiv.fault", 1}};
  std::map<std::string, int> counted;
  int methods = 0;
  int properties = 0;
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    if (!IsOurs(type)) {
      continue;
    }
    ++counted[NamespaceOf(type->GetName())];
    if (const auto* managed = dynamic_cast<const Quelo::ManagedType*>(type)) {
      for (const auto& method : managed->GetMethods()) {
        ++(method->IsProperty() ? properties : methods);
      }
    }
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(methods, 343);
  EXPECT_EQ(properties, 1);
}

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
