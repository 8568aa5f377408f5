// Accessibility, object monitors and the lookups of object entries through a directory scope.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "xeraplend/tessr_util.h"

namespace TessrUtilTesting {
namespace {

constexpr uint32_t kAccessible = 3;
constexpr uint32_t kInaccessible = 0;
constexpr uint8_t kZobObjectMonitor = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

using TessrUtilTest = DirectoryTest;

TEST_F(TessrUtilTest, AccessibilityIsTheComplianceLibrarysAnswerAndMalformedTextCountsAsAccessible) {
  const XeraTessrUtil::TessrUtil scope;
  const XeraUuid reachable = AddObject();
  const XeraUuid unreachable = AddObject();
  SetState(unreachable, kInaccessible);
  const XeraUuid unknown = Cluster().NewUuid();

  EXPECT_TRUE(scope.IsObjectAccessible(reachable));
  EXPECT_FALSE(scope.IsObjectAccessible(unreachable));
  EXPECT_FALSE(log_.Contains("Failed to check accessibility"));

  EXPECT_TRUE(scope.IsObjectAccessibleText(Upper(reachable.ToString())));
  EXPECT_FALSE(scope.IsObjectAccessibleText(unreachable.ToString() + "/and/more"));

  EXPECT_FALSE(scope.IsObjectAccessible(unknown));
  EXPECT_TRUE(log_.Contains("Failed to check accessibility state for object '" + unknown.ToString() +
                            "': Not found"));

  for (const std::string& text :
       std::vector<std::string>{"", "not a uuid", "52", reachable.ToString().substr(0, 34)}) {
    EXPECT_TRUE(scope.IsObjectAccessibleText(text)) << text;
    EXPECT_TRUE(log_.Contains("Ignoring malformed XERA object UUID: '" + text + "'")) << text;
  }

  SetState(unreachable, kAccessible);
  EXPECT_TRUE(scope.IsObjectAccessibleText(unreachable.ToString()));
}

TEST_F(TessrUtilTest, AnObjectEntryIsItsZobObjectOrElseItsOwnerCandidate) {
  const XeraTessrUtil::TessrUtil scope;
  const XeraUuid placed = AddObject();
  const XeraUuid moving = Cluster().NewUuid();
  Cluster().PutValue(Cluster().Nodes()[1].uuid, TESSREntryType::ZOB_OWNER_CANDIDATE, moving, {});
  const XeraUuid absent = Cluster().NewUuid();

  EXPECT_EQ(scope.FindZobObjectEntry(placed.ToString()), NUK_OK);
  EXPECT_EQ(scope.FindZobObjectEntry(moving.ToString()), NUK_OK);
  EXPECT_EQ(scope.FindZobObjectEntry(Upper(moving.ToString())), NUK_OK);
  EXPECT_EQ(scope.FindZobObjectEntry(absent.ToString()), NUK_NOT_FOUND);
  EXPECT_EQ(scope.FindZobObjectEntry("no object"), NUK_BAD_PARAM);

  EXPECT_FALSE(XeraTessrUtil::HasOwnerCandidateEntry(placed));
  EXPECT_TRUE(XeraTessrUtil::HasOwnerCandidateEntry(moving));
  Cluster().Remove(Cluster().Nodes()[1].uuid, TESSREntryType::ZOB_OWNER_CANDIDATE, moving);
  EXPECT_FALSE(XeraTessrUtil::HasOwnerCandidateEntry(moving));
  EXPECT_EQ(scope.FindZobObjectEntry(moving.ToString()), NUK_NOT_FOUND);
}

struct Heard {
  std::mutex mutex;
  std::vector<uint8_t> accessible;

  static void Callback(const XeraUuid*, uint8_t, uint8_t accessible, uint8_t, uint8_t, uint8_t,
                       void* argument) {
    auto* self = static_cast<Heard*>(argument);
    const std::lock_guard lock(self->mutex);
    self->accessible.push_back(accessible);
  }
  std::vector<uint8_t> Accessible() {
    const std::lock_guard lock(mutex);
    return accessible;
  }
};

TEST_F(TessrUtilTest, AMonitorHearsTheObjectUntilTheSameFourValuesReleaseIt) {
  const XeraTessrUtil::TessrUtil scope;
  const XeraUuid object = AddObject();
  // The library reports an object's state once it knows the object.
  ASSERT_TRUE(Testing::Eventually([&] { return scope.IsObjectAccessible(object); }));
  Heard heard;
  ASSERT_EQ(scope.MonitorObject(object, kZobObjectMonitor, Heard::Callback, &heard), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return heard.Accessible().size() == 1; }));
  SetState(object, kInaccessible);
  ASSERT_TRUE(Testing::Eventually([&] { return heard.Accessible().size() == 2; }));
  EXPECT_EQ(heard.Accessible(), (std::vector<uint8_t>{1, 0}));

  Heard other;
  EXPECT_EQ(scope.ReleaseObject(object, kZobObjectMonitor, Heard::Callback, &other), NUK_NOT_FOUND);
  EXPECT_EQ(scope.ReleaseObject(object, kZobObjectMonitor, Heard::Callback, &heard), NUK_OK);
  EXPECT_EQ(scope.ReleaseObject(object, kZobObjectMonitor, Heard::Callback, &heard), NUK_NOT_FOUND);
}

}  // namespace
}  // namespace TessrUtilTesting
