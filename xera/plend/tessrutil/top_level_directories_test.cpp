// The top-level directories of a container, read from ZOB_NAME and YMFS_NAME entries.

#include "xeraplend/top_level_directories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "directory_fixture.h"
#include "kiv/base_types.h"
#include "pendra/digest.h"
#include "xera_entry_payloads.h"
#include "xeraplend/tessr_util.h"

namespace TessrUtilTesting {
namespace {

constexpr uint32_t kHidden = 0x4;

class TopLevelDirectoriesTest : public DirectoryTest {
 protected:
  static XeraUuid Owner() { return Cluster().Nodes()[0].uuid; }

  // A ZOB_NAME entry of the object, naming the container.
  static void Name(const XeraUuid& object, const char* name, const XeraUuid& container) {
    const TessrZobName record{.ufn = name, .cid = container};
    Cluster().PutRecord(Owner(), TESSREntryType::ZOB_NAME, object, &record);
  }

  static XeraUuid YmfsKey(const std::string& name) {
    const MD5Digest digest = MD5_Digest(name.data(), name.size());
    XeraUuid key;
    std::memcpy(key.bytes, digest.data(), sizeof key.bytes);
    return key;
  }

  // The YMFS_NAME entry of the name, keyed by its digest.
  static void Ymfs(const char* name, uint32_t flags, const XeraUuid& container) {
    const TessrYmfsName record{.ufn = name, .uuid = {}, .flags = flags, .cid = container};
    Cluster().PutRecord(Owner(), TESSREntryType::YMFS_NAME, YmfsKey(name), &record);
  }

  static std::vector<XeraTessrUtil::TopLevelDirectory> List(const XeraUuid& container) {
    std::vector<XeraTessrUtil::TopLevelDirectory> directories;
    XeraTessrUtil::GetTopLevelDirectories(container, directories);
    return directories;
  }

  // The reason of the system error that listing the container throws.
  static std::string FailureOf(const XeraUuid& container) {
    try {
      List(container);
    } catch (const Quelo::Fault::SystemError::Exception& failure) {
      return failure.GetFault()->reason;
    }
    return "(no fault)";
  }
};

std::vector<std::string> Pairs(const std::vector<XeraTessrUtil::TopLevelDirectory>& directories) {
  std::vector<std::string> pairs;
  for (const XeraTessrUtil::TopLevelDirectory& directory : directories) {
    pairs.push_back(directory.uuid + " " + directory.name);
  }
  return pairs;
}

TEST_F(TopLevelDirectoriesTest, ListsTheContainersShownNamesInDirectoryOrder) {
  const XeraUuid container = Cluster().NewUuid();
  const XeraUuid elsewhere = Cluster().NewUuid();
  // The directory orders them by UUID.
  const XeraUuid first = Testing::Uuid(101), second = Testing::Uuid(102), hidden = Testing::Uuid(103),
                 unnamed = Testing::Uuid(104), foreign = Testing::Uuid(105), third = Testing::Uuid(106);
  Name(third, "list-vm-c", container);
  Name(first, "list-vm-a", container);
  Name(second, "list-vm-b", container);
  Name(hidden, "list-vm-hidden", container);
  Name(unnamed, "", container);
  Name(foreign, "list-vm-foreign", elsewhere);
  Ymfs("list-vm-a", 0, container);
  Ymfs("list-vm-b", ~kHidden, container);  // Only that bit hides a name.
  Ymfs("list-vm-hidden", kHidden | 0x1, container);
  // "list-vm-c" has no YMFS_NAME entry: it is shown, and the failed lookup logged.

  std::vector<XeraTessrUtil::TopLevelDirectory> directories{{"kept", "as it was"}};
  XeraTessrUtil::GetTopLevelDirectories(container, directories);
  EXPECT_EQ(Pairs(directories),
            (std::vector<std::string>{"kept as it was", first.ToString() + " list-vm-a",
                                      second.ToString() + " list-vm-b", third.ToString() + " list-vm-c"}));
  EXPECT_EQ(log_.Count("Failed to acquire YMFS flags: Not found"), 1u);

  EXPECT_EQ(Pairs(List(elsewhere)), (std::vector<std::string>{foreign.ToString() + " list-vm-foreign"}));
  EXPECT_TRUE(List(Cluster().NewUuid()).empty());
}

TEST_F(TopLevelDirectoriesTest, AnUnreadableYmfsEntryLeavesTheNameShown) {
  const XeraUuid container = Cluster().NewUuid();
  const XeraUuid object = Cluster().NewUuid();
  Name(object, "unreadable-ymfs", container);
  const uint8_t garbage[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  Cluster().PutValue(Owner(), TESSREntryType::YMFS_NAME, YmfsKey("unreadable-ymfs"), garbage);

  EXPECT_EQ(Pairs(List(container)), (std::vector<std::string>{object.ToString() + " unreadable-ymfs"}));
  EXPECT_TRUE(log_.Contains("Failed to acquire YMFS flags: "));
}

TEST_F(TopLevelDirectoriesTest, AnUndecodableNameEntryFailsTheListing) {
  const XeraUuid container = Cluster().NewUuid();
  const XeraUuid broken = Cluster().NewUuid();
  const uint8_t garbage[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  Cluster().PutValue(Owner(), TESSREntryType::ZOB_NAME, broken, garbage);
  const Platform::ScopeGuard removeBroken(
      [&] { Cluster().Remove(Owner(), TESSREntryType::ZOB_NAME, broken); });

  EXPECT_EQ(FailureOf(container), "Cannot unmarshal TESSR_NAME entry.");
  EXPECT_TRUE(log_.Contains("Cannot unmarshal TESSR_NAME entry."));
}

TEST_F(TopLevelDirectoriesTest, AnUnreadableDirectoryFailsTheListing) {
  const XeraUuid container = Cluster().NewUuid();
  Name(Cluster().NewUuid(), "while-inactive", container);
  ASSERT_EQ(Directory().Control().Deactivate(), NUK_OK);
  const Platform::ScopeGuard reactivate([] {
    EXPECT_EQ(Directory().Control().Activate(), NUK_OK);
    // The other tests expect both libraries to see the directory again.
    const XeraTessrUtil::TessrUtil scope;
    const XeraUuid probe = AddObject();
    EXPECT_TRUE(Testing::Eventually([&] { return FailureOf(Cluster().NewUuid()) == "(no fault)"; }));
    EXPECT_TRUE(Testing::Eventually([&] { return scope.IsObjectAccessible(probe); }));
  });

  const std::string expected =
      std::string("Error reading directory entries: ") + NUK_ReturnStatusToString(NUK_SHUTTING_DOWN);
  EXPECT_TRUE(Testing::Eventually([&] { return FailureOf(container) == expected; }));
  EXPECT_TRUE(log_.Contains(expected));
}

}  // namespace
}  // namespace TessrUtilTesting
