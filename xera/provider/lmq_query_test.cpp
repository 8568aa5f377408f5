// The LMQ statistics as the provider answers them; the buffer itself is tested over the directory alone.

#include <gtest/gtest.h>

#include "provider_fixture.h"

namespace Plendsvc {
namespace {

class LmqQueryTest : public ProviderTesting::ProviderTest {};

TEST_F(LmqQueryTest, TheResultNamesThisHostAndCarriesTheBuffer) {
  Lindrel::Ref<Kiv::Xera::Host::LmqStats> stats;
  Provider().QueryXeraLmqStats({SimTessr::EngineOptions::DefaultSelf().ToString()},
                               {{"11111111-2222-3333-4444-555566667777", {}}}, stats);
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(stats->host, nullptr);
  EXPECT_EQ(stats->host->GetValue(), "ha-host");
  ASSERT_EQ(stats->stats.size(), 24u + 21u);
  EXPECT_EQ(stats->stats.at(24), 0x11);
  EXPECT_TRUE(log_.Contains("Complete, xERA LMQ stats: "));
}

}  // namespace
}  // namespace Plendsvc
