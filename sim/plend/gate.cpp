#include "gate.h"

#include "base/faults.h"
#include "kiv/base_types.h"
#include "lindrel/format.h"
#include "served.h"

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

// The stand-in's fault point of the method, "plend.<wire name>": a test can fail or hold its calls.
bool PassFaultPoint(Quelo::Activation& activation) {
  const char* method = activation.GetMethod()->GetWireName();
  const uint32_t code = Platform::Faults::Pass(std::string("plend.") + method);
  if (code == 0) {
    return true;
  }
  const Lindrel::Ref<Quelo::Fault::SystemError> fault(new Quelo::Fault::SystemError());
  fault->reason = Lindrel::Format("%1 failed with code %2, as a test asked", method, code);
  activation.SetFault(fault);
  return false;
}

}  // namespace

Gate::Gate(Quelo::AdapterServer& server, TaskStore& tasks, CallRecord& calls)
    : server_(server), tasks_(tasks), calls_(calls) {}

bool Gate::Validate(Quelo::Activation* activation) {
  const Quelo::MoRef* target = activation->GetTarget();
  tasks_.Expire();
  if (server_.LookupObject(target->GetValue()) == nullptr) {
    const Lindrel::Ref<Quelo::Fault::ManagedObjectNotFound> fault(new Quelo::Fault::ManagedObjectNotFound());
    fault->obj = CopyOf(target);
    activation->SetFault(fault);
    return false;
  }

  const Quelo::ManagedMethod& method = *activation->GetMethod();
  CallEntry entry;
  entry.targetType = target->GetTypeName();
  entry.targetId = target->GetValue();
  entry.method = method.GetWireName();
  entry.arguments = ArgumentTexts(method, activation->GetArguments());
  entry.context = activation->GetRequestContext()->values;
  entry.user = UserOf(*activation);
  calls_.Add(std::move(entry));

  const std::string_view privilege = Quelo::GetPrivilege(method);
  if (!activation->IsAuthenticated() && privilege != Quelo::kAnonymousPrivilege) {
    const Lindrel::Ref<Kiv::Fault::NotAuthenticated> fault(new Kiv::Fault::NotAuthenticated());
    fault->object = CopyOf(target);
    fault->privilegeId = privilege;
    activation->SetFault(fault);
    return false;
  }
  return PassFaultPoint(*activation);
}

}  // namespace SimPlend
