// Creation of the provider and the locks it orders.

#include <gtest/gtest.h>

#include <mutex>

#include "provider_fixture.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {
namespace {

class ProviderLifecycleTest : public ProviderTesting::ProviderTest {};

TEST_F(ProviderLifecycleTest, CreationMakesTheOneProviderOverTheOneBridge) {
  EXPECT_EQ(GetXeraSystemNukProvider().Get(), &Provider());
  EXPECT_EQ(&Provider().Bridge(), Xerasvc::GetXeraManager().Get());
  EXPECT_EQ(Provider().Bridge().GetLibrary(), Provider().Library())
      << "the bridge reads the provider's library";
  EXPECT_EQ(Provider().AccessUpdatePeriod(), 60U);
  EXPECT_TRUE(log_.Contains("CreateXeraSystemNukProvider instantiating nukernel provider"));
}

TEST_F(ProviderLifecycleTest, DecommissionTexts) {
  using P = XeraSystemProvider;
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeNone), "None");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeNoAction), "No Action");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeEnsureAccessibility), "Ensure Accessibility");
  EXPECT_STREQ(HostDecommissionModeToString(P::kModeEvacuateAllData), "Evacuate xERA Data");
  EXPECT_STREQ(HostDecommissionModeToString(static_cast<P::HostDecommissionMode>(4)), "");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateDecommissioned), "Decommissioned");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateInProgress), "Decommission In Progress");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateNotDecommissioned), "Not Decommissioned");
  EXPECT_STREQ(HostDecommissionStateToString(P::kStateCancellingOrCleaning),
               "Decommission Cancelling Or Cleaning");
  EXPECT_STREQ(HostDecommissionStateToString(static_cast<P::HostDecommissionState>(-1)), "");
}

#ifndef NDEBUG
using ProviderLocksDeathTest = ProviderLifecycleTest;

TEST_F(ProviderLocksDeathTest, ADirectoryCallbackNeverTakesTheObjectMutex) {
  EXPECT_DEATH(
      {
        const DirectoryCallbackScope callback;
        Provider().Lock();
      },
      "object mutex is asked for on a directory callback");
  // Outside a callback the same thread takes it.
  const std::lock_guard lock(Provider());
}

TEST_F(ProviderLocksDeathTest, TheUpdateMutexComesBeforeTheObjectMutex) {
  {
    const std::lock_guard update(Provider().UpdateMutex());
    const std::lock_guard object(Provider());
  }
  EXPECT_DEATH(
      {
        const std::lock_guard object(Provider());
        const std::lock_guard update(Provider().UpdateMutex());
      },
      "out of order");
}
#endif

}  // namespace
}  // namespace Plendsvc
