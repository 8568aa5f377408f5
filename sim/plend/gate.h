#pragma once

// The agent's activation validator: the one place that every call passes before it reaches an object.

#include "quelo/activation.h"
#include "quelo/adapter_server.h"
#include "simplend/call_record.h"
#include "tasks.h"

namespace SimPlend {

class Gate final : public Quelo::ActivationValidator, public Lindrel::ObjectImpl {
 public:
  // All three must outlive the gate's use by the server.
  Gate(Quelo::AdapterServer& server, TaskStore& tasks, CallRecord& calls);

  // First withdraws the tasks whose time is up, and refuses a call on one of them as the server refuses
  // a call on no object. Then refuses the call with NotAuthenticated when the caller has no login and
  // the method's privilege is not "System.Anonymous"; a call that may run passes the fault point
  // "plend.<method's wire name>", whose failures refuse it with SystemError. Records the call with
  // its refusal, if any.
  bool Validate(Quelo::Activation* activation) override;

 private:
  // Whether the target has gone, the fault recorded on the activation then.
  bool IsTaskGone(Quelo::Activation& activation);
  void Record(const Quelo::Activation& activation, const Quelo::MethodFault* refusal);

  Quelo::AdapterServer& server_;
  TaskStore& tasks_;
  CallRecord& calls_;
};

}  // namespace SimPlend
