#include "quelo/managed_object.h"

#include "lindrel/format.h"

namespace Quelo {

ManagedObject::~ManagedObject() = default;

MoRef* ManagedObjectImpl::_GetRef() const {
  std::call_once(referenceMade_, [this] { reference_ = new MoRef(_GetType()->GetWireName(), moId_); });
  return reference_.Get();
}

StubImpl::StubImpl(MoRef* reference, StubAdapter* adapter, RequestContext* context)
    : reference_(reference), adapter_(adapter), context_(context) {
  if (reference == nullptr || adapter == nullptr) {
    throw Lindrel::InvalidArgumentException("A stub needs a reference and an adapter");
  }
}

StubImpl::~StubImpl() = default;

Lindrel::Ref<RequestContext> StubImpl::_GetRequestContext() const {
  const std::lock_guard lock(contextMutex_);
  return context_;
}

void StubImpl::_SetRequestContext(RequestContext* context) {
  const std::lock_guard lock(contextMutex_);
  context_ = context;
}

void StubImpl::_Invoke(const ManagedMethod* method, ArgVector& arguments, Lindrel::Ref<Any>& result) {
  CheckCall(method, arguments);
  _Invoke_Task(method, arguments, result);
}

void StubImpl::CheckCall(const ManagedMethod* method, const ArgVector& arguments) const {
  const ManagedType* type = _GetType();
  if (method == nullptr) {
    throw Lindrel::TypeMismatchException(Lindrel::Format("No method to call on %1", type->GetName()));
  }
  const ManagedType* owner = method->GetOwner();
  if (!type->IsA(owner)) {
    throw Lindrel::TypeMismatchException(
        Lindrel::Format("%1 has no method %2.%3", type->GetName(), owner->GetName(), method->GetName()));
  }
  if (arguments.size() != static_cast<size_t>(method->GetParamCount())) {
    throw Lindrel::InvalidArgumentException(Lindrel::Format("%1.%2 takes %3 arguments, not %4",
                                                            owner->GetName(), method->GetName(),
                                                            method->GetParamCount(), arguments.size()));
  }
}

void StubImpl::_Invoke_Task(const ManagedMethod* method, ArgVector& arguments, Lindrel::Ref<Any>& result) {
  const Lindrel::Ref<RequestContext> context = _GetRequestContext();
  Lindrel::Ref<Any> received;
  adapter_->Invoke(reference_.Get(), method, arguments, context.Get(), received);
  result = std::move(received);
}

void StubImpl::_Invoke_Task(const ManagedMethod* method, ArgVector& arguments) {
  Lindrel::Ref<Any> dropped;
  _Invoke_Task(method, arguments, dropped);
}

void LocalAdapter::Register(ManagedObject* object) {
  const MoRef* reference = object->_GetRef();
  const std::lock_guard lock(mutex_);
  objects_[reference->GetValue()] = object;
}

void LocalAdapter::Unregister(const MoRef* reference) {
  Lindrel::Ref<ManagedObject> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(reference->GetValue());
    if (found == objects_.end()) {
      return;
    }
    removed = found->second;
    objects_.erase(found);
  }
  removed->_Unregistered();
}

void LocalAdapter::Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
                          RequestContext* /*context*/, Lindrel::Ref<Any>& result) {
  Lindrel::Ref<ManagedObject> object;
  {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(target->GetValue());
    if (found == objects_.end()) {
      throw Lindrel::NotFoundException(Lindrel::Format("No object %1", target));
    }
    object = found->second;
  }
  const ManagedType* owner = method->GetOwner();
  if (!object->_GetType()->IsA(owner)) {
    throw Lindrel::TypeMismatchException(Lindrel::Format("%1 is a %2, which has no method %3.%4", target,
                                                         object->_GetType()->GetName(), owner->GetName(),
                                                         method->GetName()));
  }
  owner->GetManagedInfo().invoke(object.Get(), method->GetIndex(), arguments, result);
}

Lindrel::Ref<ManagedObject> CreateStub(const ManagedType* type, MoRef* reference, StubAdapter* adapter,
                                       RequestContext* context) {
  return type->GetManagedInfo().createStub(reference, adapter, context);
}

}  // namespace Quelo
