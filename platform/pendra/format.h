#pragma once

#include <cstdarg>
#include <string>

// printf into a string; empty when the format cannot be applied.
[[gnu::format(printf, 1, 0)]] std::string FormatV(const char* format, va_list args);
