#pragma once

// The faults of node and disk decommissioning: a kernel status as the fault that an API caller sees,
// the unwrapping of a wrapped one, and the precheck message of a refused decommission.

#include <cstdint>
#include <string>
#include <utility>

#include "quelo/localizable_message.h"
#include "quelo/method_fault.h"
#include "quelo/mo_ref.h"
#include "quelo/primitive.h"
#include "status/return_status.h"
#include "xeraplend/xera_system_provider.h"

namespace Plendsvc {

// Empty for status 0. Each fault carries one message with a key only. For NUK_EALREADY with a task, the
// fault's cause is a Kiv::Fault::TaskInProgress naming that task.
FaultRef MakeDecomFault(NUK_ReturnStatus status, Quelo::MoRef* task = nullptr);

// What an API caller gets: the fault itself, or its cause carrying the fault's messages.
FaultRef UnwrapDecomFault(Quelo::MethodFault* fault);

// Replaces the fault's messages with the one that the placement daemon's audit report calls for.
void PrecheckFaultFromAuditReport(int32_t numOfNewNode, int32_t capacityNeededByNewNodeInGB,
                                  int32_t capacityNeededByExistingNodeInGB, const std::string& detail,
                                  Quelo::MethodFault& fault);

// A message with `key` and no arguments.
Lindrel::Ref<Quelo::LocalizableMessage> MakeKeyMessage(const std::string& key);
// Appends the argument `key` with `value` boxed.
template <typename T>
void AddArgument(Quelo::LocalizableMessage& message, const char* key, T value) {
  const auto argument = Lindrel::MakeRef<Quelo::KeyAnyValue>();
  argument->key = key;
  argument->value = Lindrel::MakeRef<Quelo::Primitive<T>>(std::move(value));
  message.GetArg()->Append(argument.Get());
}

// Makes `message` the fault's only message.
void SetOnlyMessage(Quelo::MethodFault& fault, Quelo::LocalizableMessage* message);

}  // namespace Plendsvc
