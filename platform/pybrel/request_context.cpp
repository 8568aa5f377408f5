/*
 * Looks up a request context value, with empty text for none.
 */
#include "pybrel/request_context.h"

#include "quelo/request_context.h"

std::string Pybrel_GetRequestContext(const std::string& key) {
  return Quelo::GetRequestContextValue(key).value_or("");
}
