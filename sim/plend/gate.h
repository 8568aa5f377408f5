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
  // a call on no object. Then records the call, and refuses it with NotAuthenticated when the caller
  // has no login and the method's privilege is not "System.Anonymous". A call that may run passes the
  // fault point "plend.<method's wire name>", whose failures refuse it with SystemError.
  bool Validate(Quelo::Activation* activation) override;

 private:
  Quelo::AdapterServer& server_;
  TaskStore& tasks_;
  CallRecord& calls_;
};

}  // namespace SimPlend
