/*
 * Runs the smart_* calls against device files that the tests write themselves, and checks the
 * parsed fields, the error codes and the life of a handle. The fixture initialises the library
 * before a test and cleans it up afterwards, since that state is shared by the whole process. Most
 * reads go through one helper that opens, reads and closes; tests that need something to happen
 * between those steps hold the handle themselves.
 */
#include "quorl/smart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/faults.h"
#include "testing/support.h"

namespace {

constexpr char kDevices[] = "/var/run/drumel/quorl/devices/";

class SmartTest : public ::testing::Test {
 protected:
  // A test that left the library initialised would make this EALREADY, and the fatal assertion
  // then skips the body of the next test.
  void SetUp() override { ASSERT_EQ(smart_init(), 0); }
  void TearDown() override { smart_cleanup(); }

  static void WriteDevice(const std::string& name, const std::string& content) {
    Testing::WriteFile(kDevices + name, content);
  }

  // The bundle of an opened device, or the failure of its read.
  static int Read(const char* name, SmartParamBundle* bundle) {
    SmartDevice* device = nullptr;
    if (const int code = smart_open(name, &device); code != 0) {
      return code;
    }
    // The code is kept until after the close, so that a failed read does not leak the handle. The
    // close is checked with EXPECT because gtest's ASSERT macros need a function that returns
    // void.
    const int code = smart_get_param_bundle(device, bundle);
    EXPECT_EQ(smart_close(device), 0);
    return code;
  }
};

TEST_F(SmartTest, ReadsTheFieldsThatTheDeviceReports) {
  // The blank line and the space after 2147483647 must be tolerated, and the two numbers of ten
  // digits are the ends of the 32-bit signed range. The two temperature lines must end up in one
  // param.
  WriteDevice("naa.1",
              "smarthealthstatus.value 0\n\nsmartdrivetemperature.value -38\n"
              "smartdrivetemperature.worst 2147483647 \nsmartinitialbadblockcount.threshold -2147483648\n");
  SmartParamBundle bundle{};
  ASSERT_EQ(Read("naa.1", &bundle), 0);
  EXPECT_EQ(bundle.params[0].flags, kSmartValueValid);
  const SmartParam& temperature = bundle.params[8];
  EXPECT_EQ(temperature.flags, kSmartValueValid | kSmartWorstValid);
  EXPECT_EQ(temperature.value, -38);
  EXPECT_EQ(temperature.worst, 2147483647);
  EXPECT_EQ(bundle.params[12].flags, kSmartThresholdValid);
  EXPECT_EQ(bundle.params[12].threshold, -2147483648);
  EXPECT_EQ(bundle.params[1].flags, 0u);
}

TEST_F(SmartTest, ADevicePathLiesBelowTheDevicesFolder) {
  WriteDevice("dev/disks/naa.2", "smartpoweronhours.value 7\n");
  SmartParamBundle bundle{};
  ASSERT_EQ(Read("/dev/disks/naa.2", &bundle), 0);
  EXPECT_EQ(bundle.params[4].value, 7);
  ASSERT_EQ(Read("dev/disks/naa.2", &bundle), 0);
}

TEST_F(SmartTest, NamesThatNameNoDeviceAreRefused) {
  WriteDevice("naa.1", "");
  SmartDevice* device = nullptr;
  // Since naa.1 exists, a name such as "./naa.1" would reach a real file if it were simply
  // appended to the folder. EINVAL shows that the name itself is refused, where a missing file
  // gives ENODEV.
  for (const char* name : {"", "/", "../devices/naa.1", "dev//naa.1", "./naa.1", "naa.1/", "dev/.."}) {
    EXPECT_EQ(smart_open(name, &device), EINVAL) << name;
  }
  EXPECT_EQ(smart_open(nullptr, &device), EINVAL);
  EXPECT_EQ(smart_open("naa.9", &device), ENODEV);
  EXPECT_EQ(smart_open("dev", &device), ENODEV);  // A folder is no device.
}

TEST_F(SmartTest, MalformedOrUnreadableDevicesFailTheReadAndLeaveTheBundle) {
  for (const char* content :
       {"unreadable\n", "smartdrivetemperature.value 2147483648\n", "smartfoo.value 1\n",
        "smartdrivetemperature.maximum 1\n", "smartdrivetemperature 1\n", "smartdrivetemperature.value\n",
        "smartdrivetemperature.value 1x\n"}) {
    WriteDevice("naa.1", content);
    SmartParamBundle bundle{};
    // A marker that a read would lose if it cleared or replaced the bundle before finding the
    // fault in the content.
    bundle.params[3].value = 5;
    EXPECT_EQ(Read("naa.1", &bundle), EIO) << content;
    EXPECT_EQ(bundle.params[3].value, 5);
  }
}

TEST_F(SmartTest, HandlesOfAnEarlierInitialisationCanOnlyBeClosed) {
  WriteDevice("naa.1", "smartpoweronhours.value 7\n");
  SmartDevice* device = nullptr;
  ASSERT_EQ(smart_open("naa.1", &device), 0);
  EXPECT_EQ(smart_init(), EALREADY);
  smart_cleanup();
  SmartParamBundle bundle{};
  SmartDevice* refused = nullptr;
  EXPECT_EQ(smart_open("naa.1", &refused), ENXIO);
  // The generation still matches at this point and the cleared flag refuses the handle; after the
  // next init it is the other way round.
  EXPECT_EQ(smart_get_param_bundle(device, &bundle), ENXIO);
  ASSERT_EQ(smart_init(), 0);
  EXPECT_EQ(smart_get_param_bundle(device, &bundle), ENXIO);
  EXPECT_EQ(smart_close(device), 0);
}

TEST_F(SmartTest, ADeviceThatGoesAfterItsOpenFailsTheRead) {
  WriteDevice("naa.1", "");
  SmartDevice* device = nullptr;
  ASSERT_EQ(smart_open("naa.1", &device), 0);
  // The open only checked that the file was there, so its removal shows up at the read.
  ASSERT_EQ(std::remove((Testing::RootPath() + kDevices + "naa.1").c_str()), 0);
  SmartParamBundle bundle{};
  EXPECT_EQ(smart_get_param_bundle(device, &bundle), ENODEV);
  EXPECT_EQ(smart_close(device), 0);
}

TEST_F(SmartTest, FaultPointsGiveTheirCodes) {
  WriteDevice("naa.1", "");
  Platform::Faults::Fail("quorl.smart_get_param_bundle", 1, EIO);
  SmartParamBundle bundle{};
  EXPECT_EQ(Read("naa.1", &bundle), EIO);
  SmartDevice* device = nullptr;
  ASSERT_EQ(smart_open("naa.1", &device), 0);
  Platform::Faults::Fail("quorl.smart_close", 1, EBUSY);
  EXPECT_EQ(smart_close(device), EBUSY);  // Freed all the same, which the sanitizers check.
}

}  // namespace
