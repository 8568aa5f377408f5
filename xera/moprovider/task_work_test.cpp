// The asynchronous pattern over the provider on the simulated host: whatever the operation does, the
// datastore is pushed and then the task is finished, with the operation's result or fault, or with the
// fault of what it threw.

#include "task_work.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/base_types.h"
#include "provider_fixture.h"
#include "quelo/primitive.h"
#include "quelo/runtime_fault.h"
#include "xeralib/exceptions.h"
#include "xeraplend/async_task.h"
#include "xeraplend/plend_connection.h"

namespace Xera::MoProvider {
namespace {

using Xera::PyXeraMOProviderUtil::XeraAsyncTask;

class TaskWorkTest : public ProviderTesting::ProviderTest {
 protected:
  Plendsvc::TaskRef CreateTask() {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.addDisks", info);
    return Lindrel::MakeRef<XeraAsyncTask>(info->key);
  }

  // The datastore pushes and task state changes that reached the agent, in order.
  std::vector<std::string> Finishing() {
    std::vector<std::string> seen;
    for (const SimPlend::CallEntry& call : Agent().TakeCalls()) {
      if (call.method == "RefreshXeraDatastore" || call.method == "SetTaskState") {
        seen.push_back(call.method + (call.method == "SetTaskState" ? " " + call.arguments.at("state") : ""));
      }
    }
    return seen;
  }

  static Lindrel::Ref<Kiv::TaskInfo> ReadBack(XeraAsyncTask& task) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task.GetInfo(info, false);
    return info;
  }
};

TEST_F(TaskWorkTest, TheTaskEndsWithTheResultTheFaultOrWhatTheOperationThrew) {
  const Plendsvc::TaskRef succeeding = CreateTask();
  RunTaskOperation(
      Provider(), succeeding,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>& result,
         Plendsvc::FaultRef&) { result = Lindrel::MakeRef<Quelo::Primitive<std::string>>("done"); });
  const Lindrel::Ref<Kiv::TaskInfo> done = ReadBack(*succeeding);
  EXPECT_EQ(done->state, Kiv::TaskInfo::State::kSuccess);
  EXPECT_EQ(Lindrel::NarrowToType<Quelo::Primitive<std::string>>(done->result)->GetValue(), "done");

  const Plendsvc::TaskRef faulting = CreateTask();
  RunTaskOperation(
      Provider(), faulting,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>&,
         Plendsvc::FaultRef& fault) { fault = Lindrel::MakeRef<Quelo::Fault::NotImplemented>(); });
  const Lindrel::Ref<Kiv::TaskInfo> faulted = ReadBack(*faulting);
  EXPECT_EQ(faulted->state, Kiv::TaskInfo::State::kError);
  EXPECT_NE(dynamic_cast<Quelo::Fault::NotImplemented*>(faulted->error.Get()), nullptr);

  const Plendsvc::TaskRef throwing = CreateTask();
  Agent().TakeCalls();
  RunTaskOperation(Provider(), throwing,
                   [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&,
                      Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef&) {
                     result = Lindrel::MakeRef<Quelo::Primitive<std::string>>("half");
                     throw Trunctl::Lib::Xera::XeraCtlException("library refused");
                   });
  const Lindrel::Ref<Kiv::TaskInfo> thrown = ReadBack(*throwing);
  EXPECT_EQ(thrown->state, Kiv::TaskInfo::State::kError);
  const auto* runtime = dynamic_cast<Quelo::RuntimeFault*>(thrown->error.Get());
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->message, "Trunctl::Lib::Xera::XeraCtlException: library refused");
  EXPECT_EQ(Finishing(), (std::vector<std::string>{"RefreshXeraDatastore", "SetTaskState error"}));
}

TEST_F(TaskWorkTest, AnOperationThatHandsTheTaskOnIsLeftAloneUnlessItThrows) {
  const Plendsvc::TaskRef handedOn = CreateTask();
  Agent().TakeCalls();
  RunTaskOperation(
      Provider(), handedOn,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>&,
         Plendsvc::FaultRef&) {},
      TaskEnd::kByOperation);
  EXPECT_EQ(Finishing(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(*handedOn)->state, Kiv::TaskInfo::State::kRunning);

  const Plendsvc::TaskRef refused = CreateTask();
  RunTaskOperation(
      Provider(), refused,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>&,
         Plendsvc::FaultRef&) { throw Trunctl::Lib::Xera::XeraCtlException("cannot hand on"); },
      TaskEnd::kByOperation);
  EXPECT_EQ(ReadBack(*refused)->state, Kiv::TaskInfo::State::kError);
  EXPECT_EQ(Finishing(), (std::vector<std::string>{"RefreshXeraDatastore", "SetTaskState error"}));
}

TEST_F(TaskWorkTest, AResultEndWritesAnEmptyResultAsSuccessAndAFaultAsError) {
  const Plendsvc::TaskRef empty = CreateTask();
  RunTaskOperation(
      Provider(), empty,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>&,
         Plendsvc::FaultRef&) {},
      TaskEnd::kResult);
  const Lindrel::Ref<Kiv::TaskInfo> done = ReadBack(*empty);
  EXPECT_EQ(done->state, Kiv::TaskInfo::State::kSuccess);
  EXPECT_EQ(done->result, nullptr);

  const Plendsvc::TaskRef faulted = CreateTask();
  RunTaskOperation(
      Provider(), faulted,
      [](Plendsvc::XeraSystemProvider&, const Plendsvc::TaskRef&, Lindrel::Ref<Quelo::Any>&,
         Plendsvc::FaultRef& fault) { fault = Lindrel::MakeRef<Quelo::Fault::NotImplemented>(); },
      TaskEnd::kResult);
  EXPECT_EQ(ReadBack(*faulted)->state, Kiv::TaskInfo::State::kError);
}

}  // namespace
}  // namespace Xera::MoProvider
