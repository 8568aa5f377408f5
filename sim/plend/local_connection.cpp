#include "local_connection.h"

#include "quelo/request_context.h"

namespace SimPlend {

LocalConnection::LocalConnection(Quelo::AdapterServer* server) : server_(server) {}

void LocalConnection::Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                             const Quelo::ArgVector& arguments, Quelo::RequestContext* context,
                             Lindrel::Ref<Quelo::Any>& result) {
  const auto activation = Lindrel::MakeRef<Quelo::Activation>(
      Lindrel::MakeRef<Quelo::MoRef>(target->GetTypeName(), target->GetValue()), method, arguments,
      context != nullptr ? Lindrel::Ref<Quelo::RequestContext>(context) : Quelo::CreateRequestContext(),
      CurrentSession());
  server_->Dispatch(activation);
  if (const Quelo::MethodFault* fault = activation->GetFault()) {
    fault->Throw();
  }
  result = activation->GetResult();
}

Lindrel::Ref<Lindrel::Session> LocalConnection::CurrentSession() {
  const std::lock_guard lock(mutex_);
  if (session_ == nullptr || server_->GetSessions()->Find(session_->GetId()) == nullptr) {
    session_ = server_->GetSessions()->Create("", nullptr);
  }
  return session_;
}

}  // namespace SimPlend
