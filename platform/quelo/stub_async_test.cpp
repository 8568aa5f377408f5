// Calls that stubs start on the application's pool: what is checked first, how each ending is
// reported, and what a completion may not do. The method sweep drives every method this way; these
// cases need a peer or a pool that the test holds still.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "kiv/base_types.h"
#include "lindrel/app.h"
#include "quelo/quelo.h"
#include "testing/support.h"
#include "testing_calls.h"

namespace Quelo {
namespace {

using Lindrel::System::ScheduledItem;
using Lindrel::System::ThreadPool;
constexpr auto kPatience = std::chrono::minutes(1);

// Answers every call with `answer`, or runs `raise`; holds each call at its gate while the gate is shut.
class Peer final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const MoRef* target, const ManagedMethod* /*method*/, const ArgVector& /*arguments*/,
              RequestContext* /*context*/, Lindrel::Ref<Any>& result) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    target_ = target->GetValue();
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return open_; });
    if (raise) {
      raise();
    }
    result = answer;
  }

  void Shut() { SetOpen(false); }
  void Open() { SetOpen(true); }

  [[nodiscard]] bool WaitForCall() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return calls_ > 0; });
  }

  int Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string Target() const {
    const std::lock_guard lock(mutex_);
    return target_;
  }

  Lindrel::Ref<Any> answer;
  std::function<void()> raise;

 private:
  void SetOpen(bool open) {
    const std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int calls_ = 0;
  std::string target_;
};

