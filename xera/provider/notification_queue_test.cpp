// The queue of pushes to the host agent: order, coalescing by tag, failures of single pushes and the
// batched access-generation post.

#include "notification_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lindrel/exception.h"
#include "provider_fixture.h"
#include "pybrel/op_id.h"
#include "status/return_status.h"

namespace Plendsvc {
namespace {

using namespace std::chrono_literals;

class NotificationQueueTest : public ProviderTesting::ProviderTest {
 protected:
  ~NotificationQueueTest() override {
    if (release_) {
      Release();
    }
  }

  NotificationQueue& Queue() { return Provider().Notifications(); }

  // Queues, under `tag`, a push of the property `path`.
  void QueuePush(const std::string& tag, const std::string& path) {
    Queue().QueuePlendNotification(tag, [path] { NotificationQueue::UpdatePlendProperty(path, nullptr); });
  }

  // Queues an item that holds the worker until `Release`.
  void HoldWorker() {
    auto held = std::make_shared<std::promise<void>>();
    release_ = std::make_shared<std::promise<void>>();
    Queue().QueuePlendNotification("hold", [held, released = release_->get_future().share()] {
      held->set_value();
      released.wait();
    });
    ASSERT_EQ(held->get_future().wait_for(30s), std::future_status::ready);
  }
  void Release() {
    release_->set_value();
    release_.reset();
  }

 private:
  std::shared_ptr<std::promise<void>> release_;
};

TEST_F(NotificationQueueTest, ABurstWhileTheWorkerIsBusyGivesOnePushATagInTheFirstOnesPlace) {
  HoldWorker();
  QueuePush(kDatastoreTag, "first");
  QueuePush("config.xeraHostConfig", "config");
  QueuePush(kDatastoreTag, "second");
  QueuePush(kDatastoreTag, "third");
  Release();

  EXPECT_EQ(AwaitPushes(2),
            (std::vector<std::string>{"UpdateXeraProperty third", "UpdateXeraProperty config"}));
  EXPECT_EQ(log_.Count("The notification already exists: RefreshXeraDatastore"), 2U);
  EXPECT_EQ(log_.Count("Queued one plend notification RefreshXeraDatastore. Worker running: true"), 1U);
  // Once the queue is empty the worker ends, and the next push starts a new one.
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Count("Notification worker starts running") == 1; }));
  QueuePush(kDatastoreTag, "later");
  EXPECT_EQ(AwaitPushes(1), (std::vector<std::string>{"UpdateXeraProperty later"}));
}

TEST_F(NotificationQueueTest, TheNetworkRefreshReachesTheAgentsNetworkSystem) {
  NotificationQueue::RefreshNetworkSystem();
  EXPECT_EQ(TakePushes(), (std::vector<std::string>{"RefreshNetwork"}));
}

TEST_F(NotificationQueueTest, AQueuedPushRunsUnderTheQueuingThreadsOperationId) {
  std::promise<std::string> seen;
  {
    const Pybrel::OpIdOnStack operation("", "op-queue-1");
    Queue().QueuePlendNotification("tag", [&seen] { seen.set_value(Pybrel::OpIdOnStack::GetOpId()); });
  }
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get(), "op-queue-1");
}

TEST_F(NotificationQueueTest, AFailedPushIsLoggedAndTheQueueGoesOn) {
  HoldWorker();
  Queue().QueuePlendNotification("broken", [] { throw Lindrel::InvalidStateException("agent gone"); });
  QueuePush("after", "after");
  Release();
  EXPECT_EQ(AwaitPushes(1), (std::vector<std::string>{"UpdateXeraProperty after"}));
  EXPECT_TRUE(log_.Contains("Unexpected exception when send plend notification! Tag: broken, E: agent gone"));

  // A failure of another kind ends the worker; what waits behind it gets a new one.
  HoldWorker();
  Queue().QueuePlendNotification("fatal", [] { throw std::runtime_error("not a runtime exception"); });
  QueuePush("next", "next");
  Release();
  EXPECT_EQ(AwaitPushes(1), (std::vector<std::string>{"UpdateXeraProperty next"}));
  EXPECT_TRUE(Testing::Eventually([&] { return log_.Count("Notification worker starts running") >= 2; }));
}

