// Calls that a stub starts on the application's thread pool and reports through a completion.

#include <cxxabi.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "lindrel/app.h"
#include "lindrel/format.h"
#include "lindrel/logger.h"
#include "quelo/managed_object.h"

namespace Quelo {
namespace {

using Lindrel::System::ScheduledItem;
using Lindrel::System::ThreadPool;

const Lindrel::Service::Logger& Log() {
  // Never destroyed, so that a call that ends during exit can still log.
  static const auto* const logger = new Lindrel::Ref<Lindrel::Service::Logger>(
      Lindrel::Service::Logger::sDefaultLogger->CreateLogger("QueloStub"));
  return **logger;
}

std::string MethodName(const ManagedMethod& method) {
  return std::string(method.GetOwner()->GetName()) + "." + method.GetName();
}

// Runs the completion; what it throws stays here.
void Report(const InvokeCompletion& completion, const std::string& method, ScheduledItem* item,
            Lindrel::Exception* failure, Any* result) {
  try {
    completion(item, failure, result);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& thrown) {
    Log().Error("The completion of a call of %1 threw %2: %3", method, Lindrel::TypeName(typeid(thrown)),
                thrown.what());
  } catch (...) {
    Log().Error("The completion of a call of %1 threw an exception of unknown type", method);
  }
}

// The failure of a call as the completion receives it: a runtime exception keeps its class (a fault
// its fault), anything else becomes a runtime exception with its text.
std::unique_ptr<Lindrel::Exception> CaptureFailure() {
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const Lindrel::Exception& thrown) {
    return std::unique_ptr<Lindrel::Exception>(thrown.Clone());
  } catch (const std::exception& thrown) {
    return std::make_unique<Lindrel::Exception>(
        Lindrel::Format("%1: %2", Lindrel::TypeName(typeid(thrown)), thrown.what()));
  } catch (...) {
    return std::make_unique<Lindrel::Exception>("An exception of unknown type");
  }
}

// One started call, shared by the pool's work item and the starter until it is scheduled. It reports
// exactly once: from `Run`, or, when the work item is dropped unrun, from its destructor.
class PendingCall {
 public:
  PendingCall(Lindrel::Ref<StubImpl> stub, const ManagedMethod* method, const ArgVector& arguments,
              InvokeCompletion completion, Lindrel::Ref<ThreadPool> pool)
      : stub_(std::move(stub)),
        method_(method),
        arguments_(arguments),
        completion_(std::move(completion)),
        pool_(std::move(pool)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    if (item_ != nullptr && !ran_) {
      ReportDropped();
    }
  }

  // Once the pool holds the work: from now on a drop is reported. Until then the starter's own share
  // keeps this alive, so a drop that happened meanwhile is reported when that share goes.
  void Arm(Lindrel::Ref<ScheduledItem> item) { item_ = std::move(item); }

  void Run(ScheduledItem* item) {
    ran_ = true;
    Lindrel::Ref<Any> result;
    std::unique_ptr<Lindrel::Exception> failure;
    {
      // A call that waits on its peer gives its place in the pool to other work meanwhile.
      const Lindrel::System::BlockingCall blocking(*pool_);
      try {
        stub_->_Invoke_Task(method_, arguments_, result);
      } catch (...) {
        failure = CaptureFailure();
      }
    }
    Report(completion_, MethodName(*method_), item, failure.get(),
           failure != nullptr ? nullptr : result.Get());
  }

 private:
  // Reported on a pool thread, so that the thread that cancelled runs no completion under its own locks;
  // on this thread when the pool takes no more work.
  void ReportDropped() noexcept {
    const auto report = [completion = std::move(completion_), item = std::move(item_),
                         method = MethodName(*method_)] {
      Lindrel::InvalidStateException dropped(
          Lindrel::Format("The call of %1 was cancelled before it began", method));
      Report(completion, method, item.Get(), &dropped, nullptr);
    };
    try {
      pool_->QueueWorkItem(report);
      return;
    } catch (...) {
      // The pool has stopped; it is reported here.
    }
    report();
  }

  const Lindrel::Ref<StubImpl> stub_;
  const ManagedMethod* const method_;
  ArgVector arguments_;
  InvokeCompletion completion_;
  const Lindrel::Ref<ThreadPool> pool_;
  // Written by the starter before it lets go; read by the destructor.
  Lindrel::Ref<ScheduledItem> item_;
  // Written by the pool thread that runs the call; read by the destructor.
  bool ran_ = false;
};

class StartInvokeTable {
 public:
  static StartInvokeTable& Get() {
    static StartInvokeTable* const table = new StartInvokeTable();
    return *table;
  }

  void Set(const ManagedTypeInfo* type, StartInvokeFn start) {
    const std::lock_guard lock(mutex_);
    starts_[type] = start;
  }

  StartInvokeFn Find(const ManagedTypeInfo* type) {
    const std::lock_guard lock(mutex_);
    const auto found = starts_.find(type);
    return found == starts_.end() ? nullptr : found->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const ManagedTypeInfo*, StartInvokeFn> starts_;
};

}  // namespace

void StubImpl::_StartInvoke(const ManagedMethod* method, const ArgVector& arguments,
                            const InvokeCompletion& completion, Lindrel::Ref<ScheduledItem>& item) {
  CheckCall(method, arguments);
  _StartInvoke_Task(method, arguments, completion, item);
}

void StubImpl::_StartInvoke_Task(const ManagedMethod* method, const ArgVector& arguments,
                                 const InvokeCompletion& completion, Lindrel::Ref<ScheduledItem>& item) {
  if (!completion) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("A call of %1 needs a completion", MethodName(*method)));
  }
  Lindrel::Ref<ThreadPool> pool = Lindrel::Service::GetApp()->GetThreadPool();
  auto call =
      std::make_shared<PendingCall>(Lindrel::Ref<StubImpl>(this), method, arguments, completion, pool);
  Lindrel::Ref<ScheduledItem> started;
  // A refusal drops the work item's share of the call while the call is still unarmed: it reports
  // nothing, and the refusal reaches the caller.
  pool->ScheduleWorkItem([call](ScheduledItem* running) { call->Run(running); }, 0, started);
  call->Arm(started);
  item = std::move(started);
}

void SetStartInvoke(const ManagedTypeInfo* type, StartInvokeFn start) {
  StartInvokeTable::Get().Set(type, start);
}

StartInvokeFn GetStartInvoke(const ManagedType* type) {
  return StartInvokeTable::Get().Find(&type->GetManagedInfo());
}

}  // namespace Quelo
