#pragma once

// The host's advanced options. The host description (/etc/drumel/host.json) gives them as its object
// "advancedOptions", from an option's key to its value: a text, an integer, a boolean, or null for an
// option that is there without a value.
//
//   {"advancedOptions": {"XERA.DefaultHostDecommissionMode": "evacuateAllData", "Net.TcpipHeapMax": 1536}}
//
// The agent's option manager reads them afresh at each call, so that an option of a running host is
// changed by writing the description anew (whole, renamed into place).

#include <map>
#include <string>

#include "quelo/quelo.h"

namespace SimPlend {

// The options of the description under the root, by key; a value is a boxed text, a boxed 64-bit
// integer, a boxed boolean or empty. A missing description, or one without "advancedOptions", has none.
// Throws std::runtime_error naming the description and what it gets wrong: not JSON, options that are no
// object, an empty key or a value of another kind.
std::map<std::string, Lindrel::Ref<Quelo::Any>> ReadAdvancedOptions();

}  // namespace SimPlend
