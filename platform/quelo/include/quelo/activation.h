#pragma once

// One call being served, and the validator that every call passes before it runs.
//
// The adapter server makes an activation for each call that reaches it, from SOAP or the browser, and
// shows it to its activation validator before the object sees it. While the call runs (the validation
// included) the activation is the thread's current one, so code deep inside the call can ask who called
// and with what request context.

#include <string>

#include "quelo/managed_object.h"
#include "quelo/method_fault.h"
#include "quelo/session.h"

namespace Quelo {

// The privilege that "everyone" holds: methods that need it run for callers that are not logged in.
inline constexpr std::string_view kAnonymousPrivilege = "System.Anonymous";

class XERA_EXPORT Activation final : public Lindrel::ObjectImpl {
 public:
  // `session` and `context` may be null; `arguments` holds one element per parameter.
  Activation(Lindrel::Ref<MoRef> target, const ManagedMethod* method, ArgVector arguments,
             Lindrel::Ref<RequestContext> context, Lindrel::Ref<Lindrel::Session> session);
  ~Activation() override;

  MoRef* GetTarget() const { return target_.Get(); }
  const ManagedMethod* GetMethod() const { return method_; }
  const ArgVector& GetArguments() const { return arguments_; }
  // Never null: a call without one gets an empty context.
  RequestContext* GetRequestContext() const { return context_.Get(); }
  Lindrel::Session* GetSession() const { return session_.Get(); }
  // Whether the caller's session holds a login.
  bool IsAuthenticated() const { return session_ != nullptr && session_->IsAuthenticated(); }

  // The object that serves the call, set by the adapter server once it is found.
  ManagedObject* GetObject() const { return object_.Get(); }
  void SetObject(ManagedObject* object) { object_ = object; }

  // The outcome: a fault (which refuses or fails the call) or the result. Written by the thread that
  // serves the call only.
  MethodFault* GetFault() const { return fault_.Get(); }
  void SetFault(MethodFault* fault) { fault_ = fault; }
  Any* GetResult() const { return result_.Get(); }
  void SetResult(Lindrel::Ref<Any> result) { result_ = std::move(result); }

 private:
  const Lindrel::Ref<MoRef> target_;
  const ManagedMethod* const method_;
  const ArgVector arguments_;
  const Lindrel::Ref<RequestContext> context_;
  const Lindrel::Ref<Lindrel::Session> session_;
  Lindrel::Ref<ManagedObject> object_;
  Lindrel::Ref<MethodFault> fault_;
  Lindrel::Ref<Any> result_;
};

// Decides whether a call may run. `Validate` returns true to let it run, or false after recording the
// refusal's fault on the activation. The adapter server refuses the call when `Validate` throws,
// whatever it throws, and when it returns false without a fault. Called on many threads at once.
class XERA_EXPORT ActivationValidator : public virtual Lindrel::Object {
 public:
  virtual bool Validate(Activation* activation) = 0;
};

// The privilege that a method or property needs: its record's, or "" when it names none.
XERA_EXPORT std::string_view GetPrivilege(const ManagedMethod& method);

// The activation that the calling thread serves, or null.
XERA_EXPORT Activation* GetCurrentActivation();

// Makes `activation` the thread's current one until the scope ends, then `previous` again.
class XERA_EXPORT ActivationOnStack {
 public:
  explicit ActivationOnStack(Activation* activation, Activation* previous = GetCurrentActivation());
  ~ActivationOnStack();
  ActivationOnStack(const ActivationOnStack&) = delete;
  ActivationOnStack& operator=(const ActivationOnStack&) = delete;

 private:
  Lindrel::Ref<Activation> activation_;
  Activation* previous_;
};

}  // namespace Quelo