// Keeps every thread that the application's pool may run busy until released, so that work which
// arrives meanwhile waits in the queue.
class BusyPool {
 public:
  BusyPool() : state_(std::make_shared<State>()) {
    ThreadPool* pool = Lindrel::Service::GetApp()->GetThreadPool();
    for (size_t i = 0; i < ThreadPool::kDefaultMaxRunningThreads; ++i) {
      pool->QueueWorkItem([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->busy;
        state->changed.notify_all();
        state->changed.wait_for(lock, kPatience, [&state] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    EXPECT_TRUE(state_->changed.wait_for(
        lock, kPatience, [this] { return state_->busy == ThreadPool::kDefaultMaxRunningThreads; }));
  }
  BusyPool(const BusyPool&) = delete;
  ~BusyPool() { Release(); }

  void Release() {
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t busy = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

class StubAsync : public testing::Test {
 protected:
  StubAsync() : peer_(new Peer()) {
    peer_->answer = new Kiv::UserSession();
    login_ = Method("kiv.SessionManager", "login");
    refresh_ = Method("kiv.host.NetworkSystem", "refresh");
    stub_ =
        new Kiv::SessionManagerStub(Lindrel::Ref<MoRef>(new MoRef("SessionManager", "sm-1")), peer_, nullptr);
  }

  static const ManagedMethod* Method(const char* type, const char* name) {
    return static_cast<const ManagedType*>(FindTypeByName(type))->FindMethod(name);
  }

  static ArgVector LoginArguments() {
    return {new Primitive<std::string>("root"), new Primitive<std::string>("secret"), nullptr};
  }

  Lindrel::Ref<Peer> peer_;
  const ManagedMethod* login_;
  const ManagedMethod* refresh_;
  Lindrel::Ref<Kiv::SessionManagerStub> stub_;
};

TEST_F(StubAsync, CallsAreCheckedBeforeAnythingIsSent) {
  const Testing::ScopedApp app;
  ArgVector none;
  ArgVector shortened{new Primitive<std::string>("root")};
  Lindrel::Ref<Any> result;
  Lindrel::Ref<ScheduledItem> item;
  Testing::CallOutcome outcome;

  // No method, a method of another type, and a count that does not fit the parameters.
  EXPECT_THROW(stub_->_Invoke(nullptr, none, result), Lindrel::TypeMismatchException);
  EXPECT_THROW(stub_->_Invoke(refresh_, none, result), Lindrel::TypeMismatchException);
  EXPECT_THROW(stub_->_Invoke(login_, shortened, result), Lindrel::InvalidArgumentException);
  EXPECT_THROW(stub_->_StartInvoke(nullptr, none, outcome.Completion(), item),
               Lindrel::TypeMismatchException);
  EXPECT_THROW(stub_->_StartInvoke(refresh_, none, outcome.Completion(), item),
               Lindrel::TypeMismatchException);
  EXPECT_THROW(stub_->_StartInvoke(login_, shortened, outcome.Completion(), item),
               Lindrel::InvalidArgumentException);
  // A call whose end nobody would hear of.
  EXPECT_THROW(stub_->_StartInvoke_Task(login_, LoginArguments(), nullptr, item),
               Lindrel::InvalidArgumentException);
  EXPECT_EQ(peer_->Calls(), 0);
  EXPECT_EQ(item, nullptr);

  ArgVector arguments = LoginArguments();
  stub_->_Invoke(login_, arguments, result);
  EXPECT_EQ(result, peer_->answer);
  EXPECT_EQ(outcome.Reports(), 0);
}

TEST_F(StubAsync, ARefusedStartThrowsAndNeverReports) {
  Testing::CallOutcome outcome;
  Lindrel::Ref<ScheduledItem> item;
  ASSERT_FALSE(Lindrel::Service::IsAppInitialized());
  EXPECT_THROW(stub_->_StartInvoke_Task(login_, LoginArguments(), outcome.Completion(), item),
               Lindrel::InvalidStateException);
  {
    const Testing::ScopedApp app;
    Platform::Faults::Fail("lindrel.ThreadPool.ScheduleWorkItem");
    EXPECT_THROW(stub_->_StartInvoke(login_, LoginArguments(), outcome.Completion(), item),
                 Lindrel::Exception);
  }
  // The pool has been shut down and joined: whatever it held has ended.
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(outcome.Reports(), 0);
  EXPECT_EQ(peer_->Calls(), 0);
}

TEST_F(StubAsync, TheCallRunsOnThePoolAndOutlivesItsStub) {
  const Testing::ScopedApp app;
  Testing::CallOutcome outcome;
  Lindrel::Ref<ScheduledItem> item;
  peer_->Shut();
  stub_->_StartInvoke_Task(login_, LoginArguments(), outcome.Completion(), item);
  stub_.Reset();
  ASSERT_TRUE(peer_->WaitForCall());
  EXPECT_FALSE(item->Cancel()) << "the call has begun";
  EXPECT_EQ(outcome.Reports(), 0);

  peer_->Open();
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(peer_->Target(), "sm-1");
  EXPECT_EQ(outcome.Item(), item.Get());
  EXPECT_EQ(outcome.Failure(), nullptr);
  EXPECT_EQ(outcome.Result(), peer_->answer);
  EXPECT_NE(outcome.Thread(), std::this_thread::get_id());
  EXPECT_FALSE(item->IsCancelled());
}

TEST_F(StubAsync, ACallCancelledBeforeItBeganReportsOnce) {
  Testing::CallOutcome outcome;
  Lindrel::Ref<ScheduledItem> item;
  {
    const Testing::ScopedApp app;
    BusyPool busy;
    stub_->_StartInvoke(login_, LoginArguments(), outcome.Completion(), item);
    ASSERT_TRUE(item->Cancel());
    EXPECT_TRUE(item->IsCancelled());
    EXPECT_FALSE(item->Cancel());
    // Reported on the pool, which is still busy.
    EXPECT_EQ(outcome.Reports(), 0);
    busy.Release();
    ASSERT_TRUE(outcome.Wait());
    EXPECT_NE(outcome.Thread(), std::this_thread::get_id());
  }
  EXPECT_EQ(outcome.Reports(), 1);
  EXPECT_EQ(outcome.Item(), item.Get());
  const auto* cancelled = dynamic_cast<const Lindrel::InvalidStateException*>(outcome.Failure());
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->GetMessage(), "The call of kiv.SessionManager.login was cancelled before it began");
  EXPECT_EQ(outcome.Result(), nullptr);
  EXPECT_EQ(peer_->Calls(), 0);
}

TEST_F(StubAsync, ACallDroppedWhenThePoolTakesNoMoreWorkIsReportedOnTheDroppingThread) {
  const Testing::ScopedApp app;
  BusyPool busy;
  Testing::CallOutcome outcome;
  Lindrel::Ref<ScheduledItem> item;
  stub_->_StartInvoke_Task(login_, LoginArguments(), outcome.Completion(), item);
  Platform::Faults::Fail("lindrel.ThreadPool.QueueWorkItem");
  ASSERT_TRUE(item->Cancel());
  EXPECT_EQ(outcome.Reports(), 1);
  EXPECT_EQ(outcome.Thread(), std::this_thread::get_id());
  EXPECT_NE(dynamic_cast<const Lindrel::InvalidStateException*>(outcome.Failure()), nullptr);
  EXPECT_EQ(peer_->Calls(), 0);
}

// Answers each call with its first argument.
class Echo final : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const MoRef* /*target*/, const ManagedMethod* /*method*/, const ArgVector& arguments,
              RequestContext* /*context*/, Lindrel::Ref<Any>& result) override {
    result = arguments.at(0);
  }
};

// One stub, many callers at once: each call keeps its own arguments and hears of its own end.
TEST_F(StubAsync, ConcurrentCallsOnOneStubEachReportTheirOwnEnd) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 16;
  const Testing::ScopedApp app;
  Lindrel::Ref<Kiv::SessionManagerStub> shared(new Kiv::SessionManagerStub(
      Lindrel::Ref<MoRef>(new MoRef("SessionManager", "sm-1")), new Echo(), nullptr));
  std::vector<std::unique_ptr<Testing::CallOutcome>> outcomes(kThreads * kCallsEach);
  std::vector<std::thread> callers;
  for (int thread = 0; thread < kThreads; ++thread) {
    callers.emplace_back([&, thread] {
      for (int call = 0; call < kCallsEach; ++call) {
        const int index = thread * kCallsEach + call;
        outcomes[index] = std::make_unique<Testing::CallOutcome>();
        const ArgVector arguments{new Primitive<std::string>("user-" + std::to_string(index)),
                                  new Primitive<std::string>("secret"), nullptr};
        Lindrel::Ref<ScheduledItem> item;
        shared->_StartInvoke_Task(login_, arguments, outcomes[index]->Completion(), item);
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i]->Wait());
    EXPECT_EQ(outcomes[i]->Reports(), 1);
    const auto* echoed = dynamic_cast<const Primitive<std::string>*>(outcomes[i]->Result().Get());
    ASSERT_NE(echoed, nullptr);
    EXPECT_EQ(echoed->GetValue(), "user-" + std::to_string(i));
  }
}

// What the peer throws is thrown as it is by the synchronous call, which leaves its holder alone, and
// delivered as a runtime exception by the asynchronous one.
TEST_F(StubAsync, FailuresOfEveryKindAreDelivered) {
  const Testing::ScopedApp app;
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::function<bool(const Lindrel::Exception&)> delivered;
  };
  const Case cases[] = {
      {"a runtime exception keeps its class", [] { throw Lindrel::IOException("peer gone"); },
       [](const Lindrel::Exception& failure) {
         return dynamic_cast<const Lindrel::IOException*>(&failure) != nullptr &&
                failure.GetMessage() == "peer gone";
       }},
      {"a standard exception keeps its text", [] { throw std::out_of_range("slot 9"); },
       [](const Lindrel::Exception& failure) { return failure.GetMessage() == "std::out_of_range: slot 9"; }},
      {"anything else is named as such", [] { throw 7; },
       [](const Lindrel::Exception& failure) {
         return failure.GetMessage() == "An exception of unknown type";
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    peer_->raise = each.raise;
    Lindrel::Ref<Any> kept(new Primitive<std::string>("before"));
    Lindrel::Ref<Any> result = kept;
    ArgVector arguments = LoginArguments();
    bool thrown = false;
    try {
      stub_->_Invoke(login_, arguments, result);
    } catch (...) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(result, kept);

    Testing::CallOutcome outcome;
    Lindrel::Ref<ScheduledItem> item;
    stub_->_StartInvoke(login_, arguments, outcome.Completion(), item);
    ASSERT_TRUE(outcome.Wait());
    ASSERT_NE(outcome.Failure(), nullptr);
    EXPECT_TRUE(each.delivered(*outcome.Failure())) << outcome.Failure()->GetMessage();
    EXPECT_EQ(outcome.Result(), nullptr);
  }
}

TEST_F(StubAsync, ACompletionThatThrowsIsLoggedAndGoesNoFurther) {
  const ::Testing::LogCapture log;
  const Testing::ScopedApp app;
  Lindrel::Ref<ManagedObject> network =
      CreateStub(refresh_->GetOwner(), Lindrel::Ref<MoRef>(new MoRef("HostNetworkSystem", "networkSystem")),
                 peer_, nullptr);
  auto* stub = Lindrel::NarrowToType<StubImpl>(network.Get());
  Lindrel::Ref<ScheduledItem> item;
  stub->_StartInvoke_Task(
      refresh_, {}, [](ScheduledItem*, Lindrel::Exception*, Any*) { throw std::runtime_error("careless"); },
      item);
  EXPECT_TRUE(::Testing::Eventually([&log] {
    return log.Contains(
        "The completion of a call of kiv.host.NetworkSystem.refresh threw std::runtime_error: careless");
  }));

  // The pool goes on, and did not see the exception.
  Testing::CallOutcome outcome;
  stub->_StartInvoke_Task(refresh_, {}, outcome.Completion(), item);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_FALSE(log.Contains("A work item failed"));
}

}  // namespace
}  // namespace Quelo
