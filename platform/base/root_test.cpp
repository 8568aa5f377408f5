#include "base/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/support.h"

namespace {

TEST(Root, PutsTheRootBeforeTheHostsFixedPlacesOnly) {
  const std::string root = Testing::RootPath();
  const std::pair<const char*, bool> cases[] = {
      {"/etc/drumel/xera/xera-policy-vsan", true},
      {"/etc/drumel", true},
      {"/var/run/drumel/socket", true},
      {"/dev/tessr", true},
      {"/lib64/libxerarotk.so", true},
      {"/kdfs/node", true},
      {"/scratch/log", true},
      {"/etc/drumelx/file", false},
      {"/etc/passwd", false},
      {"/dev/null", false},
      {"/tmp/etc/drumel", false},
      {"etc/drumel/file", false},
      {"", false},
  };
  for (const auto& [path, moved] : cases) {
    EXPECT_EQ(Platform::ResolvePath(path), moved ? root + path : std::string(path)) << path;
  }
}

TEST(Root, WithoutARootPathsStayAsTheyAre) {
  const std::string root = Testing::RootPath();
  unsetenv("XERA_ROOT");
  EXPECT_EQ(Platform::ResolvePath("/etc/drumel/xera"), "/etc/drumel/xera");
  setenv("XERA_ROOT", root.c_str(), 1);
}

}  // namespace
