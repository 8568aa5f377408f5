#pragma once

// The host process's fault points over HTTP, for tests in other processes: POST one command as the body,
//   fail <prefix> <nth>    fails the nth matching call from now
//   block <prefix> <nth>   holds it until release or reset
//   release | reset
//   calls <prefix>         answers the number of matching calls since the last reset
//   history <prefix>       answers the most recent matching calls, one a line, oldest first
// A command that is none of these gets 400, any method but POST 405.

#include "quelo/http.h"

namespace SimPlend {

Lindrel::Http::HttpHandler MakeFaultControlHandler();

}  // namespace SimPlend
