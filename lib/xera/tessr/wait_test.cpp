// Blocking waits, and shutdowns and deactivations while calls are under way.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "tessr_fixture.h"
#include "tessr_protocol.h"

namespace TessrTesting {
namespace {

using namespace std::chrono_literals;

class WaitTest : public DirectoryTest {};

TEST_F(WaitTest, WaitsForAnEntryThatExistsOrAppears) {
  Open();
  Put(Header(Self(), 4, Testing::Uuid(1), 0));
  // The local-node UUID, which a find replaces, must survive in the query that the wait unsubscribes.
  const TESSRQuery present = Query(kTessrLocalNodeUuid, 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  // Back to back: each wait's subscription is gone before it returns, so the next is no duplicate.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(TESSR_WaitForEntry(&present, 0), NUK_OK) << i;
  }
  EXPECT_EQ(Control().Statistics().subscriptions, 0u);

  auto later = std::async(std::launch::async, [] { return TESSR_WaitForMembership(0); });
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  Put(Header(Testing::Uuid(60), 14, Testing::Uuid(2), 0));
  EXPECT_EQ(later.get(), NUK_OK);
  EXPECT_EQ(TESSR_WaitForEntry(nullptr, 0), NUK_BAD_PARAM);
}

TEST_F(WaitTest, GivesUpAfterItsTimeOutOnceItsSubscriptionHasEnded) {
  Open();
  Platform::Clock::Freeze();
  const TESSRQuery absent = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  auto wait = std::async(std::launch::async, [&] { return TESSR_WaitForEntry(&absent, 10); });
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(10s));
  EXPECT_EQ(wait.get(), NUK_TIMEOUT);
  EXPECT_EQ(Control().Statistics().subscriptions, 0u);
  Platform::Clock::Resume();
}

TEST_F(WaitTest, AShutdownReleasesEveryWait) {
  for (bool force : {false, true}) {
    const uint32_t handle = Open();
    const TESSRQuery absent = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
    std::vector<std::future<NUK_ReturnStatus>> waits;
    for (int i = 0; i < 4; ++i) {
      waits.push_back(std::async(std::launch::async, [&] { return TESSR_WaitForEntry(&absent, 0); }));
    }
    waits.push_back(std::async(std::launch::async, [] { return TESSR_WaitForMembership(0); }));
    ASSERT_TRUE(Testing::Eventually([&] { return Control().Statistics().subscriptions == 5; }));
    if (force) {
      // Another handle stays out: only the force shuts the context down.
      TESSRContext* context = nullptr;
      uint32_t other;
      ASSERT_EQ(TESSRMI_Initialize(1, nullptr, 0, nullptr, &other, &context), NUK_OK);
      TESSRMI_DeinitializeEx(context, handle, 1);
    } else {
      TESSR_Deinitialize(handle);
    }
    handles_.clear();
    for (auto& wait : waits) {
      EXPECT_EQ(wait.get(), NUK_IS_DISABLED);
    }
  }
}

TEST_F(WaitTest, AShutdownReleasesAWaitWhoseSubscriptionIsEnding) {
  const uint32_t handle = Open();
  Platform::Clock::Freeze();
  const TESSRQuery absent = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  auto wait = std::async(std::launch::async, [&] { return TESSR_WaitForEntry(&absent, 10); });
  ASSERT_TRUE(Testing::Eventually([&] { return Control().Statistics().subscriptions == 1; }));
  // The directory ends the subscription, but its last notification never reaches the client.
  ASSERT_EQ(Control().HoldEvents(), NUK_OK);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(10s));
  ASSERT_TRUE(Testing::Eventually([&] { return Control().Statistics().subscriptions == 0; }));
  Platform::Clock::Resume();
  auto close = std::async(std::launch::async, [&] { Close(handle); });
  ASSERT_EQ(close.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(wait.get(), NUK_TIMEOUT);
  ASSERT_EQ(Control().ReleaseEvents(), NUK_OK);
}

TEST_F(WaitTest, ADeactivationEndsAWaitAndTheArenaWaitWaitsForTheNextMapping) {
  Open();
  const TESSRQuery absent = Query(Self(), 4, Testing::Uuid(1), kTessrQueryAnyRevision);
  auto wait = std::async(std::launch::async, [&] { return TESSR_WaitForEntry(&absent, 0); });
  ASSERT_TRUE(Testing::Eventually([&] { return Control().Statistics().subscriptions == 1; }));
  EXPECT_EQ(TESSR_WaitForArenaMapping(0), NUK_OK);

  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  EXPECT_EQ(wait.get(), NUK_IS_DISABLED);
  uint32_t status = 1;
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_GetStatus(&status) == NUK_OK && status == 0; }));
  auto mapping = std::async(std::launch::async, [] { return TESSR_WaitForArenaMapping(0); });
  EXPECT_EQ(mapping.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(Control().Activate(), NUK_OK);
  EXPECT_EQ(mapping.get(), NUK_OK);

  ASSERT_EQ(Control().Deactivate(), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return TESSR_GetStatus(&status) == NUK_OK && status == 0; }));
  mapping = std::async(std::launch::async, [] { return TESSR_WaitForArenaMapping(0); });
  EXPECT_EQ(mapping.wait_for(100ms), std::future_status::timeout);
  Close(handles_.front());
  EXPECT_EQ(mapping.get(), NUK_NOT_INITIALIZED);
}

TEST_F(WaitTest, FindsSurviveDeactivationsAndShutdowns) {
  Put(Header(Self(), 4, Testing::Uuid(1), 0), CheckedValue(1, 16));
  Open();
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> found = 0;
  std::vector<std::thread> finders;
  for (int i = 0; i < 3; ++i) {
    finders.emplace_back([&] {
      Entry entry;
      while (!stop) {
        TESSRQuery query = Query(Self(), 4, {}, 0x0A);
        const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &entry, sizeof entry);
        if (status == NUK_OK) {
          EXPECT_TRUE(IsIntact(entry.value, entry.header.valueLength));
          found++;
        } else {
          EXPECT_TRUE(status == NUK_SHUTTING_DOWN || status == NUK_NOT_INITIALIZED) << status;
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    const uint64_t before = found;
    ASSERT_TRUE(Testing::Eventually([&] { return found > before; }));
    ASSERT_EQ(Control().Deactivate(), NUK_OK);
    ASSERT_EQ(Control().Activate(), NUK_OK);
  }
  Close(handles_.front());
  stop = true;
  for (std::thread& finder : finders) {
    finder.join();
  }
}

}  // namespace
}  // namespace TessrTesting
