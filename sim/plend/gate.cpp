#include "gate.h"

#include "base/faults.h"
#include "kiv/base_types.h"
#include "lindrel/format.h"

namespace SimPlend {
namespace {

Lindrel::Ref<Quelo::MoRef> CopyOf(const Quelo::MoRef* reference) {
  return Lindrel::MakeRef<Quelo::MoRef>(reference->GetTypeName(), reference->GetValue());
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

std::string UserOf(const Quelo::Activation& activation) {
  const Lindrel::Session* session = activation.GetSession();
  const Lindrel::Ref<Lindrel::SessionAuthData> login = session != nullptr ? session->GetAuthData() : nullptr;
  return login != nullptr ? login->GetUserName() : "";
}

// The fault that refuses a caller without a login a method that is not for everyone; null otherwise.
Lindrel::Ref<Quelo::MethodFault> LoginRefusal(const Quelo::Activation& activation) {
  const std::string_view privilege = Quelo::GetPrivilege(*activation.GetMethod());
  if (activation.IsAuthenticated() || privilege == Quelo::kAnonymousPrivilege) {
    return nullptr;
  }
  const Lindrel::Ref<Kiv::Fault::NotAuthenticated> fault(new Kiv::Fault::NotAuthenticated());
  fault->object = CopyOf(activation.GetTarget());
  fault->privilegeId = privilege;
  return fault.Get();
}

// The stand-in's fault point of the method, "plend.<wire name>", through which a test fails or holds
// its calls: the fault of a failure; null otherwise.
Lindrel::Ref<Quelo::MethodFault> FaultPointRefusal(const Quelo::Activation& activation) {
  const char* method = activation.GetMethod()->GetWireName();
  const uint32_t code = Platform::Faults::Pass(std::string("plend.") + method);
  if (code == 0) {
    return nullptr;
  }
  const Lindrel::Ref<Quelo::Fault::SystemError> fault(new Quelo::Fault::SystemError());
  fault->reason = Lindrel::Format("%1 failed with code %2, as a test asked", method, code);
  return fault.Get();
}

}  // namespace

Gate::Gate(Quelo::AdapterServer& server, TaskStore& tasks, CallRecord& calls)
    : server_(server), tasks_(tasks), calls_(calls) {}

bool Gate::Validate(Quelo::Activation* activation) {
  if (IsTaskGone(*activation)) {
    return false;
  }
  Lindrel::Ref<Quelo::MethodFault> refusal = LoginRefusal(*activation);
  if (refusal == nullptr) {
    refusal = FaultPointRefusal(*activation);
  }
  Record(*activation, refusal);
  if (refusal != nullptr) {
    activation->SetFault(refusal);
    return false;
  }
  return true;
}

bool Gate::IsTaskGone(Quelo::Activation& activation) {
  tasks_.Expire();
  const Quelo::MoRef* target = activation.GetTarget();
  if (server_.LookupObject(target->GetValue()) != nullptr) {
    return false;
  }
  const Lindrel::Ref<Quelo::Fault::ManagedObjectNotFound> fault(new Quelo::Fault::ManagedObjectNotFound());
  fault->obj = CopyOf(target);
  activation.SetFault(fault);
  return true;
}

void Gate::Record(const Quelo::Activation& activation, const Quelo::MethodFault* refusal) {
  const Quelo::MoRef* target = activation.GetTarget();
  const Quelo::ManagedMethod& method = *activation.GetMethod();
  CallEntry entry;
  entry.targetType = target->GetTypeName();
  entry.targetId = target->GetValue();
  entry.method = method.GetWireName();
  entry.arguments = ArgumentTexts(method, activation.GetArguments());
  entry.context = activation.GetRequestContext()->values;
  entry.user = UserOf(activation);
  entry.refusal = refusal != nullptr ? refusal->_GetType()->GetWireName() : "";
  calls_.Add(std::move(entry));
}

}  // namespace SimPlend
