#include "access_checker.h"

#include "kiv/base_types.h"
#include "quelo/runtime_fault.h"

namespace Xera {
namespace {

Lindrel::Ref<Quelo::MethodFault> NotAuthenticatedFault(const Quelo::MoRef& target) {
  const Lindrel::Ref<Kiv::Fault::NotAuthenticated> fault(new Kiv::Fault::NotAuthenticated());
  fault->object = Lindrel::MakeRef<Quelo::MoRef>(target.GetTypeName(), target.GetValue());
  return fault.Get();
}

std::string DescriptionOf(const std::exception& failure) {
  if (const auto* known = dynamic_cast<const Lindrel::Throwable*>(&failure)) {
    return known->GetMessage();
  }
  return failure.what();
}

}  // namespace

XeraMgmtAccessChecker::XeraMgmtAccessChecker()
    : logger_(Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraAccessChecker")) {}

XeraMgmtAccessChecker& XeraMgmtAccessChecker::GetInstance() {
  // Counted, and never released: requests may be validated until the process ends.
  static XeraMgmtAccessChecker* const instance = [] {
    auto* made = new XeraMgmtAccessChecker();
    made->IncRef();
    return made;
  }();
  return *instance;
}

bool XeraMgmtAccessChecker::Validate(Quelo::Activation* activation) {
  Quelo::MoRef* target = activation->GetTarget();
  const Quelo::ManagedMethod* method = activation->GetMethod();
  if (!activation->IsAuthenticated()) {
    // Only the privilege that everyone holds opens a method to a caller without a login.
    if (Quelo::GetPrivilege(*method) == Quelo::kAnonymousPrivilege) {
      return true;
    }
    activation->SetFault(NotAuthenticatedFault(*target));
    return false;
  }
  const ValidatorFn* validator = validator_.load(std::memory_order_acquire);
  if (validator == nullptr) {
    return true;
  }
  // Code that the validator runs asks the request who called.
  const Quelo::ActivationOnStack current(activation);
  try {
    (*validator)(target, method, activation->GetArguments());
    return true;
  } catch (const Quelo::MethodFault::Exception& refusal) {
    activation->SetFault(refusal.GetFault());
  } catch (const std::exception& failure) {
    activation->SetFault(Lindrel::MakeRef<Quelo::RuntimeFault>(DescriptionOf(failure)));
  }
  return false;
}

}  // namespace Xera
