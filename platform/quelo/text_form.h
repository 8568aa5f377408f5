#pragma once

// The text form of API values, for logs and `ToString`. Secrets show as "(secret)". Internal.

#include <string>

#include "quelo/any.h"

namespace Quelo {

void AppendTextForm(std::string& out, const Any* value, int indent);

}  // namespace Quelo
