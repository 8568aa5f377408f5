/*
 * Keeps a server's managed objects by id and runs calls on them. Dispatch finds the target of an
 * activation, asks the validator, then invokes the method through the type that owns it; the
 * result or the fault is recorded on the activation. The objects, the validator and the process's
 * server each have a mutex of their own, and Dispatch holds none of them while a validator or a
 * method runs. SetAdapterServer installs the server that GetAdapterServer hands out.
 */
#include "quelo/adapter_server.h"

#include <map>
#include <mutex>

#include "lindrel/app.h"
#include "lindrel/format.h"
#include "quelo/mo_ref.h"
#include "quelo/runtime_fault.h"
#include "soap_service.h"

namespace Quelo {
namespace {

constexpr std::string_view kNotFoundFaultName = "ixdal.fault.ManagedObjectNotFound";

// The fault for a call to no object: the API's own when its library is loaded.
Lindrel::Ref<MethodFault> NotFoundFault(MoRef* target) {
  // The cast gives null both for a name that is not found and for a type that is not a data type;
  // either way the plain fault at the end is used.
  if (const auto* type = dynamic_cast<const DataType*>(FindTypeByName(kNotFoundFaultName))) {
    Lindrel::Ref<DynamicData> fault = type->Create();
    if (const Field* field = type->FindField("obj")) {
      // The setter comes from the field's owner, not from `type`, and takes the value by the
      // address of a Ref<Any>, hence the wrapping above.
      const Lindrel::Ref<Any> reference(target);
      field->owner->GetDataInfo().set(fault.Get(), field->index, &reference);
    }
    if (auto* methodFault = dynamic_cast<MethodFault*>(fault.Get())) {
      return methodFault;
    }
  }
  return Lindrel::MakeRef<RuntimeFault>(Lindrel::Format("No object %1", target->ToString()));
}

// Null until the app is initialized, so callers must test the result.
Lindrel::Service::ObjectRegistry* AppRegistry() {
  return Lindrel::Service::IsAppInitialized() ? &Lindrel::Service::GetApp()->GetObjectRegistry() : nullptr;
}

class DefaultAdapterServer final : public AdapterServer, public Lindrel::ObjectImpl {
 public:
  explicit DefaultAdapterServer(Lindrel::Service::Logger* logger)
      : logger_(logger != nullptr ? logger : Lindrel::Service::Logger::sDefaultLogger) {}

  // The body runs before any member is destroyed, so sessions end while the object map still
  // exists.
  ~DefaultAdapterServer() override { sessions_->EndAll(); }

  // The key is the value of the object's own reference; its type name plays no part. A duplicate
  // id throws and leaves the first object in place.
  void RegisterObject(ManagedObject* object) override {
    const std::string id = object->_GetRef()->GetValue();
    const std::lock_guard lock(objectsMutex_);
    if (objects_.contains(id)) {
      throw Lindrel::AlreadyExistsException(Lindrel::Format("An object %1 is registered already", id));
    }
    // The app's registry goes first: if Register throws, `objects_` has not changed yet.
    if (Lindrel::Service::ObjectRegistry* registry = AppRegistry()) {
      registry->Register(id, object);
    }
    objects_.emplace(id, object);
  }

  // Goes by the reference's value alone. An id that is not registered is ignored.
  void UnregisterObject(const MoRef* reference) override {
    // Keeps the object alive after the map entry is erased, for the call at the end.
    Lindrel::Ref<ManagedObject> removed;
    {
      const std::lock_guard lock(objectsMutex_);
      const auto found = objects_.find(reference->GetValue());
      if (found == objects_.end()) {
        return;
      }
      removed = found->second;
      objects_.erase(found);
      Lindrel::Service::ObjectRegistry* registry = AppRegistry();
      // The app's registry may hold a different object under this id, for instance when ours was
      // registered before the app was initialized, so the entry is removed only if it is the same
      // object.
      if (registry != nullptr && registry->Lookup(reference->GetValue()).Get() == removed.Get()) {
        registry->Unregister(reference->GetValue());
      }
    }
    // Called after the lock is released: std::mutex is not recursive, so an object that called
    // back into this server would otherwise deadlock.
    removed->_Unregistered();
  }

  // Null for an unknown id. The returned reference keeps the object alive even if another thread
  // unregisters it meanwhile.
  Lindrel::Ref<ManagedObject> LookupObject(std::string_view id) override {
    const std::lock_guard lock(objectsMutex_);
    const auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : found->second;
  }

  // A snapshot in the map's ascending order; an id in it may be unregistered before the caller
  // looks it up.
  std::vector<std::string> GetObjectIds() override {
    const std::lock_guard lock(objectsMutex_);
    std::vector<std::string> ids;
    ids.reserve(objects_.size());
    for (const auto& entry : objects_) {
      ids.push_back(entry.first);
    }
    return ids;
  }

  // Null removes the validator, after which Validate lets calls through.
  void SetActivationValidator(ActivationValidator* validator) override {
    Lindrel::Ref<ActivationValidator> replaced(validator);
    {
      const std::lock_guard lock(validatorMutex_);
      validator_.Swap(replaced);
    }
    // The old validator is released here, outside the lock, after calls that hold it end.
  }

