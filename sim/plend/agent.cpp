#include "simplend/agent.h"

#include <atomic>
#include <cstring>

#include "lindrel/format.h"
#include "services.h"

namespace SimPlend {
namespace {

constexpr const char kAnonymous[] = "System.Anonymous";

const char* PrivilegeOf(const Quelo::ManagedMethod& method) {
  const char* privilege =
      method.IsProperty() ? method.GetPropertyInfo()->privilege : method.GetMethodInfo()->privilege;
  return privilege != nullptr ? privilege : "";
}

// The arguments by parameter name, in their text form; secrets masked.
std::map<std::string, std::string> ArgumentTexts(const Quelo::ManagedMethod& method,
                                                 const Quelo::ArgVector& arguments) {
  std::map<std::string, std::string> texts;
  for (int i = 0; i < method.GetParamCount() && static_cast<size_t>(i) < arguments.size(); ++i) {
    const Quelo::ParamInfo& param = method.GetParam(i);
    if (arguments[i] != nullptr) {
      texts[param.name] = Quelo::IsSecret(param) ? "(secret)" : arguments[i]->ToString();
    }
  }
  return texts;
}

// What the record keeps of the way a call ended: the fault's wire name, or that it failed otherwise.
std::string OutcomeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Quelo::MethodFault::Exception& fault) {
    return fault.GetFault()->_GetType()->GetWireName();
  } catch (...) {
    return "failed";
  }
}

[[noreturn]] void ThrowNotAuthenticated(const Quelo::MoRef* target, const char* privilege) {
  Lindrel::Ref<Kiv::Fault::NotAuthenticated> fault(new Kiv::Fault::NotAuthenticated());
  fault->object = new Quelo::MoRef(target->GetTypeName(), target->GetValue());
  fault->privilegeId = privilege;
  fault->Throw();
}

[[noreturn]] void ThrowObjectNotFound(const Quelo::MoRef* target) {
  Lindrel::Ref<Quelo::Fault::ManagedObjectNotFound> fault(new Quelo::Fault::ManagedObjectNotFound());
  fault->obj = new Quelo::MoRef(target->GetTypeName(), target->GetValue());
  fault->Throw();
}

// One client's connection inside the process.
class LocalConnection final : public Quelo::StubAdapter, public Lindrel::ObjectImpl {
 public:
  LocalConnection(Agent& agent, std::string binding) : agent_(agent), binding_(std::move(binding)) {}

  void Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& arguments, Quelo::RequestContext* context,
              Lindrel::Ref<Quelo::Any>& result) override {
    Caller caller{binding_, {}};
    if (context != nullptr) {
      caller.context = context->values;
    }
    agent_.Dispatch(caller, target, method, arguments, result);
  }

 private:
  Agent& agent_;
  const std::string binding_;
};

}  // namespace

class Agent::State {
 public:
  explicit State(AgentSettings settings)
      : sessions(std::move(settings.passwords)),
        objects(new Quelo::LocalAdapter()),
        tasks(
            settings.taskRetention, settings.finishedTaskLimit,
            [this](TaskImpl* task) { objects->Register(task); },
            [this](const Quelo::MoRef* reference) { objects->Unregister(reference); }) {}

  // Makes an object reachable under its identifier.
  void Publish(Quelo::ManagedObject* object) { objects->Register(object); }

  CallRecord calls;
  SessionTable sessions;
  const Lindrel::Ref<Quelo::LocalAdapter> objects;
  TaskStore tasks;
  std::atomic<uint64_t> lastConnection{0};
};

Agent::Agent(AgentSettings settings) : state_(std::make_unique<State>(std::move(settings))) {
  Lindrel::Ref<Kiv::ServiceInstanceContent> content(new Kiv::ServiceInstanceContent());
  const auto publish = [this](Quelo::ManagedObject* object) {
    state_->Publish(object);
    return Lindrel::Ref<Quelo::MoRef>(object->_GetRef());
  };
  content->sessionManager = publish(new SessionManagerImpl(state_->sessions));
  content->taskManager = publish(new TaskManagerImpl(state_->tasks));
  content->proxyService = publish(new ProxyServiceImpl());
  publish(new InternalServiceImpl());
  publish(new ServiceInstanceImpl(content));
}

Agent::~Agent() = default;

Lindrel::Ref<Quelo::StubAdapter> Agent::Connect() {
  return Lindrel::Ref<Quelo::StubAdapter>(
      new LocalConnection(*this, Lindrel::Format("local-%1", ++state_->lastConnection)));
}

void Agent::Dispatch(const Caller& caller, const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                     const Quelo::ArgVector& arguments, Lindrel::Ref<Quelo::Any>& result) {
  state_->tasks.Expire();
  const std::optional<std::string> user = state_->sessions.UserOf(caller.binding);
  CallEntry entry;
  entry.targetType = target->GetTypeName();
  entry.targetId = target->GetValue();
  entry.method = method->GetWireName();
  entry.arguments = ArgumentTexts(*method, arguments);
  entry.context = caller.context;
  entry.user = user.value_or("");
  const uint64_t sequence = state_->calls.Add(std::move(entry));
  try {
    const char* privilege = PrivilegeOf(*method);
    if (!user.has_value() && std::strcmp(privilege, kAnonymous) != 0) {
      ThrowNotAuthenticated(target, privilege);
    }
    const CallerScope scope(caller);
    try {
      state_->objects->Invoke(target, method, arguments, nullptr, result);
    } catch (const Lindrel::NotFoundException&) {
      ThrowObjectNotFound(target);
    }
  } catch (...) {
    state_->calls.Finish(sequence, OutcomeOf(std::current_exception()));
    throw;
  }
  state_->calls.Finish(sequence, CallEntry::kSucceeded);
}

CallRecord& Agent::Calls() { return state_->calls; }

SessionTable& Agent::Sessions() { return state_->sessions; }

}  // namespace SimPlend
