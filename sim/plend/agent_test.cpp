/*
 * Tests the simulated host agent through the stubs its peers use: sessions, tasks, advanced
 * options, proxy endpoints, injected faults and the call record. AgentTest calls an Agent in the
 * same process over one shared connection, and tests that need a second caller open further ones;
 * AgentHostTest repeats the main path over SOAP. A session belongs to a connection, so a test logs
 * in on connection_ before it uses the helpers that need one. Many tests then look past the reply
 * at the session count, the task's info or the recorded calls, to show that a refused call changed
 * nothing.
 */
#include "simplend/agent.h"
#include "simplend/agent_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/faults.h"
#include "base/root.h"
#include "kiv/base_types.h"
#include "plend/agent_types.h"
#include "quelo/quelo.h"
#include "testing/support.h"

namespace SimPlend {
namespace {

using State = Kiv::TaskInfo::State;

constexpr char kPassword[] = "correct horse";

// Whether `call` raises the fault `Fault`.
template <typename Fault, typename Call>
bool Raises(Call call) {
  // The cast also accepts a fault derived from the one asked for. No fault or a different one
  // gives false, while an exception of another kind passes through to the test.
  try {
    call();
  } catch (const Quelo::MethodFault::Exception& failure) {
    return dynamic_cast<Fault*>(failure.GetFault()) != nullptr;
  }
  return false;
}

Lindrel::Ref<Quelo::LocalizableMessage> Message(const char* key) {
  Lindrel::Ref<Quelo::LocalizableMessage> message(new Quelo::LocalizableMessage());
  message->key = key;
  return message;
}

// The retention test counts on the 30 seconds and on the limit of two finished tasks.
AgentSettings Settings() {
  AgentSettings settings;
  settings.passwords = {{"root", kPassword}, {"xeramgmtd", "other"}};
  settings.taskRetention = std::chrono::seconds(30);
  settings.finishedTaskLimit = 2;
  return settings;
}

// A stub of the object `id` over `connection`, whose calls carry `context`.
template <typename Interface>
Lindrel::Ref<Interface> Stub(Quelo::StubAdapter* connection, const char* id,
                             std::map<std::string, std::string> context = {}) {
  // The reference is made from the interface's wire name and the id alone, which lets tests
  // address tasks that were never created, such as haTask-99.
  Lindrel::Ref<Quelo::RequestContext> values(new Quelo::RequestContext());
  values->values = std::move(context);
  Lindrel::Ref<Quelo::MoRef> reference(new Quelo::MoRef(Quelo::GetMoType<Interface>()->GetWireName(), id));
  Lindrel::Ref<Quelo::ManagedObject> stub =
      Quelo::CreateStub(Quelo::GetMoType<Interface>(), reference, connection, values);
  return Lindrel::Ref<Interface>(Lindrel::NarrowToType<Interface>(stub.Get()));
}

class AgentTest : public testing::Test {
 protected:
  // The agent is declared before the connection, so it exists when Connect is called and is
  // destroyed after the fixture has dropped its connection.
  AgentTest() : agent_(Settings()), connection_(agent_.Connect()) {}

  template <typename Interface>
  Lindrel::Ref<Interface> Object(const char* id, std::map<std::string, std::string> context = {}) {
    return Stub<Interface>(connection_, id, std::move(context));
  }

  // Lets a login fault pass to the caller, so that a test can wrap the call in Raises. The session
  // stays tied to the connection given here.
  Lindrel::Ref<Kiv::UserSession> LogIn(Quelo::StubAdapter* connection, const char* user = "root",
                                       const char* password = kPassword) {
    Lindrel::Ref<Kiv::UserSession> session;
    Stub<Kiv::SessionManager>(connection, "ha-sessionmgr")->Login(user, password, std::nullopt, session);
    return session;
  }

  // Goes over connection_, so it raises NotAuthenticated until that connection has logged in.
  Lindrel::Ref<Kiv::TaskInfo> NewTask(const char* descriptionId = "host.XeraSystem.evacuateNode") {
    Lindrel::Ref<Kiv::TaskInfo> info;
    Object<Kiv::TaskManager>("ha-taskmgr")->CreateTask(descriptionId, info);
    return info;
  }

