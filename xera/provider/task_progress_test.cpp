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
  for (const int32_t percent : {33, 66, 99}) {
    order.Posted("order-1", percent);
  }
  Apply("order-1", 66);
  Apply("order-1", 33);
  Apply("order-1", 99);
  EXPECT_EQ(shown_, (std::vector<int32_t>{66, 99}));
}

TEST_F(TaskProgressOrderTest, AReportThatWaitsWhenTheOperationEndsIsDropped) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  order.Posted("finished-1", 50);
  order.Finish("finished-1", 100, [&] { shown_.push_back(100); });
  Apply("finished-1", 50);
  EXPECT_EQ(shown_, (std::vector<int32_t>{100}));
}

// An operation that ends where the reports left it shows the highest one posted, at once, whether or not
// its work item ran.
TEST_F(TaskProgressOrderTest, AClosedTaskShowsTheHighestPostedFigureOnce) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  const auto close = [&](const std::string& task) {
    order.Close(task, [&](int32_t percent) { shown_.push_back(percent); });
  };
  order.Posted("waiting-1", 33);
  order.Posted("waiting-1", 66);
  Apply("waiting-1", 33);
  close("waiting-1");
  Apply("waiting-1", 66);
  EXPECT_EQ(shown_, (std::vector<int32_t>{33, 66}));

  shown_.clear();
  order.Posted("ran-1", 40);
  order.Posted("ran-1", -1);  // A report without a figure.
  Apply("ran-1", 40);
  close("ran-1");
  // Nothing waits for a task with no reports, nor for one whose reports all ran.
  close("never-1");
  order.Withdrawn("ran-1");
  close("ran-1");
  EXPECT_EQ(shown_, (std::vector<int32_t>{40}));
}

TEST_F(TaskProgressOrderTest, ATaskIsForgottenOnceNoReportWaitsAndAThrowingReportCountsOff) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  order.Posted("again-1", 80);
  EXPECT_THROW(order.Apply("again-1", 80, [] { throw std::runtime_error("no agent"); }), std::runtime_error);
  order.Posted("again-1", 90);
  order.Withdrawn("again-1");
  // Nothing waits for the task any more: a new operation's reports start from nothing.
  order.Posted("again-1", 10);
  Apply("again-1", 10);
  order.Finish("again-1", 100, [&] { shown_.push_back(100); });
  EXPECT_EQ(shown_, (std::vector<int32_t>{10, 100}));
}

}  // namespace
}  // namespace Plendsvc