  Lindrel::Ref<ActivationValidator> GetActivationValidator() override {
    const std::lock_guard lock(validatorMutex_);
    return validator_;
  }

  void Dispatch(Activation* activation) override {
    // Lives until Dispatch returns, so it spans the validator, the method and the recording of a
    // fault.
    const ActivationOnStack current(activation);
    try {
      Lindrel::Ref<ManagedObject> object = FindTarget(*activation);
      // Both steps record their own fault before refusing, so nothing is left to do here. The
      // validator runs second and sees an activation whose object is already set.
      if (object == nullptr || !Validate(*activation)) {
        return;
      }
      const ManagedMethod* method = activation->GetMethod();
      Lindrel::Ref<Any> result;
      // The method's index counts within its owner type, so the invoke function must come from
      // that type and not from the object's. FindTarget has checked that the object derives from
      // it.
      method->GetOwner()->GetManagedInfo().invoke(object.Get(), method->GetIndex(),
                                                  activation->GetArguments(), result);
      // Reached only when the method did not throw, so a result half made before a fault is
      // dropped.
      activation->SetResult(std::move(result));
    } catch (const MethodFault::Exception& fault) {
      activation->SetFault(fault.GetFault());
    } catch (...) {
      activation->SetFault(RuntimeFaultOf(std::current_exception()));
    }
  }

  SessionTable* GetSessions() override { return sessions_.Get(); }

  void ServeSoap(Lindrel::Http::HttpListener* listener, std::string path, const Version* version) override {
    listener->AddHandler(path, MakeSoapHandler(this, version, logger_));
  }

 private:
  // The object that serves the call, set on the activation; null after recording the fault.
  Lindrel::Ref<ManagedObject> FindTarget(Activation& activation) {
    // An object already set on the activation is used as it is; the lookup by id is for the
    // others.
    Lindrel::Ref<ManagedObject> object(activation.GetObject());
    if (object == nullptr) {
      object = LookupObject(activation.GetTarget()->GetValue());
    }
    if (object == nullptr) {
      activation.SetFault(NotFoundFault(activation.GetTarget()));
      return nullptr;
    }
    const ManagedType* owner = activation.GetMethod()->GetOwner();
    // The lookup went by id alone, so the object may be of a type unrelated to the method's owner.
    if (!DerivesFrom(object->_GetType(), owner)) {
      activation.SetFault(Lindrel::MakeRef<RuntimeFault>(
          Lindrel::Format("%1 is a %2, which has no method %3", activation.GetTarget()->ToString(),
                          object->_GetType()->GetName(), activation.GetMethod()->GetName())));
      return nullptr;
    }
    activation.SetObject(object.Get());
    return object;
  }

  // Whether the call may run. Whatever the validator throws refuses it, as does a refusal that
  // recorded no fault.
  bool Validate(Activation& activation) {
    // Holding a reference lets SetActivationValidator swap in another validator while this one is
    // still running.
    const Lindrel::Ref<ActivationValidator> validator = GetActivationValidator();
    if (validator == nullptr) {
      return true;
    }
    bool allowed = false;
    try {
      allowed = validator->Validate(&activation);
    } catch (const MethodFault::Exception& fault) {
      activation.SetFault(fault.GetFault());
      return false;
    } catch (...) {
      activation.SetFault(RuntimeFaultOf(std::current_exception()));
      return false;
    }
    if (!allowed && activation.GetFault() == nullptr) {
      activation.SetFault(Lindrel::MakeRef<RuntimeFault>("The call was refused"));
    }
    // A recorded fault refuses the call even when the validator returned true.
    return allowed && activation.GetFault() == nullptr;
  }

  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const Lindrel::Ref<SessionTable> sessions_ = Lindrel::MakeRef<SessionTable>();

  std::mutex objectsMutex_;  // guards `objects_`
  std::map<std::string, Lindrel::Ref<ManagedObject>, std::less<>> objects_;

  std::mutex validatorMutex_;  // guards `validator_`
  Lindrel::Ref<ActivationValidator> validator_;
};

// The process's server; never destroyed, so that threads still serving at exit find it.
struct ProcessServer {
  std::mutex mutex;  // guards `server`
  Lindrel::Ref<AdapterServer> server;
};

ProcessServer& TheProcessServer() {
  // The static is a pointer, so no destructor runs for the server at exit; its initialization is
  // thread-safe by the language.
  static ProcessServer* const process = new ProcessServer();
  return *process;
}

}  // namespace

Lindrel::Ref<AdapterServer> GetAdapterServer() {
  ProcessServer& process = TheProcessServer();
  const std::lock_guard lock(process.mutex);
  return process.server;
}

void SetAdapterServer(AdapterServer* server) {
  // Declared outside the locked scope: after the swap it holds the old server, whose destructor
  // may end sessions and must not run under the mutex.
  Lindrel::Ref<AdapterServer> replaced(server);
  ProcessServer& process = TheProcessServer();
  {
    const std::lock_guard lock(process.mutex);
    process.server.Swap(replaced);
  }
}

Lindrel::Ref<AdapterServer> CreateDefaultAdapterServer(Lindrel::Service::Logger* logger) {
  return Lindrel::MakeRef<DefaultAdapterServer>(logger);
}

}  // namespace Quelo
