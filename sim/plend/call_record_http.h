#pragma once

// The call record over HTTP, for tests in other processes: GET [?since=N] answers the entries after
// sequence N (all when N is not given) as a JSON list, oldest first. A query that is not "since=" and a
// decimal number gets 400, any method but GET 405.

#include "quelo/http.h"
#include "simplend/call_record.h"

namespace SimPlend {

// `calls` must outlive the handler's use.
Lindrel::Http::HttpHandler MakeCallRecordHandler(const CallRecord& calls);

}  // namespace SimPlend
