#pragma once

// Managed objects, and the stubs through which a client calls them.
//
// A stub turns each call into (reference, method, arguments) for its `StubAdapter`, which carries it to
// the object: over SOAP in a client, or to a local dispatcher (`LocalAdapter`). A stub is as
// thread-safe as its adapter; the request context may be swapped while calls run.

#include <map>
#include <mutex>
#include <string>

#include "quelo/mo_ref.h"
#include "quelo/types.h"

namespace Quelo {

class XERA_EXPORT ManagedObject : public virtual Lindrel::Object {
 public:
  ~ManagedObject() override;

  virtual ManagedType* _GetType() const = 0;
  virtual MoRef* _GetRef() const = 0;
  virtual void _Unregistered() {}
};

// Values that travel with each call, such as the caller's session.
class XERA_EXPORT RequestContext : public Lindrel::ObjectImpl {
 public:
  std::map<std::string, std::string> values;
};

class XERA_EXPORT StubAdapter : public virtual Lindrel::Object {
 public:
  // Performs one call and stores its result, or throws its fault (a `MethodFault::Exception`) or
  // the failure of the transport.
  virtual void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
                      RequestContext* context, Lindrel::Ref<Any>& result) = 0;
};

class XERA_EXPORT StubImpl : public virtual ManagedObject {
 public:
  StubImpl(MoRef* reference, StubAdapter* adapter, RequestContext* context);
  ~StubImpl() override;

  MoRef* _GetRef() const override { return reference_.Get(); }
  StubAdapter* _GetStubAdapter() const { return adapter_.Get(); }
  Lindrel::Ref<RequestContext> _GetRequestContext() const;
  void _SetRequestContext(RequestContext* context);

  // Performs the call through the adapter and fills `result`.
  virtual void _Invoke_Task(const ManagedMethod* method, ArgVector& arguments, Lindrel::Ref<Any>& result);
  // The same, for a method without a result; a result that arrives is dropped.
  void _Invoke_Task(const ManagedMethod* method, ArgVector& arguments);

 private:
  Lindrel::Ref<MoRef> reference_;
  Lindrel::Ref<StubAdapter> adapter_;
  mutable std::mutex contextMutex_;
  Lindrel::Ref<RequestContext> context_;
};

// Delivers calls to objects of this process through their types' dispatchers. Thread-safe.
class XERA_EXPORT LocalAdapter : public virtual StubAdapter, public Lindrel::ObjectImpl {
 public:
  // Makes `object` reachable under its reference; replaces an object of the same identifier.
  void Register(ManagedObject* object);
  void Unregister(const MoRef* reference);

  // Unknown identifier: `Lindrel::NotFoundException`; a method of another type:
  // `Lindrel::TypeMismatchException`.
  void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& arguments,
              RequestContext* context, Lindrel::Ref<Any>& result) override;

 private:
  std::mutex mutex_;
  std::map<std::string, Lindrel::Ref<ManagedObject>> objects_;
};

// The text form of a call's arguments, for logs: "login(userName = "root", password = (secret),
// locale = <unset>)". Secret parameters are masked; so are secrets inside data objects.
XERA_EXPORT std::string ArgumentsToString(const ManagedMethod& method, const ArgVector& arguments);

// Makes a stub of a managed type for a reference.
XERA_EXPORT Lindrel::Ref<ManagedObject> CreateStub(const ManagedType* type, MoRef* reference,
                                                   StubAdapter* adapter, RequestContext* context);

}  // namespace Quelo