TEST_F(NotificationQueueTest, AnAgentThatRefusesAPushLeavesTheRestGoing) {
  HoldWorker();
  QueuePush("empty", "");  // The agent refuses an empty property path.
  QueuePush("good", "good");
  Release();
  EXPECT_EQ(AwaitPushes(2), (std::vector<std::string>{"UpdateXeraProperty ", "UpdateXeraProperty good"}));
  ASSERT_TRUE(Testing::Eventually(
      [&] { return log_.Contains("Unexpected exception when send plend notification! Tag: empty"); }));
}

// Which directory reactions queue a push, by their status.
TEST_F(NotificationQueueTest, DirectoryReactionsQueueByStatus) {
  struct Case {
    const char* name;
    void (NotificationQueue::*react)(uint32_t);
    uint32_t status;
    const char* tag;  // null: nothing is queued
    const char* line;
  };
  const std::vector<Case> cases = {
      {"membership", &NotificationQueue::PostMembershipUpdate, NUK_OK, kRuntimeInfoTag,
       "Membership update triggered (status: Success)"},
      {"membership enabled", &NotificationQueue::PostMembershipUpdate, NUK_IS_ENABLED, kRuntimeInfoTag,
       "Membership update triggered"},
      {"membership gone", &NotificationQueue::PostMembershipUpdate, NUK_NOT_FOUND, nullptr,
       "Membership update triggered"},
      {"node", &NotificationQueue::PostNodeUpdate, NUK_OK, kRuntimeInfoTag,
       "Update triggered (status: Success)"},
      {"node enabled", &NotificationQueue::PostNodeUpdate, NUK_IS_ENABLED, kRuntimeInfoTag,
       "Update triggered"},
      {"node overflow", &NotificationQueue::PostNodeUpdate, NUK_EOVERFLOW, nullptr, "Update triggered"},
      {"hostname", &NotificationQueue::PostHostnameUpdate, NUK_OK, kRuntimeInfoTag,
       "Hostname update triggered (status: Success)"},
      {"hostname enabled", &NotificationQueue::PostHostnameUpdate, NUK_IS_ENABLED, nullptr,
       "Hostname update triggered"},
      {"decommission", &NotificationQueue::PostNodeDecommEntryUpdate, NUK_OK, kDatastoreTag,
       "Decommentry update triggered (status: Success)"},
      {"decommission failed", &NotificationQueue::PostNodeDecommEntryUpdate, NUK_FAILURE, kDatastoreTag,
       "Decommentry update triggered"},
  };
  HoldWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto queued = [&](const char* tag) {
      return log_.Count(std::string("Queued one plend notification ") + tag + ".") +
             log_.Count(std::string("The notification already exists: ") + tag);
    };
    const size_t runtimeBefore = queued(kRuntimeInfoTag);
    const size_t datastoreBefore = queued(kDatastoreTag);
    const size_t linesBefore = log_.Count(c.line);
    (Queue().*c.react)(c.status);
    EXPECT_EQ(log_.Count(c.line), linesBefore + 1);
    const bool runtime = c.tag != nullptr && std::string(c.tag) == kRuntimeInfoTag;
    const bool datastore = c.tag != nullptr && std::string(c.tag) == kDatastoreTag;
    EXPECT_EQ(queued(kRuntimeInfoTag), runtimeBefore + (runtime ? 1 : 0));
    EXPECT_EQ(queued(kDatastoreTag), datastoreBefore + (datastore ? 1 : 0));
  }
  // What waits is not run here: its pushes need the rest of the provider.
}

TEST_F(NotificationQueueTest, AccessGenerationChangesPostOncePerPeriodWithTheBatchedCount) {
  HoldWorker();  // The posts' pushes wait behind it.
  for (int i = 0; i < 10; ++i) {
    Queue().PostAccessGenerationUpdate();
  }
  EXPECT_EQ(Queue().AccessGenerationNumber(), 1U);
  EXPECT_EQ(log_.Count("Posting XERA access generation update (genNo: '1', batched: 0)"), 1U);

  // The timer waits for the period and one second more.
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(61s));
  ASSERT_TRUE(Testing::Eventually([&] { return Queue().AccessGenerationNumber() == 2; }));
  EXPECT_TRUE(log_.Contains("Timer fired: posting access generation update"));
  EXPECT_EQ(log_.Count("Posting XERA access generation update (genNo: '2', batched: 9)"), 1U);
  // The two posts are one waiting push.
  EXPECT_EQ(log_.Count("The notification already exists: xeraRuntimeInfo"), 1U);
}

}  // namespace
}  // namespace Plendsvc
