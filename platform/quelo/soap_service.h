#pragma once

// SOAP over HTTP for an adapter server. Internal to the runtime.

#include "lindrel/logger.h"
#include "quelo/adapter_server.h"
#include "quelo/http.h"

namespace Quelo {

// A handler that reads POSTed call envelopes, serves them through `server->Dispatch` in the caller's
// session and answers the result (200) or a SOAP fault (500). A session made for a caller without a
// cookie is kept, and its cookie sent, only when the call left a login on it.
Lindrel::Http::HttpHandler MakeSoapHandler(AdapterServer* server, const Version* version,
                                           Lindrel::Service::Logger* logger);

}  // namespace Quelo
