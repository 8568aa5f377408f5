/*
 * Checks path resolution against the kernel tree in three ways: paths that resolve, paths that
 * lead nowhere and kernel calls made to fail. Every failure has to come back as the same
 * NUK_NOT_FOUND, whichever step caused it.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/faults.h"
#include "testing/support.h"
#include "xera_qsn.h"

namespace {

constexpr QsnNodeId kEnforceEncryptedPlacement = kQsnModuleRootNode + 1;

TEST(QsnLookupPath, FollowsChildrenModulesAndInstances) {
  // The module's number is asked for at run time, since the expected results below need it.
  QsnModuleId xerautil = 0;
  ASSERT_EQ(QSN_GetModuleIDForModule("xerautil", &xerautil), NUK_OK);
  const struct {
    const char* path;
    QsnNodeId node;
    QsnModuleId module;
  } cases[] = {
      {"", kQsnRootNode, kQsnCoreModule},
      {"///", kQsnRootNode, kQsnCoreModule},
      {"/config", QSN_NODE_config, kQsnCoreModule},
      // Each instance node takes the part after it as its instance.
      {"/config/XERA", QSN_NODE_config, kQsnCoreModule},
      {"/config/XERA/intOpts/PraxDedupRatio", QSN_NODE_config_intOpts, kQsnCoreModule},
      {"config//XERA/intOpts/", QSN_NODE_config_intOpts, kQsnCoreModule},
      // An instance is only named, not looked up.
      {"/config/NONE/intOpts/NoSuchOption", QSN_NODE_config_intOpts, kQsnCoreModule},
      {"/nukModules/xerautil", kQsnModuleRootNode, xerautil},
      {"/nukModules/xerautil/EnforceEncryptedPlacement", kEnforceEncryptedPlacement, xerautil},
  };
  for (const auto& c : cases) {
    // Preset so that a lookup reporting success without writing its results would be compared as
    // 77.
    QsnNodeId node = 77;
    QsnModuleId module = 77;
    ASSERT_EQ(Xera_QsnLookupPath(c.path, &node, &module), NUK_OK) << c.path;
    EXPECT_EQ(node, c.node) << c.path;
    EXPECT_EQ(module, c.module) << c.path;
  }
  // The module result is optional, while a null path or a null node pointer is refused.
  QsnNodeId node = 0;
  EXPECT_EQ(Xera_QsnLookupPath("/nukModules/xerautil/EnforceEncryptedPlacement", &node, nullptr), NUK_OK);
  EXPECT_EQ(node, kEnforceEncryptedPlacement);
  EXPECT_EQ(Xera_QsnLookupPath(nullptr, &node, nullptr), NUK_NOT_FOUND);
  EXPECT_EQ(Xera_QsnLookupPath("/config", nullptr, nullptr), NUK_NOT_FOUND);
}

TEST(QsnLookupPath, APartThatLeadsNowhereIsNotFound) {
  for (const char* path : {
           "/nope",
           "/config/XERA/XERA",         // One instance part only; the next must be a child.
           "/config/XERA/intOpts/a/b",  // intOpts has no children.
           "/nukModules/nosuch/info",   // No such module.
           "/nukModules/xerautil/nope",
           "/nukModules/config",  // Below the module roots only modules.
       }) {
    QsnNodeId node = 77;
    EXPECT_EQ(Xera_QsnLookupPath(path, &node, nullptr), NUK_NOT_FOUND) << path;
    // A failed lookup leaves the caller's node untouched, even when the first parts of the path
    // did resolve.
    EXPECT_EQ(node, 77U) << path;
  }
}

TEST(QsnLookupPath, AFailedKernelCallIsNotFound) {
  // The one path reaches all three calls: the root node is looked up, nukModules is found as its
  // child, and xerautil is resolved as a module.
  for (const char* point :
       {"pendra.QSN_NodeInfoLookup", "pendra.QSN_ChildNodeLookup", "pendra.QSN_GetModuleIDForModule"}) {
    Platform::Faults::Reset();
    Platform::Faults::Fail(point, 1, kQsnBadNode);
    QsnNodeId node = 0;
    EXPECT_EQ(Xera_QsnLookupPath("/nukModules/xerautil/EnforceEncryptedPlacement", &node, nullptr),
              NUK_NOT_FOUND)
        << point;
    // Shows that the failure came from the chosen call, not from a path that stopped resolving for
    // another reason.
    EXPECT_EQ(Platform::Faults::Fired(), 1U) << point;
  }
}

}  // namespace
