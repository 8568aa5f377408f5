// The policy methods of the extended system object on a host without a directory device: the cache cannot
// be filled, so they answer from the empty cache, and the first call once the directory is there fills it.
// A program of its own, since the directory library stays started once a start succeeds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lindrel/logger.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xeraplend/object_policy_cache.h"
#include "xeraplend/xera_system_ex.h"

namespace {

using Kiv::Xera::Host::XeraAssociatedObjectsResult;
using Kiv::Xera::Host::XeraObjectProfileInfo;

constexpr char kObject[] = "52a3c1f0-0000-4000-8000-000000000001";

TEST(NoDirectoryTest, ThePolicyMethodsAnswerFromTheEmptyCacheUntilTheDirectoryComes) {
  Testing::LogCapture log;
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
  setenv("TESSR_CHARDEV", (Testing::RootPath() + "/dev/no-directory").c_str(), 1);
  const auto cache = Lindrel::MakeRef<Plendsvc::XeraObjProfCache>();
  const auto ex = Lindrel::MakeRef<Plendsvc::XeraSystemExImpl>("xeraSystemEx", cache);

  Lindrel::Ref<Quelo::DataArray<XeraObjectProfileInfo>> profiles;
  ex->GetAssociatedRotkProfile(nullptr, profiles);
  EXPECT_EQ(profiles, nullptr);
  ex->GetAssociatedRotkProfile(
      Lindrel::MakeRef<Quelo::Array<std::string>>(std::vector<std::string>{kObject}).Get(), profiles);
  ASSERT_NE(profiles, nullptr);
  ASSERT_EQ(profiles->GetSize(), 1u);
  EXPECT_EQ((*profiles)[0]->xeraObjectUuid, kObject);
  EXPECT_EQ((*profiles)[0]->rotkProfileId, "");
  EXPECT_EQ((*profiles)[0]->rotkProfileGenerationNum, -1);

  Lindrel::Ref<XeraAssociatedObjectsResult> page;
  ex->GetAssociatedObjects("gold", {}, {}, {}, page);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->data->GetSize(), 1u);
  EXPECT_EQ((*page->data)[0]->rotkProfileId, "gold");
  EXPECT_EQ((*page->data)[0]->rotkProfileGenerationNum, -1);
  EXPECT_EQ((*page->data)[0]->xeraObjects, nullptr);
  EXPECT_EQ(page->offset, -1);
  EXPECT_EQ(page->limit, 1024);

  // Each call tried the fill, and its failure says why.
  EXPECT_FALSE(cache->IsInitialized());
  EXPECT_EQ(log.Count("_cache is empty"), 3u);
  EXPECT_EQ(log.Count("Error initializing TESSR: "), 3u);
  EXPECT_EQ(log.Count("Failed to subscribe to TESSR for cache update, status: "), 3u);

  SimTessr::TestDirectory directory;
  setenv("TESSR_CHARDEV", directory.SocketPath().c_str(), 1);
  ex->GetAssociatedObjects("gold", {}, {}, {}, page);
  EXPECT_TRUE(cache->IsInitialized());
  EXPECT_EQ(log.Count("Failed to subscribe to TESSR for cache update, status: "), 3u);
  cache->XeraObjProfCacheCleanup();
}

}  // namespace
