// The management API's version table, as the runtime holds it once the library is loaded.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "quelo/types.h"
#include "xera/root_types.h"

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

// What each callback created, in creation order (the order in which the runtime lists its types).
std::map<std::string, std::vector<const Quelo::Type*>> CreatedByNamespace() {
  std::map<std::string, std::vector<const Quelo::Type*>> created;
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    if (IsOurs(type)) {
      created[NamespaceOf(type->GetName())].push_back(type);
    }
  }
  return created;
}

bool ByName(const Quelo::Type* a, const Quelo::Type* b) { return std::string(a->GetName()) < b->GetName(); }

// Data types and faults by name, except that one whose base the same callback creates, and which sorts
// before that base, waits until the others are made; then enumerations by name; then managed types by
// name. The storage host namespace keeps the order of its own table, and the two enumerations nested in
// kiv.cluster.XeraPerfMetricId come summary type first.
TEST(XeraTypes, EachCallbackCreatesInTheRegistrationOrder) {
  for (const auto& [ns, created] : CreatedByNamespace()) {
    if (ns == "kiv.xera.host") {
      continue;
    }
    SCOPED_TRACE(ns);
    std::vector<const Quelo::Type*> first, held, enums, managed;
    for (const Quelo::Type* type : created) {
      const auto* data = dynamic_cast<const Quelo::DataType*>(type);
      if (data != nullptr) {
        const Quelo::DataType* base = data->GetBase();
        const bool heldBack =
            base != nullptr && IsOurs(base) && NamespaceOf(base->GetName()) == ns && ByName(type, base);
        (heldBack ? held : first).push_back(type);
      } else {
        (type->GetKind() == Quelo::kKindEnum ? enums : managed).push_back(type);
      }
    }
    for (auto* group : {&first, &held, &enums, &managed}) {
      std::sort(group->begin(), group->end(), ByName);
    }
    std::vector<const Quelo::Type*> expected = first;
    for (auto* group : {&held, &enums, &managed}) {
      expected.insert(expected.end(), group->begin(), group->end());
    }
    if (ns == "kiv.cluster") {
      const auto stats = std::find_if(expected.begin(), expected.end(), [](const Quelo::Type* type) {
        return std::string(type->GetName()) == "kiv.cluster.XeraPerfMetricId.XeraPerfStatsType";
      });
      ASSERT_NE(stats, expected.end());
      ASSERT_STREQ((*(stats + 1))->GetName(), "kiv.cluster.XeraPerfMetricId.XeraPerfSummaryType");
      std::iter_swap(stats, stats + 1);
    }
    EXPECT_EQ(created, expected);
  }

  // The callbacks run in the order in which the library constructs their loaders.
  std::vector<std::string> callbacks;
  for (const Quelo::Type* type : Quelo::GetAllTypes()) {
    if (IsOurs(type) && (callbacks.empty() || callbacks.back() != NamespaceOf(type->GetName()))) {
      callbacks.push_back(NamespaceOf(type->GetName()));
    }
  }
  EXPECT_EQ(callbacks, (std::vector<std::string>{"kiv.fault", "kiv.xera.upgradesystem", "kiv.xera.host",
                                                 "kiv.xera", "kiv.cluster", "kiv.host", "kiv"}));

  // The root callback's array: first and last, and the slot that a class's accessor reads.
  const std::vector<const Quelo::Type*> root = CreatedByNamespace()["kiv"];
  ASSERT_EQ(root.size(), 19u);
  EXPECT_STREQ(root.front()->GetName(), "kiv.XeraComparator");
  EXPECT_STREQ(root.back()->GetName(), "kiv.XeraZorvPrecheckerSystem");
  EXPECT_EQ(Quelo::GetDoType<Kiv::XeraPropertyConstraint>(), root[11]);
  EXPECT_EQ(Quelo::GetMoType<Kiv::XeraZorvPrecheckerSystem>(), root[18]);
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
