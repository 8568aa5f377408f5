#include "quelo/invoke.h"

#include "lindrel/format.h"

namespace Quelo::Call {

void ThrowMissing(const MethodInfo& method, int param) {
  throw Lindrel::InvalidArgumentException(
      Lindrel::Format("%1: the required argument %2 is missing", method.name, method.params[param].name));
}

void ThrowMissingResult(const char* method) {
  throw Lindrel::InvalidArgumentException(Lindrel::Format("%1: the required result is missing", method));
}

void ThrowBadIndex(const TypeInfo& type, int index) {
  throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 has no method %2", type.name, index));
}

void CheckArguments(const ArgVector& arguments, const MethodInfo& method) {
  size_t count = 0;
  while (method.params[count].name != nullptr) {
    ++count;
  }
  if (arguments.size() != count) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("%1 takes %2 arguments, not %3", method.name, count, arguments.size()));
  }
  for (size_t i = 0; i < count; ++i) {
    // An absent object or list passes on as null; only a scalar has no null to stand for it.
    const ParamInfo& param = method.params[i];
    if (arguments[i] == nullptr && param.type != nullptr && IsRequiredScalar(*param.type, param.flags)) {
      ThrowMissing(method, static_cast<int>(i));
    }
  }
}

void CheckResult(const ManagedMethod& method, const Lindrel::Ref<Any>& result) {
  const bool required =
      method.ReturnsTask() || (method.GetResultType() != nullptr && IsRequired(method.GetResultFlags()));
  if (result != nullptr || !required) {
    return;
  }
  ThrowMissingResult(Lindrel::Format("%1.%2", method.GetOwner()->GetName(), method.GetName()).c_str());
}

const ManagedMethod* MethodObject(ManagedMethod* const* objects, int index) {
  const ManagedMethod* method = __atomic_load_n(&objects[index], __ATOMIC_ACQUIRE);
  if (method == nullptr) {
    LoadTypes();
    method = __atomic_load_n(&objects[index], __ATOMIC_ACQUIRE);
  }
  if (method == nullptr) {
    throw Lindrel::InvalidStateException("The managed type of this stub is not registered");
  }
  return method;
}

}  // namespace Quelo::Call
