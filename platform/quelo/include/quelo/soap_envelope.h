#pragma once

// SOAP 1.1 envelopes of calls, results and faults, over the type records; shared by the server and the
// stub adapter.
//
// A call: `<soapenv:Envelope ..><soapenv:Header><operationID>..</operationID></soapenv:Header>
// <soapenv:Body><queryInfo xmlns="urn:xera"><_this type="XeraSystem">xeraSystem</_this><name>..</name>
// </queryInfo></soapenv:Body></soapenv:Envelope>`: the method's wire name in the version's namespace,
// the target as `_this`, then each argument that is set under its parameter's name, an array as its
// elements repeated. A result: `<queryInfoResponse><returnval>..</returnval></queryInfoResponse>`. A
// fault: `faultcode`, `faultstring` and the fault as the one element of `detail`, named after its type
// with "Fault" appended.

#include <string>
#include <string_view>

#include "quelo/managed_object.h"
#include "quelo/method_fault.h"

namespace Quelo::Soap {

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kClientFaultCode = "ClientFaultCode";
inline constexpr std::string_view kServerFaultCode = "ServerFaultCode";

struct Call {
  Lindrel::Ref<MoRef> target;
  const ManagedMethod* method = nullptr;
  ArgVector arguments;  // one a parameter, null when absent
  Lindrel::Ref<RequestContext> context;
};

XERA_EXPORT std::string WriteCall(const Call& call, const Version* version);

// Reads a call. The target's type names the managed type; the method is looked up by its wire name
// among that type's methods and properties. Throws `Lindrel::Xml::ParseException` for malformed XML
// or an envelope that is not a call, or a data object in it that lacks a required scalar field,
// `Lindrel::NotFoundException` for an unknown type or method, and `Lindrel::InvalidArgumentException`
// for a value that does not fit its parameter. A nil argument is absent. Required arguments are the
// dispatcher's to check.
XERA_EXPORT Call ReadCall(std::string_view document);

XERA_EXPORT std::string WriteResult(const ManagedMethod& method, const Any* result, const Version* version);

// `code` is `kClientFaultCode` or `kServerFaultCode`; `text` the fault string. `fault` may be null.
XERA_EXPORT std::string WriteFault(std::string_view code, std::string_view text, const MethodFault* fault);

// What a response held: a result (null for none) or a fault.
struct Outcome {
  Lindrel::Ref<Any> result;
  bool isFault = false;
  std::string faultCode, faultString;
  Lindrel::Ref<MethodFault> fault;  // null when the detail held none the runtime knows
};

// Reads the response to a call of `method`. Throws `Lindrel::Xml::ParseException` for what is not a
// response envelope and for an answer that does not fit `method`: a result where it declares none, no
// result where it declares a required one (as `Call::CheckResult` has it), or a result of another
// type. A nil result is no result.
XERA_EXPORT Outcome ReadOutcome(std::string_view document, const ManagedMethod& method);

}  // namespace Quelo::Soap
