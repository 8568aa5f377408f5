#include "xeraplend/async_task.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lindrel/logger.h"
#include "plendtesting/local_agent.h"
#include "quelo/primitive.h"
#include "xeraplend/plend_connection.h"

namespace Xera::PyXeraMOProviderUtil {
namespace {

using SimPlend::CallEntry;

const std::map<std::string, std::string> kDaemonContext = {{"realUser", "xeramgmtd"}};

class AsyncTaskTest : public ::testing::Test {
 protected:
  AsyncTaskTest() { Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia); }
  ~AsyncTaskTest() override { Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo); }

  // A running task of the agent, as the daemon makes one for an operation.
  std::string CreateTask() {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.addDisks", info);
    return info->key;
  }

  // What the agent holds of the task now.
  Lindrel::Ref<Kiv::TaskInfo> ReadBack(XeraAsyncTask& task) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task.GetInfo(info, false);
    return info;
  }

  // The calls that changed tasks since the last look.
  std::vector<CallEntry> TaskUpdates() {
    std::vector<CallEntry> calls = agent_.TakeCalls();
    std::erase_if(calls, [](const CallEntry& call) {
      return call.targetType != "Task" || call.method == "RetrieveProperties";
    });
    return calls;
  }

  Testing::LogCapture log_;
  PlendTesting::LocalAgent agent_;
};

Lindrel::Ref<Quelo::MethodFault> Fault() { return Lindrel::MakeRef<Quelo::Fault::NotImplemented>(); }
Lindrel::Ref<Quelo::Any> Text(const char* text) {
  return Lindrel::MakeRef<Quelo::Primitive<std::string>>(text);
}

TEST_F(AsyncTaskTest, ProgressDescriptionAndStateReachTheAgentInOrderForTheDaemon) {
  XeraAsyncTask task(CreateTask());
  agent_.TakeCalls();
  const Lindrel::Ref<Quelo::LocalizableMessage> message = Lindrel::MakeRef<Quelo::LocalizableMessage>();
  message->key = "com.xera.addDisks.formatting";

  task.UpdateProgress(40);
  task.UpdateDescription(message);
  task.SetSuccess(Text("done"));

  const std::vector<CallEntry> calls = TaskUpdates();
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0].method, "UpdateTaskProgress");
  EXPECT_EQ(calls[1].method, "UpdateTaskDescription");
  EXPECT_EQ(calls[2].method, "SetTaskState");
  for (const CallEntry& call : calls) {
    EXPECT_EQ(call.targetId, task.GetTaskId());
    EXPECT_EQ(call.context, kDaemonContext) << call.method;
    EXPECT_EQ(call.refusal, "") << call.method;
  }
  const Lindrel::Ref<Kiv::TaskInfo> info = ReadBack(task);
  EXPECT_EQ(info->progress, 40);
  EXPECT_EQ(info->description->key, "com.xera.addDisks.formatting");
  EXPECT_EQ(info->state, Kiv::TaskInfo::State::kSuccess);
  EXPECT_TRUE(log_.Contains("Set task " + task.GetTaskId() + " progress to 40"));
  EXPECT_TRUE(log_.Contains("Set task " + task.GetTaskId() + " desc to com.xera.addDisks.formatting"));
  EXPECT_TRUE(log_.Contains("Set task " + task.GetTaskId() + " state to 2"));
}

TEST_F(AsyncTaskTest, EachFinalFormSendsItsStateResultAndFault) {
  struct Case {
    const char* name;
    void (*finish)(XeraAsyncTask&);
    Kiv::TaskInfo::State state;
    const char* result;  // null for none
    bool fault;
  };
  const std::vector<Case> cases = {
      {"success", [](XeraAsyncTask& t) { t.SetSuccess(Text("ok")); }, Kiv::TaskInfo::State::kSuccess, "ok",
       false},
      {"result without fault", [](XeraAsyncTask& t) { t.SetResult(Text("ok"), nullptr); },
       Kiv::TaskInfo::State::kSuccess, "ok", false},
      {"result with fault", [](XeraAsyncTask& t) { t.SetResult(Text("partial"), Fault()); },
       Kiv::TaskInfo::State::kError, "partial", true},
      // An error carries an empty text, not an absent result.
      {"error", [](XeraAsyncTask& t) { t.SetError(Fault()); }, Kiv::TaskInfo::State::kError, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XeraAsyncTask task(CreateTask());
    EXPECT_FALSE(task.IsCompleted());
    c.finish(task);
    const Lindrel::Ref<Kiv::TaskInfo> info = ReadBack(task);
    EXPECT_EQ(info->state, c.state);
    const auto* result = dynamic_cast<Quelo::Primitive<std::string>*>(info->result.Get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetValue(), c.result);
    EXPECT_EQ(info->error != nullptr, c.fault);
    EXPECT_TRUE(task.IsCompleted());
  }
}

TEST_F(AsyncTaskTest, ATaskThatHasGoneRaisesNotFoundAndCountsAsCompleted) {
  XeraAsyncTask task("haTask-404");
  Lindrel::Ref<Kiv::TaskInfo> info;
  EXPECT_THROW(task.GetInfo(info, false), Quelo::Fault::ManagedObjectNotFound::Exception);
  EXPECT_THROW(task.UpdateProgress(5), Quelo::Fault::ManagedObjectNotFound::Exception);
  EXPECT_THROW(task.SetError(Fault()), Quelo::Fault::ManagedObjectNotFound::Exception);

  info = Lindrel::MakeRef<Kiv::TaskInfo>();
  task.GetInfo(info, true);
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(log_.Contains("[GetInfo] Suppress exception for GetInfo: "));

  EXPECT_TRUE(task.IsCompleted());
  EXPECT_TRUE(log_.Contains(
      "XeraAsyncTask::IsCompleted failed to retrieve TaskInfo for haTask-404, assuming completed"));
}

TEST_F(AsyncTaskTest, TheReferenceAndStubAreMadeOnceAndHandlesAreCounted) {
  const int32_t before = GetLiveTaskCount();
  Lindrel::Ref<XeraAsyncTask> first = Lindrel::MakeRef<XeraAsyncTask>(CreateTask());
  {
    XeraAsyncTask second("haTask-2");
    EXPECT_EQ(GetLiveTaskCount(), before + 2);
  }
  EXPECT_EQ(GetLiveTaskCount(), before + 1);

  std::vector<Kiv::TaskStub*> stubs(8);
  std::vector<std::thread> threads;
  for (Kiv::TaskStub*& slot : stubs) {
    threads.emplace_back([&slot, &first] { slot = first->GetTaskStub(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (Kiv::TaskStub* stub : stubs) {
    EXPECT_EQ(stub, stubs.front());
  }
  EXPECT_EQ(stubs.front()->_GetRequestContext()->values, kDaemonContext);
  EXPECT_EQ(first->GetMoRef(), first->GetMoRef());
  EXPECT_EQ(first->GetMoRef()->GetValue(), first->GetTaskId());
  EXPECT_EQ(first->GetMoRef()->GetTypeName(), "Task");
  first.Reset();
  EXPECT_EQ(GetLiveTaskCount(), before);
}

}  // namespace
}  // namespace Xera::PyXeraMOProviderUtil
