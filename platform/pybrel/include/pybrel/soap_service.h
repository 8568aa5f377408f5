#pragma once

// The SOAP service of the daemon: the listener that serves the process's adapter server, and the login
// that binds a SOAP client's session to a user. The daemon reaches both through the Python module
// "PybrelServer", after the management server's `Init` (which makes the adapter server) and its
// `RegisterValidator`.
//
// A login attaches authentication data that the module owning the sessions' records makes
// (`SetSoapLoginAuthData`), so that code asking a session for its record finds the one type it expects;
// without a maker, a login is refused. Thread-safe.

#include <cstdint>
#include <string>

#include "lindrel/functor.h"
#include "quelo/session.h"

namespace Pybrel {

// Makes the record of a logged-in user for `session`; null refuses the login.
using SoapLoginAuthData = Lindrel::Functor<Lindrel::Ref<Lindrel::SessionAuthData>(const std::string& userName,
                                                                                  Lindrel::Session& session)>;

// Replaces the maker; an empty one refuses every later login.
XERA_EXPORT void SetSoapLoginAuthData(SoapLoginAuthData maker);

// Serves the process's adapter server over SOAP at `path` ("/sdk") on a new listener: on 127.0.0.1 at
// `port` (0 takes a free one), or on the Unix socket `pipePath` when it is not empty. Returns the bound
// port (0 for a socket). Throws `Lindrel::InvalidStateException` without an adapter server or while a
// listener runs, and `Lindrel::IOException` when the address cannot be bound.
XERA_EXPORT uint16_t StartSoapListener(uint16_t port, const std::string& pipePath, const std::string& path);

// Stops the listener and waits for its connections to close; does nothing without one. Not from a
// request's thread.
XERA_EXPORT void StopSoapListener();

// Logs the caller of the request that the calling thread serves in as `userName`: the session's
// record becomes the maker's. Throws `Lindrel::InvalidStateException` outside a request or a session,
// and `Lindrel::InvalidArgumentException` for an empty name or a refused login. A record already there is
// ended first.
XERA_EXPORT void LoginSoapSession(const std::string& userName);

// Ends the login of the request's session, if any; the record learns of its end.
XERA_EXPORT void LogoutSoapSession();

}  // namespace Pybrel
