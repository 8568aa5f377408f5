#include "task_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Plendsvc {
namespace {

class TaskProgressOrderTest : public testing::Test {
 protected:
  // Applies a posted report of `percent`, recording what the task was shown.
  void Apply(const std::string& task, int32_t percent) {
    TaskProgressOrder::Get().Apply(task, percent, [&] { shown_.push_back(percent); });
  }

  std::vector<int32_t> shown_;
};

TEST_F(TaskProgressOrderTest, ReportsThatRunOutOfOrderNeverLowerTheFigure) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  for (int i = 0; i < 3; ++i) {
    order.Posted("order-1");
  }
  Apply("order-1", 66);
  Apply("order-1", 33);
  Apply("order-1", 99);
  EXPECT_EQ(shown_, (std::vector<int32_t>{66, 99}));
}

TEST_F(TaskProgressOrderTest, AReportThatWaitsWhenTheOperationEndsIsDropped) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  order.Posted("finished-1");
  order.Posted("closed-1");
  order.Finish("finished-1", 100, [&] { shown_.push_back(100); });
  order.Close("closed-1");
  Apply("finished-1", 50);
  Apply("closed-1", 50);
  EXPECT_EQ(shown_, (std::vector<int32_t>{100}));
}

TEST_F(TaskProgressOrderTest, ATaskIsForgottenOnceNoReportWaitsAndAThrowingReportCountsOff) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  order.Posted("again-1");
  EXPECT_THROW(order.Apply("again-1", 80, [] { throw std::runtime_error("no agent"); }), std::runtime_error);
  order.Posted("again-1");
  order.Withdrawn("again-1");
  // Nothing waits for the task any more: a new operation's reports start from nothing.
  order.Posted("again-1");
  Apply("again-1", 10);
  order.Finish("again-1", 100, [&] { shown_.push_back(100); });
  EXPECT_EQ(shown_, (std::vector<int32_t>{10, 100}));
}

}  // namespace
}  // namespace Plendsvc
