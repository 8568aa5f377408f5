#pragma once

// The request that the calling thread serves.

#include <string>

#include "base/export.h"

// The value of `key` ("operationID") in the context of the SOAP request that the calling thread serves;
// "" when the thread serves none or the context has no such key. Python code that serves a request runs
// on the thread that serves it, so the entry points of the modules that it calls find the request here.
XERA_EXPORT std::string Pybrel_GetRequestContext(const std::string& key);
