#include <gtest/gtest.h>

#include <string>

#include "testing/support.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {
namespace {

TEST(XeraLibManagerTest, LostDiskNamesGiveTheirUuidOnlyAtFullLength) {
  const std::string uuid = "52a1f9a0-1b2c-4d5e-8f90-0123456789ab";
  EXPECT_TRUE(IsXeraUuidName("xera:" + uuid));
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid), uuid);
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid.substr(1)), "");
  EXPECT_EQ(XeraUuidFromName("xera:" + uuid + "0"), "");
  EXPECT_FALSE(IsXeraUuidName("naa.5000c500a1b2c3d4"));
  EXPECT_EQ(XeraUuidFromName("naa.5000c500a1b2c3d4"), "");
}

}  // namespace
}  // namespace Xerasvc