  // Asks the agent anew on each call instead of reusing an earlier info. The read is a call of its
  // own and shows up in the call record.
  Lindrel::Ref<Kiv::TaskInfo> InfoOf(const std::string& id) {
    Lindrel::Ref<Kiv::TaskInfo> info;
    Object<Kiv::Task>(id.c_str())->GetInfo(info);
    return info;
  }

  Testing::TempRoot root_;
  Agent agent_;
  Lindrel::Ref<Quelo::StubAdapter> connection_;
};

TEST_F(AgentTest, ContentNamesTheServicesWithoutALogin) {
  Lindrel::Ref<Kiv::ServiceInstanceContent> content;
  Object<Kiv::ServiceInstance>("ServiceInstance")->RetrieveContent(content);
  ASSERT_NE(content->sessionManager, nullptr);
  EXPECT_EQ(content->sessionManager->GetTypeName(), "SessionManager");
  EXPECT_EQ(content->sessionManager->GetValue(), "ha-sessionmgr");
  EXPECT_EQ(content->taskManager->GetValue(), "ha-taskmgr");
  EXPECT_EQ(content->proxyService->GetValue(), "ha-proxysvc");
}

TEST_F(AgentTest, LoginChecksThePasswordOfTheSettings) {
  // A wrong password, an unknown user with a valid password and an empty password all give the
  // same fault, and the count below shows that none of them left a session.
  EXPECT_TRUE(Raises<Kiv::Fault::InvalidLogin>([&] { LogIn(connection_, "root", "wrong"); }));
  EXPECT_TRUE(Raises<Kiv::Fault::InvalidLogin>([&] { LogIn(connection_, "nobody", kPassword); }));
  EXPECT_TRUE(Raises<Kiv::Fault::InvalidLogin>([&] { LogIn(connection_, "root", ""); }));
  EXPECT_EQ(agent_.Sessions().Count(), 0U);

  const Lindrel::Ref<Kiv::UserSession> session = LogIn(connection_);
  EXPECT_EQ(session->userName, "root");
  EXPECT_EQ(session->key.size(), 32U);
  // Each login gets a fresh key, even for the same user on the same connection.
  EXPECT_NE(LogIn(connection_)->key, session->key);
  EXPECT_EQ(agent_.Sessions().Count(), 1U) << "a second login of one connection replaces its session";
}

TEST_F(AgentTest, OnlyAnonymousMethodsServeACallerWithoutSession) {
  EXPECT_TRUE(Raises<Kiv::Fault::NotAuthenticated>([&] { NewTask(); }));
  LogIn(connection_);
  const Lindrel::Ref<Kiv::TaskInfo> info = NewTask();

  // A second connection to the same agent has no session, although connection_ has logged in.
  const Lindrel::Ref<Quelo::StubAdapter> stranger = agent_.Connect();
  try {
    Stub<Kiv::Task>(stranger, info->key.c_str())->UpdateProgress(1);
    // FAIL returns from the test instead of throwing, so the handler below does not swallow it.
    FAIL() << "a connection without session changed a task";
  } catch (const Quelo::MethodFault::Exception& failure) {
    auto* fault = dynamic_cast<Kiv::Fault::NotAuthenticated*>(failure.GetFault());
    ASSERT_NE(fault, nullptr);
    // The fault names the object that was called and the privilege that the method asks for.
    EXPECT_EQ(fault->object->GetValue(), info->key);
    EXPECT_EQ(fault->privilegeId, "Task.Update");
  }
  // Progress was never set, so the call was refused before it reached the task.
  EXPECT_FALSE(InfoOf(info->key)->progress.has_value());
}

TEST_F(AgentTest, TerminateEndsSessionsByKeyAllOrNone) {
  const Lindrel::Ref<Quelo::StubAdapter> user = agent_.Connect();
  const Lindrel::Ref<Kiv::UserSession> session = LogIn(user);
  LogIn(connection_, "xeramgmtd", "other");
  auto manager = Object<Kiv::SessionManager>("ha-sessionmgr");

  // One valid key beside an unknown one: the call must fail and still leave both sessions, so the
  // valid one may not be ended before all keys have been checked.
  Lindrel::Ref<Quelo::Array<std::string>> keys(new Quelo::Array<std::string>({session->key, "no such key"}));
  EXPECT_TRUE(Raises<Kiv::Fault::NotFound>([&] { manager->Terminate(keys); }));
  EXPECT_EQ(agent_.Sessions().Count(), 2U);

  keys = new Quelo::Array<std::string>({session->key});
  manager->Terminate(keys);
  EXPECT_EQ(agent_.Sessions().Count(), 1U);
  // Even Logout needs a session, so the terminated user cannot call it any more.
  EXPECT_TRUE(Raises<Kiv::Fault::NotAuthenticated>(
      [&] { Stub<Kiv::SessionManager>(user, "ha-sessionmgr")->Logout(); }));

  // The caller's own session was not among the keys and still works; ending it takes the count
  // from 1 to 0.
  manager->Logout();
  EXPECT_EQ(agent_.Sessions().Count(), 0U);
}

TEST_F(AgentTest, ATaskKeepsWhatItsRunnerReports) {
  LogIn(connection_);
  const Lindrel::Ref<Kiv::TaskInfo> created = NewTask();
  EXPECT_EQ(created->state, State::kRunning);
  EXPECT_EQ(created->descriptionId, "host.XeraSystem.evacuateNode");
  EXPECT_EQ(created->task->GetTypeName(), "Task");
  // The task's key is also its object id, which is why the tests build a stub from the key.
  EXPECT_EQ(created->task->GetValue(), created->key);

  auto task = Object<Kiv::Task>(created->key.c_str());
  task->UpdateProgress(42);
  task->UpdateDescription(Message("xera.task.moving"));
  Lindrel::Ref<Quelo::Primitive<std::string>> result(new Quelo::Primitive<std::string>(""));
  Lindrel::Ref<Kiv::Fault::InvalidState> fault(new Kiv::Fault::InvalidState());
  // An error state may carry a result as well as a fault, and both must come back.
  task->SetState(State::kError, result, fault);

  const Lindrel::Ref<Kiv::TaskInfo> info = InfoOf(created->key);
  EXPECT_EQ(info->progress, 42);
  EXPECT_EQ(info->description->key, "xera.task.moving");
  EXPECT_EQ(info->state, State::kError);
  ASSERT_NE(info->result, nullptr);
  EXPECT_TRUE(Quelo::AreEqualAnysInt(info->result, result, 0, false));
  EXPECT_NE(dynamic_cast<Kiv::Fault::InvalidState*>(info->error.Get()), nullptr);
  EXPECT_FALSE(info->cancelled);
}

TEST_F(AgentTest, ATaskRefusesWhatDoesNotFitItsState) {
  LogIn(connection_);
  Lindrel::Ref<Quelo::Primitive<int32_t>> result(new Quelo::Primitive<int32_t>(7));
  Lindrel::Ref<Kiv::Fault::InvalidState> fault(new Kiv::Fault::InvalidState());
  // A case names one call that must be refused. invalidArgument selects the expected fault, and
  // finishFirst brings the task to success before the call.
  struct Case {
    const char* what;
    std::function<void(Kiv::Task&)> call;
    bool invalidArgument;  // else InvalidState, once finished
    bool finishFirst;
  };
  // The first five fail for their arguments while the task runs; the last four would suit a
  // running task and fail only because it has finished.
  const std::vector<Case> cases = {
      {"progress above 100", [](Kiv::Task& t) { t.UpdateProgress(101); }, true, false},
      {"negative progress", [](Kiv::Task& t) { t.UpdateProgress(-1); }, true, false},
      {"message without key", [](Kiv::Task& t) { t.UpdateDescription(Message("")); }, true, false},
      {"result while running", [&](Kiv::Task& t) { t.SetState(State::kRunning, result, nullptr); }, true,
       false},
      {"fault with success", [&](Kiv::Task& t) { t.SetState(State::kSuccess, nullptr, fault); }, true, false},
      {"progress once finished", [](Kiv::Task& t) { t.UpdateProgress(50); }, false, true},
      {"state once finished", [](Kiv::Task& t) { t.SetState(State::kRunning, nullptr, nullptr); }, false,
       true},
      {"second final state", [](Kiv::Task& t) { t.SetState(State::kError, nullptr, nullptr); }, false, true},
      {"cancel once finished", [](Kiv::Task& t) { t.Cancel(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new task for each case keeps them independent. Finished ones pile up beyond the limit of
    // two, but the oldest goes first, so the task under test can still be read.
    const Lindrel::Ref<Kiv::TaskInfo> created = NewTask();
    auto task = Object<Kiv::Task>(created->key.c_str());
    // The value to find again afterwards: UpdateProgress(50) on a finished task, for example, must
    // leave 10.
    task->UpdateProgress(10);
    if (c.finishFirst) {
      task->SetState(State::kSuccess, result, nullptr);
    }
    if (c.invalidArgument) {
      EXPECT_TRUE(Raises<Quelo::Fault::InvalidArgument>([&] { c.call(*task); }));
    } else {
      EXPECT_TRUE(Raises<Kiv::Fault::InvalidState>([&] { c.call(*task); }));
    }
    const Lindrel::Ref<Kiv::TaskInfo> info = InfoOf(created->key);
    EXPECT_EQ(info->progress, 10);
    EXPECT_EQ(info->state, c.finishFirst ? State::kSuccess : State::kRunning);
  }
}

TEST_F(AgentTest, AFaultPointFailsTheNthCallOfAMethod) {
  LogIn(connection_);
  const Lindrel::Ref<Kiv::TaskInfo> created = NewTask();
  auto task = Object<Kiv::Task>(created->key.c_str());
  // Of the calls that follow, the second fails: 10 is stored, 20 is refused and 30 is stored.
  Platform::Faults::Fail("plend.UpdateTaskProgress", 2);
  task->UpdateProgress(10);
  EXPECT_TRUE(Raises<Quelo::Fault::SystemError>([&] { task->UpdateProgress(20); }));
  task->UpdateProgress(30);
  EXPECT_EQ(InfoOf(created->key)->progress, 30);
  // The count includes the call that was made to fail.
  EXPECT_EQ(Platform::Faults::Calls("plend.UpdateTaskProgress"), 3U);
  const std::vector<CallEntry> calls = agent_.Calls().Since(0);
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[calls.size() - 3].refusal, "SystemError")
      << "the failed call, before the third and the read";
  // Fault points are not part of this agent, so they would otherwise stay set for the tests that
  // run after this one.
  Platform::Faults::Reset();
}

TEST_F(AgentTest, CancelMarksARunningTask) {
  LogIn(connection_);
  const Lindrel::Ref<Kiv::TaskInfo> created = NewTask();
  // Cancel only sets a mark; the state stays as it was until the runner reports an end.
  Object<Kiv::Task>(created->key.c_str())->Cancel();
  const Lindrel::Ref<Kiv::TaskInfo> info = InfoOf(created->key);
  EXPECT_TRUE(info->cancelled);
  EXPECT_EQ(info->state, State::kRunning) << "the runner ends a cancelled task";
}

TEST_F(AgentTest, FinishedTasksGoAfterTheirRetentionOrBeyondTheLimit) {
  // With the clock frozen, a task ages only through Advance, so the limits below can be tested to
  // the second.
  Platform::Clock::Freeze();
  LogIn(connection_);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(NewTask()->key);
  }
  // Each test has its own agent, whose task numbers begin at 1.
  EXPECT_EQ(ids[0], "haTask-1");
  auto manager = Object<Kiv::TaskManager>("ha-taskmgr");
  const auto recent = [&] {
    Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>> tasks;
    manager->GetRecentTask(tasks);
    std::vector<std::string> values;
    for (size_t i = 0; i < tasks->GetSize(); ++i) {
      values.push_back(tasks->Get(i)->GetValue());
    }
    return values;
  };
  // The tasks are listed in the order of their creation.
  EXPECT_EQ(recent(), ids);

  // Three finished, two kept: the oldest finished one goes first.
  for (int i : {1, 2, 3}) {
    Object<Kiv::Task>(ids[i].c_str())->SetState(State::kSuccess, nullptr, nullptr);
  }
  // The running ids[0] does not count towards the limit: three finished less two allowed leaves
  // one to drop, and ids[1] finished first.
  EXPECT_EQ(recent(), (std::vector<std::string>{ids[0], ids[2], ids[3]}));
  EXPECT_TRUE(Raises<Quelo::Fault::ManagedObjectNotFound>([&] { InfoOf(ids[1]); }));

  // At 29 seconds all three are still listed. One more second makes exactly 30, and at that age a
  // finished task is already gone.
  Platform::Clock::Advance(std::chrono::seconds(29));
  EXPECT_EQ(recent().size(), 3U);
  Platform::Clock::Advance(std::chrono::seconds(1));
  EXPECT_EQ(recent(), std::vector<std::string>{ids[0]}) << "a running task stays";
  try {
    InfoOf(ids[3]);
    FAIL() << "a task outlived its retention";
  } catch (const Quelo::MethodFault::Exception& failure) {
    auto* fault = dynamic_cast<Quelo::Fault::ManagedObjectNotFound*>(failure.GetFault());
    ASSERT_NE(fault, nullptr);
    // The fault names the id that was asked for, so a caller can tell which task has gone.
    EXPECT_EQ(fault->obj->GetValue(), ids[3]);
  }
  Platform::Clock::Resume();
}

TEST_F(AgentTest, CallersAtOnceKeepTheirOwnSessionsAndTasks) {
  constexpr int kCallers = 4;
  constexpr int kTasks = 25;
  std::vector<std::thread> callers;
  // Counted across threads and checked after the joins, so that the expectation itself runs in the
  // test's own thread.
  std::atomic<int> failures{0};
  for (int c = 0; c < kCallers; ++c) {
    // The loop variable is copied because it changes while the threads run. The rest is captured
    // by reference and outlives them, since they are joined below.
    callers.emplace_back([&, c] {
      const Lindrel::Ref<Quelo::StubAdapter> connection = agent_.Connect();
      // Even callers are root and odd ones xeramgmtd, so two connections at a time share a user
      // and must still keep separate sessions.
      LogIn(connection, c % 2 == 0 ? "root" : "xeramgmtd", c % 2 == 0 ? kPassword : "other");
      auto manager = Stub<Kiv::TaskManager>(connection, "ha-taskmgr");
      for (int i = 0; i < kTasks; ++i) {
        Lindrel::Ref<Kiv::TaskInfo> info;
        manager->CreateTask("x", info);
        auto task = Stub<Kiv::Task>(connection, info->key.c_str());
        task->UpdateProgress(i);
        task->SetState(State::kSuccess, nullptr, nullptr);
        // The bound below comes to 2 + 2 * 4 = 10 tasks, although the callers create 100 between
        // them.
        Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>> recent;
        manager->GetRecentTask(recent);
        // Each other caller may hold a running task and one finished since the last expiry.
        failures += recent->GetSize() > Settings().finishedTaskLimit + 2 * kCallers ? 1 : 0;
      }
      Stub<Kiv::SessionManager>(connection, "ha-sessionmgr")->Logout();
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(agent_.Sessions().Count(), 0U);
  // Each caller logs in and out and makes four calls for each task: 4 * (2 + 25 * 4) = 408
  // records. A lower number would mean that records were lost between threads.
  EXPECT_EQ(agent_.Calls().Since(0).size(), size_t{kCallers * (2 + kTasks * 4)});
}

TEST_F(AgentTest, ACallAfterTheAgentHasGoneFindsNoObject) {
  // Declared outside the block so that the connection outlives the agent it came from.
  Lindrel::Ref<Quelo::StubAdapter> late;
  {
    Agent gone(Settings());
    late = gone.Connect();
    LogIn(late);
  }
  // The agent's destructor has withdrawn the session manager, so even a login, which needs no
  // session, finds nothing to call.
  EXPECT_TRUE(Raises<Quelo::Fault::ManagedObjectNotFound>([&] { LogIn(late); }));
}

TEST_F(AgentTest, AdvancedOptionsAreTheDescriptionsAtEachCall) {
  LogIn(connection_);
  const Lindrel::Ref<Kiv::Option::OptionManager> options =
      Object<Kiv::Option::OptionManager>("ha-adv-options");
  // Turns a reply into key=value lines. Text values appear in quotes, numbers and booleans
  // without, and an option that has no value as (none).
  const auto query = [&](Lindrel::Optional<std::string> name) {
    Lindrel::Ref<Quelo::DataArray<Kiv::Option::OptionValue>> result;
    options->QueryOptions(name, result);
    std::vector<std::string> shown;
    // A reply without an array counts as an empty list.
    for (size_t i = 0; result != nullptr && i < result->GetSize(); ++i) {
      const Kiv::Option::OptionValue& option = *(*result)[i];
      shown.push_back(option.key + "=" + (option.value != nullptr ? option.value->ToString() : "(none)"));
    }
    return shown;
  };
  constexpr char kMode[] = "XERA.DefaultHostDecommissionMode";
  // No description: a host without options.
  EXPECT_EQ(query(std::nullopt), std::vector<std::string>{});
  // Asking for all options of a host without any is fine, but asking for one by name is a fault.
  EXPECT_TRUE(Raises<Kiv::Fault::NotFound>([&] { query(kMode); }));

  // The raw string runs over two lines; the break falls between a key and its value, where JSON
  // allows white space.
  Testing::WriteFile("/etc/drumel/host.json", R"({"advancedOptions": {"XERA.DefaultHostDecommissionMode":
      "noAction", "Net.TcpipHeapMax": 1536, "Misc.Verbose": true, "Misc.Unset": null}})");
  EXPECT_EQ(query(kMode), std::vector<std::string>{R"(XERA.DefaultHostDecommissionMode="noAction")"});
  // Sorted by name, not in the order of the description, which begins with the XERA option. The
  // null option is listed too, without a value.
  EXPECT_EQ(query(std::nullopt),
            (std::vector<std::string>{"Misc.Unset=(none)", "Misc.Verbose=true", "Net.TcpipHeapMax=1536",
                                      R"(XERA.DefaultHostDecommissionMode="noAction")"}));
  // Names are matched with their case.
  EXPECT_TRUE(Raises<Kiv::Fault::NotFound>([&] { query("xera.defaulthostdecommissionmode"); }));
  // A change of the description is the next call's answer.
  Testing::WriteFile("/etc/drumel/host.json",
                     R"({"advancedOptions": {"XERA.DefaultHostDecommissionMode": ""}})");
  EXPECT_EQ(query(kMode), std::vector<std::string>{R"(XERA.DefaultHostDecommissionMode="")"});
  // The new description replaces the old one as a whole, so an option that it no longer holds is
  // gone.
  EXPECT_TRUE(Raises<Kiv::Fault::NotFound>([&] { query("Net.TcpipHeapMax"); }));

  // These have an array in place of the object, an option without a name, an array as a value, a
  // fraction, and JSON that breaks off. Three of them do not mention the option asked for, yet the
  // answer is SystemError and not NotFound, so the description is checked before the name is
  // looked up.
  for (const char* description :
       {R"({"advancedOptions": ["XERA.DefaultHostDecommissionMode"]})", R"({"advancedOptions": {"": "x"}})",
        R"({"advancedOptions": {"Net.Sizes": [1, 2]}})", R"({"advancedOptions": {"Net.Ratio": 1.5}})", "{"}) {
    SCOPED_TRACE(description);
    Testing::WriteFile("/etc/drumel/host.json", description);
    try {
      query(kMode);
      // Unlike FAIL, this does not leave the test, so the remaining descriptions are still tried.
      ADD_FAILURE() << "an option was read";
    } catch (const Quelo::MethodFault::Exception& failure) {
      const auto* fault = dynamic_cast<Quelo::Fault::SystemError*>(failure.GetFault());
      ASSERT_NE(fault, nullptr);
      // Named where it lies, under the root.
      const std::string path = Platform::ResolvePath("/etc/drumel/host.json");
      // Makes sure that the root changes the path; otherwise the check below could not tell the
      // resolved path from the plain one.
      ASSERT_NE(path, "/etc/drumel/host.json");
      EXPECT_NE(fault->reason.find("invalid host description " + path + ": "), std::string::npos)
          << fault->reason;
    }
  }
}

// What the agent's peers do: a SOAP connection of their own, whose login stays with its cookie.
TEST(AgentHostTest, APeerOverSoapLogsInRunsATaskAndIsTerminated) {
  // Without the fixture the test needs a root of its own, made before the host and destroyed after
  // it.
  const Testing::TempRoot root;
  AgentHost host(Settings());
  // Two connections with separate cookies stand for two peers, so each has to log in for itself.
  const Lindrel::Ref<Quelo::StubAdapter> user = host.ConnectOverSoap();
  const Lindrel::Ref<Quelo::StubAdapter> daemon = host.ConnectOverSoap();
  const std::map<std::string, std::string> context = {{"realUser", "xeramgmtd"}};

  Lindrel::Ref<Kiv::UserSession> session;
  Stub<Kiv::SessionManager>(user, "ha-sessionmgr")->Login("root", kPassword, std::nullopt, session);
  Lindrel::Ref<Kiv::TaskInfo> info;
  Stub<Kiv::TaskManager>(user, "ha-taskmgr", context)->CreateTask("x", info);
  auto task = Stub<Kiv::Task>(user, info->key.c_str(), context);
  task->UpdateProgress(99);
  task->GetInfo(info);
  EXPECT_EQ(info->progress, 99);

  Lindrel::Ref<Kiv::UserSession> own;
  auto manager = Stub<Kiv::SessionManager>(daemon, "ha-sessionmgr", context);
  manager->Login("xeramgmtd", "other", std::nullopt, own);
  // The daemon ends a session of another user on another connection by its key alone. The user's
  // existing stub is refused from its next call on.
  manager->Terminate(Lindrel::MakeRef<Quelo::Array<std::string>>(std::vector<std::string>{session->key}));
  EXPECT_TRUE(Raises<Kiv::Fault::NotAuthenticated>([&] { task->UpdateProgress(1); }));
  // The daemon's own session is still valid, so the missing task is what makes this call fail.
  EXPECT_TRUE(Raises<Quelo::Fault::ManagedObjectNotFound>([&] {
    Stub<Kiv::Task>(daemon, "haTask-99", context)->GetInfo(info);
  })) << "what a task monitor takes for a task that has gone";

  const std::vector<CallEntry> calls = host.GetAgent().Calls().Since(0);
  // The user's Login, CreateTask, UpdateProgress and GetInfo, the daemon's Login and Terminate,
  // and the refused UpdateProgress. The call on haTask-99 reached no object and is not counted.
  ASSERT_EQ(calls.size(), 7U);
  EXPECT_EQ(calls[2].context, context) << "the SOAP header carries the request context";
  EXPECT_EQ(calls[2].user, "root");
  EXPECT_EQ(calls[6].refusal, "NotAuthenticated");
}

TEST_F(AgentTest, ProxyServiceKeepsOneEndpointANamespace) {
  LogIn(connection_);
  auto proxy = Object<Kiv::ProxyService>("ha-proxysvc");
  Lindrel::Ref<Kiv::ProxyService::LocalServiceSpec> local(new Kiv::ProxyService::LocalServiceSpec());
  local->serviceNamespace = "/xera/mob";
  local->accessMode = Kiv::ProxyService::ACCESSMODE_HTTPSWITHREDIRECT;
  local->port = 8090;
  proxy->AddEndpoint(local);
  // One namespace takes one endpoint, and adding it again is refused instead of replacing the
  // first.
  EXPECT_TRUE(Raises<Kiv::Fault::AlreadyExists>([&] { proxy->AddEndpoint(local); }));

  Lindrel::Ref<Kiv::ProxyService::NamedPipeServiceSpec> pipe(new Kiv::ProxyService::NamedPipeServiceSpec());
  pipe->serviceNamespace = "/other";
  pipe->accessMode = "sometimes";
  EXPECT_TRUE(Raises<Quelo::Fault::InvalidArgument>([&] { proxy->AddEndpoint(pipe); }));
  // The same spec is accepted once its mode is valid, so the refused attempt did not occupy the
  // namespace.
  pipe->accessMode = Kiv::ProxyService::ACCESSMODE_HTTPONLY;
  pipe->pipeName = "/var/run/drumel/other";
  proxy->AddEndpoint(pipe);

  Lindrel::Ref<Quelo::DataArray<Kiv::ProxyService::EndpointSpec>> list;
  proxy->GetEndpointList(list);
  ASSERT_EQ(list->GetSize(), 2U);
  EXPECT_TRUE(Quelo::AreEqualAnysInt(list->Get(0), local, 0, false)) << "the subclass travels";

  // Removal goes by namespace: a base spec without port or mode removes the local endpoint, and a
  // second attempt finds none.
  Lindrel::Ref<Kiv::ProxyService::EndpointSpec> byNamespace(new Kiv::ProxyService::EndpointSpec());
  byNamespace->serviceNamespace = "/xera/mob";
  proxy->RemoveEndpoint(byNamespace);
  EXPECT_TRUE(Raises<Kiv::Fault::NotFound>([&] { proxy->RemoveEndpoint(byNamespace); }));
  proxy->GetEndpointList(list);
  ASSERT_EQ(list->GetSize(), 1U);
  EXPECT_EQ(list->Get(0)->serviceNamespace, "/other");
}

TEST_F(AgentTest, TheRecordHoldsTheCallsInOrderWithTheirContext) {
  const std::map<std::string, std::string> context = {{"realUser", "xeramgmtd"}};
  // Refused calls belong in the record too, each with the name of its fault.
  EXPECT_TRUE(Raises<Kiv::Fault::InvalidLogin>([&] { LogIn(connection_, "root", "guess"); }));
  EXPECT_TRUE(Raises<Kiv::Fault::NotAuthenticated>([&] { NewTask(); }));
  LogIn(connection_);
  Lindrel::Ref<Kiv::TaskInfo> info;
  Object<Kiv::TaskManager>("ha-taskmgr", context)->CreateTask("HostSystem.enterMaintenanceMode", info);
  Object<Kiv::Task>(info->key.c_str(), context)->UpdateProgress(5);
  Lindrel::Ref<Quelo::Primitive<std::string>> value(new Quelo::Primitive<std::string>("on"));
  Object<Plend::PlendsvcManager>("ha-internalsvc-plendsvcmgr", context)
      ->UpdateXeraProperty("xera.enabled", value);
  // The seventh call of this test, but only six are recorded, because no object took it.
  EXPECT_TRUE(Raises<Quelo::Fault::ManagedObjectNotFound>([&] { InfoOf("haTask-99"); }));

  const std::vector<CallEntry> calls = agent_.Calls().Since(0);
  struct Expected {
    const char* method;
    const char* targetId;
    const char* user;
    const char* refusal;
  };
  // The user is the one the connection had when the call arrived, so even the login that succeeds
  // is recorded without one. The key's characters belong to info, which outlives the table.
  const std::vector<Expected> expected = {
      {"Login", "ha-sessionmgr", "", ""},
      {"CreateTask", "ha-taskmgr", "", "NotAuthenticated"},
      {"Login", "ha-sessionmgr", "", ""},
      {"CreateTask", "ha-taskmgr", "root", ""},
      {"UpdateTaskProgress", info->key.c_str(), "root", ""},
      {"UpdateXeraProperty", "ha-internalsvc-plendsvcmgr", "root", ""},
  };
  ASSERT_EQ(calls.size(), expected.size()) << "a call on no object is not recorded";
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // Sequence numbers begin at 1, one ahead of the index.
    EXPECT_EQ(calls[i].sequence, i + 1);
    EXPECT_EQ(calls[i].method, expected[i].method);
    EXPECT_EQ(calls[i].targetId, expected[i].targetId);
    EXPECT_EQ(calls[i].user, expected[i].user);
    EXPECT_EQ(calls[i].refusal, expected[i].refusal);
  }
  // The record keeps a fixed text in place of the password, whether or not the login succeeds.
  EXPECT_EQ(calls[0].arguments.at("password"), "(secret)");
  // An optional argument that was not given has no entry at all, not an empty one.
  EXPECT_EQ(calls[0].arguments.count("locale"), 0U);
  EXPECT_TRUE(calls[2].context.empty());
  EXPECT_EQ(calls[3].context, context);
  EXPECT_EQ(calls[4].targetType, "Task");
  // Arguments are kept as text: the number 5 becomes 5 without quotes, whereas the property path
  // below keeps its quotes.
  EXPECT_EQ(calls[4].arguments.at("percentDone"), "5");
  EXPECT_EQ(calls[5].arguments.at("propertyPath"), "\"xera.enabled\"");
  // Since leaves out the number it is given: of the sequences 1 to 6, only 6 lies beyond 5.
  EXPECT_EQ(agent_.Calls().Since(5).size(), 1U);
}

}  // namespace
}  // namespace SimPlend
