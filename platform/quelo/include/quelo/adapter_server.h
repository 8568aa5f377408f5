#pragma once

// The adapter server: the process's managed objects by identifier, and the one place where every call
// from outside (SOAP, the browser) is validated and delivered.
//
// Registration also files the object in the application's object registry, when the application is
// initialised, so that code holding only the identifier finds it there. All operations are thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "lindrel/logger.h"
#include "quelo/activation.h"
#include "quelo/session.h"

namespace Lindrel::Http {
class HttpListener;
}

namespace Quelo {

class Version;

class XERA_EXPORT AdapterServer : public virtual Lindrel::Object {
 public:
  // Makes `object` reachable under its reference's identifier. An identifier in use throws
  // `Lindrel::AlreadyExistsException` and changes nothing.
  virtual void RegisterObject(ManagedObject* object) = 0;

  // Forgets the object of that identifier, here and in the application's registry, and tells it
  // (`_Unregistered`). An unknown identifier does nothing.
  virtual void UnregisterObject(const MoRef* reference) = 0;

  // The object of that identifier, or null.
  virtual Lindrel::Ref<ManagedObject> LookupObject(std::string_view id) = 0;

  // Every registered identifier, in ascending order.
  virtual std::vector<std::string> GetObjectIds() = 0;

  // The validator that every call passes; null lets every call run. Swapping it is safe while calls
  // run: each call sees the old validator or the new one, whole.
  virtual void SetActivationValidator(ActivationValidator* validator) = 0;
  virtual Lindrel::Ref<ActivationValidator> GetActivationValidator() = 0;

  // Serves one call: finds the target (`ManagedObjectNotFound` when there is none; an activation that
  // holds its object already, one found elsewhere such as by the browser's lookup, keeps it), checks that the
  // method is one of the object's type, makes the activation current, asks the validator and, if it
  // lets the call run, invokes the method. The outcome, a result or a fault, is left on the activation:
  // a method fault as it was thrown, any other exception as a runtime fault with its text. Never throws
  // for the call's own failures.
  virtual void Dispatch(Activation* activation) = 0;

  // The sessions of the callers of this server's services.
  virtual SessionTable* GetSessions() = 0;

  // Serves SOAP at `path` (such as "/sdk") of `listener`: POSTed envelopes are read for `version` (any
  // version of a type's namespace when null), delivered through `Dispatch` in the caller's session by
  // cookie, and answered with the result or a SOAP fault. A listener that is running may be given.
  virtual void ServeSoap(Lindrel::Http::HttpListener* listener, std::string path, const Version* version) = 0;
};

// The process's adapter server, or null before `SetAdapterServer`.
XERA_EXPORT Lindrel::Ref<AdapterServer> GetAdapterServer();

// Makes `server` the process's adapter server; it stays until the process ends or the next call.
XERA_EXPORT void SetAdapterServer(AdapterServer* server);

// A new adapter server with no objects and no validator, logging on `logger` (the runtime's own when
// null).
XERA_EXPORT Lindrel::Ref<AdapterServer> CreateDefaultAdapterServer(
    Lindrel::Service::Logger* logger = nullptr);

}  // namespace Quelo
