#pragma once

// Managed objects, and the stubs through which a client calls them.
//
// A stub turns each call into (reference, method, arguments) for its `StubAdapter`, which carries it to
// the object: over SOAP in a client, or to a local dispatcher (`LocalAdapter`). A stub is as
// thread-safe as its adapter; the request context may be swapped while calls run.

#include <map>
#include <mutex>
#include <string>

#include "lindrel/exception.h"
#include "lindrel/functor.h"
#include "lindrel/thread_pool.h"
#include "quelo/mo_ref.h"
#include "quelo/types.h"

namespace Quelo {

// Reports the end of a call started with `_StartInvoke` or `_StartInvoke_Task`: its item, the failure
// (null when the call succeeded) and the result (null on failure, for a void method, or when the call
// answered none). The failure and the result are the runtime's for the duration of the report only.
using InvokeCompletion =
    Lindrel::Functor<void(Lindrel::System::ScheduledItem* item, Lindrel::Exception* failure, Any* result)>;

class XERA_EXPORT ManagedObject : public virtual Lindrel::Object {
 public:
  ~ManagedObject() override;

  virtual ManagedType* _GetType() const = 0;
  virtual MoRef* _GetRef() const = 0;
  virtual void _Unregistered() {}
};

// The identity of a managed object that this process serves: the identifier it was made with, and its
// reference, made from its type on first use. Thread-safe.
class XERA_EXPORT ManagedObjectImpl : public virtual ManagedObject {
 public:
  explicit ManagedObjectImpl(std::string moId) : moId_(std::move(moId)) {}

  MoRef* _GetRef() const override;

 private:
  const std::string moId_;
  mutable std::once_flag referenceMade_;
  mutable Lindrel::Ref<MoRef> reference_;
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

  // Calls `method`, a method or property of this stub's type, with one argument per parameter (null for
  // an unset optional one), and fills `result` with what the call answered. Throws the call's fault (a
  // `MethodFault::Exception`) or the adapter's failure unchanged and leaves `result` alone then. It first
  // checks what generated stubs get right by construction: no method or a method of another type
  // throws `Lindrel::TypeMismatchException`, a wrong number of arguments
  // `Lindrel::InvalidArgumentException`, before anything is sent.
  void _Invoke(const ManagedMethod* method, ArgVector& arguments, Lindrel::Ref<Any>& result);

  // `_Invoke` without the checks, which the generated stubs call. Virtual, so that a stub class can put
  // something around every call, the asynchronous ones included.
  virtual void _Invoke_Task(const ManagedMethod* method, ArgVector& arguments, Lindrel::Ref<Any>& result);
  // The same, for a method without a result; a result that arrives is dropped.
  void _Invoke_Task(const ManagedMethod* method, ArgVector& arguments);

  // Starts the call of `_Invoke` on the application's thread pool and returns at once, with the call's
  // handle in `item`. The call holds this stub and the arguments until it ends, so the caller may drop
  // both, but must not change an argument object meanwhile.
  //
  // `completion` runs exactly once for every call that started:
  // - when the call has ended, on the pool thread that made it, with its fault or failure (any
  //   exception, a `Lindrel::Exception` keeping its class, anything else as one with its text), or with
  //   its result;
  // - when the call ends before it begins, because `item->Cancel()` answered true or the pool stopped,
  //   with a `Lindrel::InvalidStateException` and no result; `item->IsCancelled()` then answers true. It
  //   runs on a pool thread, or, when the pool takes no more work, on the thread that dropped the call.
  // An exception that leaves `completion` is logged and goes no further.
  //
  // Throws, and starts nothing and never reports, on the checks of `_Invoke`, on an empty `completion`
  // (`Lindrel::InvalidArgumentException`), without an application or after its pool was shut down
  // (`Lindrel::InvalidStateException`), or when the pool refuses the work.
  void _StartInvoke(const ManagedMethod* method, const ArgVector& arguments,
                    const InvokeCompletion& completion, Lindrel::Ref<Lindrel::System::ScheduledItem>& item);

  // `_StartInvoke` without the checks of `_Invoke`, which the asynchronous forms of generated stubs
  // call; the call runs through `_Invoke_Task`.
  void _StartInvoke_Task(const ManagedMethod* method, const ArgVector& arguments,
                         const InvokeCompletion& completion,
                         Lindrel::Ref<Lindrel::System::ScheduledItem>& item);

 private:
  // The checks of `_Invoke`.
  void CheckCall(const ManagedMethod* method, const ArgVector& arguments) const;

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

// The asynchronous twin of a type's dispatcher, for stubs that have asynchronous forms: starts the call of
// method or property `index` (numbered as the dispatcher numbers them) on `stub` through the stub's own
// asynchronous form, from arguments boxed as the dispatcher takes them. Narrows as the dispatcher does
// and then behaves as `_StartInvoke_Task`.
using StartInvokeFn = void (*)(ManagedObject* stub, int index, const ArgVector& arguments,
                               const InvokeCompletion& completion,
                               Lindrel::Ref<Lindrel::System::ScheduledItem>& item);

// Registration callbacks of such libraries set one for each managed type before creating it.
XERA_EXPORT void SetStartInvoke(const ManagedTypeInfo* type, StartInvokeFn start);
// Null for a type whose stubs have no asynchronous forms.
XERA_EXPORT StartInvokeFn GetStartInvoke(const ManagedType* type);

}  // namespace Quelo
