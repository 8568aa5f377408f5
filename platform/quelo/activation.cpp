#include "quelo/activation.h"

#include "quelo/request_context.h"

namespace Quelo {
namespace {

thread_local Activation* tCurrent = nullptr;

}  // namespace

Activation::Activation(Lindrel::Ref<MoRef> target, const ManagedMethod* method, ArgVector arguments,
                       Lindrel::Ref<RequestContext> context, Lindrel::Ref<Lindrel::Session> session)
    : target_(std::move(target)),
      method_(method),
      arguments_(std::move(arguments)),
      context_(context != nullptr ? std::move(context) : CreateRequestContext()),
      session_(std::move(session)) {}

Activation::~Activation() = default;

std::string_view GetPrivilege(const ManagedMethod& method) {
  const char* privilege =
      method.IsProperty() ? method.GetPropertyInfo()->privilege : method.GetMethodInfo()->privilege;
  return privilege != nullptr ? privilege : "";
}

Activation* GetCurrentActivation() { return tCurrent; }

ActivationOnStack::ActivationOnStack(Activation* activation, Activation* previous)
    : activation_(activation), previous_(previous) {
  tCurrent = activation;
}

ActivationOnStack::~ActivationOnStack() { tCurrent = previous_; }

Lindrel::Ref<RequestContext> CreateRequestContext() { return Lindrel::MakeRef<RequestContext>(); }

Lindrel::Optional<std::string> GetRequestContextValue(std::string_view key) {
  const Activation* activation = GetCurrentActivation();
  if (activation == nullptr) {
    return std::nullopt;
  }
  const auto& values = activation->GetRequestContext()->values;
  const auto found = values.find(std::string(key));
  if (found == values.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace Quelo
