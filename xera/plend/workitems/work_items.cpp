#include "xeraplend/work_items.h"

#include <string>
#include <utility>

#include "lindrel/app.h"
#include "pybrel/op_id.h"

namespace Xera::PyXeraCommonUtil {
namespace {

// The work as the pool holds it: the scheduling thread's operation id, then the work itself.
class CapturedWork {
 public:
  explicit CapturedWork(const Lindrel::Functor<void()>& work)
      : operationId_(Pybrel::OpIdOnStack::GetOpId()), work_(work) {}

  void operator()() const {
    // An empty id would make the scope invent a new one; work scheduled without an id runs without.
    if (operationId_.empty()) {
      work_();
      return;
    }
    const Pybrel::OpIdOnStack scope("", operationId_);
    work_();
  }

 private:
  std::string operationId_;
  Lindrel::Functor<void()> work_;
};

// Held by the caller while it posts, so a shutdown meanwhile cannot free the pool under it.
Lindrel::Ref<Lindrel::System::ThreadPool> ApplicationPool() {
  return Lindrel::Service::GetApp()->GetThreadPool();
}

}  // namespace

void ScheduleWorkItemWrapper(const Lindrel::Functor<void()>& work) {
  CapturedWork captured(work);
  ApplicationPool()->QueueWorkItem(std::move(captured));
}

void ScheduleTimerWrapper(const Lindrel::Functor<void()>& work, int64_t delay,
                          Lindrel::Ref<Lindrel::System::ScheduledItem>& item) {
  CapturedWork captured(work);
  // The pool hands the timer its own item, which the work has no use for.
  ApplicationPool()->ScheduleWorkItem(
      [captured = std::move(captured)](Lindrel::System::ScheduledItem* /*running*/) { captured(); }, delay,
      item);
}

}  // namespace Xera::PyXeraCommonUtil
