#pragma once

// Who makes the call that the agent is serving on this thread: the binding of the caller's connection,
// which a login ties to a user session, and the request context that came with the call. The agent's
// dispatch sets it around each call; its objects read it.

#include <map>
#include <string>

namespace SimPlend {

struct Caller {
  // Names the caller's connection for as long as it lasts: an HTTP session's identifier, or one that
  // the agent gave an in-process connection. Empty when the caller has none, which no login can bind.
  std::string binding;
  std::map<std::string, std::string> context;
};

// The caller of the call that this thread serves; an empty caller outside a call.
const Caller& CurrentCaller();

// Makes `caller` the current caller for its lifetime, and restores the previous one after.
class CallerScope {
 public:
  explicit CallerScope(const Caller& caller);
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
  ~CallerScope();

 private:
  const Caller* previous_;
};

}  // namespace SimPlend
