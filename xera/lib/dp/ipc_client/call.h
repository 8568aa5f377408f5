#pragma once

// What every exported operation shares: its error text, one request and reply, and no exception that
// leaves through the C interface.

#include <initializer_list>
#include <new>
#include <string>

#include "error_text.h"
#include "exchange.h"
#include "request_text.h"
#include "status/return_status.h"

namespace XeraDp {

// Runs `body(ErrorText&)` for a call whose error out-argument is `error`. Memory that runs out on the
// way fails the call with NUK_NO_MEMORY.
template <typename Body>
NUK_ReturnStatus Call(char** error, Body&& body) {
  ErrorText text(error);
  try {
    return body(text);
  } catch (const std::bad_alloc&) {
    text.Clear();
    return NUK_NO_MEMORY;
  }
}

// Sends a request of these pairs, or with `pairs` empty no payload at all.
inline NUK_ReturnStatus Ask(Operation operation, std::initializer_list<RequestPair> pairs, Reply& reply,
                            ErrorText& error) {
  std::string payload;
  if (pairs.size() > 0) {
    if (const NUK_ReturnStatus written = WriteRequest(pairs, payload, error); written != NUK_OK) {
      return written;
    }
  }
  return Exchange(operation, payload, reply, error);
}

// For a required out-argument that the caller left null.
inline NUK_ReturnStatus MissingArgument(const char* name, ErrorText& error) {
  error.Set("Invalid argument: '%s' is null", name);
  return NUK_BAD_PARAM;
}

}  // namespace XeraDp
