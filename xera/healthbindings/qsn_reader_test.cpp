#include "qsn_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/support.h"

namespace Xera::HealthBindings {
namespace {

constexpr QsnType kU32 = {QsnTypeKind::kInteger, 4, "%u", nullptr, nullptr, 0, false};
constexpr QsnType kChar = {QsnTypeKind::kInteger, 1, "%s", nullptr, nullptr, 0, false};
constexpr QsnType kText = {QsnTypeKind::kArray, 8, nullptr, &kChar, nullptr, 0, false};
constexpr QsnField kInnerFields[] = {{"uuid", &kText, 0}, {"state", &kU32, 8}};
constexpr QsnType kInner = {QsnTypeKind::kStructure, 12, nullptr, nullptr, kInnerFields, 2, false};
// A nested structure comes before a later field of the same name, and is searched first.
constexpr QsnField kOuterFields[] = {{"when", &kU32, 0}, {"inner", &kInner, 8}, {"state", &kU32, 20}};
constexpr QsnType kOuter = {QsnTypeKind::kStructure, 24, nullptr, nullptr, kOuterFields, 3, false};

TEST(FindQsnFieldOffset, SearchesNestedStructuresDepthFirstAndAddsTheirOffsets) {
  const struct {
    const char* name;
    size_t offset;
    const QsnType* type;
  } cases[] = {{"when", 0, &kU32}, {"inner", 8, &kInner}, {"uuid", 8, &kText}, {"state", 16, &kU32}};
  for (const auto& c : cases) {
    const QsnType* type = nullptr;
    size_t offset = 99;
    ASSERT_EQ(FindQsnFieldOffset(kOuter, c.name, &type, &offset), NUK_OK) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  const QsnType* type = nullptr;
  size_t offset = 0;
  EXPECT_EQ(FindQsnFieldOffset(kOuter, "nosuch", &type, &offset), NUK_NOT_FOUND);
  EXPECT_EQ(FindQsnFieldOffset(kU32, "state", &type, &offset), NUK_NOT_FOUND) << "no structure";
  EXPECT_EQ(FindQsnFieldOffset(kText, "state", &type, &offset), NUK_NOT_FOUND) << "no structure";
}

TEST(QsnRecord, ReadsARecordByPathAndItsFieldsByName) {
  Testing::WriteFile("/var/run/drumel/qsn/nukModules/kril/disks/d1/recoveredComponents/c1/info",
                     "component.uuid " + std::string(70, 'u') + "\ncomponent.state 10\n");
  QsnParams params;
  ASSERT_EQ(params.AddQsnParam("kril"), NUK_OK);
  ASSERT_EQ(params.AddQsnParam("d1"), NUK_OK);
  ASSERT_EQ(params.AddQsnParam("c1"), NUK_OK);
  QsnRecord record;
  ASSERT_EQ(record.Read("/nukModules/kril/disks/d1/recoveredComponents/c1/info", params), NUK_OK);
  uint32_t state = 0;
  ASSERT_EQ(record.ReadUnsigned32("state", &state), NUK_OK);
  EXPECT_EQ(state, 10U);
  std::string uuid;
  ASSERT_EQ(record.ReadText("uuid", 63, &uuid), NUK_OK);
  EXPECT_EQ(uuid, std::string(63, 'u'));
  EXPECT_EQ(record.ReadText("state", 63, &uuid), NUK_NOT_FOUND) << "a number is no text";
  EXPECT_EQ(record.ReadUnsigned32("uuid", &state), NUK_NOT_FOUND) << "a text is no number";
  EXPECT_EQ(record.ReadUnsigned32("recoveredAt", &state), NUK_NOT_FOUND) << "a 64-bit number is too wide";

  std::vector<std::string> names;
  ASSERT_EQ(ListInstances("/nukModules/kril/disks/d1/recoveredComponents", params, &names),
            NUK_BAD_PARAM_COUNT)
      << "the list takes the parameters above it only";
  params.RemoveLast();
  ASSERT_EQ(ListInstances("/nukModules/kril/disks/d1/recoveredComponents", params, &names), NUK_OK);
  EXPECT_EQ(names, std::vector<std::string>{"c1"});
  EXPECT_EQ(record.Read("/nukModules/kril/disks/d1/nosuch", params), NUK_NOT_FOUND);
}

}  // namespace
}  // namespace Xera::HealthBindings
