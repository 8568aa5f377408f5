#pragma once

// The client side of SOAP: a stub adapter that carries each call of a native stub to a remote service
// over HTTP, so `CreateStub(type, reference, CreateSoapStubAdapter(...))` calls the remote object.
//
// A call is one POST of an envelope to the adapter's path; the request context's values go as header
// elements. A login's session stays with the user agent's cookie store, so every later call of the
// adapter runs in it. Thread-safe as the user agent is.

#include <string>
#include <string_view>

#include "lindrel/logger.h"
#include "lindrel/optional.h"
#include "quelo/http.h"
#include "quelo/managed_object.h"

namespace Quelo {

class Version;

// The limits of time and size are the user agent's.
struct SoapStubSettings {
  // Times that a call which reached no server is tried again (0 when unset).
  Lindrel::Optional<int32_t> retries;
};

class XERA_EXPORT SoapStubAdapter : public virtual StubAdapter {
 public:
  // The identity of the server that the adapter reaches, for the references it makes: its connection
  // spec and path as text, such as "localhost:8307/sdk".
  virtual std::string GetServerIdentity() const = 0;
  virtual Lindrel::Http::HttpUserAgent* GetUserAgent() const = 0;
};

// `Invoke` sends the call and returns its result, throws the fault that the service answered as its
// exception class (a `MethodFault::Exception`; a SOAP fault without a detail the runtime knows as a
// runtime fault) and `Lindrel::IOException` when the service cannot be reached or answers what is no
// SOAP. `version` names the API version that the envelopes speak; `logger` may be null.
XERA_EXPORT Lindrel::Ref<SoapStubAdapter> CreateSoapStubAdapter(Lindrel::Http::HttpUserAgent* agent,
                                                                std::string path, const Version* version,
                                                                Lindrel::Service::Logger* logger,
                                                                const SoapStubSettings& settings = {});

// A reference to the object `id` of managed type `type`. The three-argument form names the server whose
// object it is; a reference of this runtime reaches its server through the adapter it is used with, so
// the identity is checked to be non-empty and not kept.
XERA_EXPORT Lindrel::Ref<MoRef> MakeMoRef(const ManagedType* type, std::string id);
XERA_EXPORT Lindrel::Ref<MoRef> MakeMoRef(const ManagedType* type, std::string id,
                                          std::string_view serverIdentity);

}  // namespace Quelo
