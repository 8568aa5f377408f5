#pragma once

// The calls that reached the host agent's objects, in the order they arrived, with what each carried:
// the target, the method, the arguments in their text form (secrets masked), the request context and
// the user whose session made it, and whether the agent refused it. Tests read it to see what their
// peers asked of the agent. A call on an identifier that the agent does not serve is not kept.
// Thread-safe.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace SimPlend {

struct CallEntry {
  // Counts from 1 and never repeats, so a reader can ask for what came after the last entry it saw.
  uint64_t sequence = 0;
  std::string targetType;  // the wire name of the target's type, such as "Task"
  std::string targetId;
  std::string method;  // the wire name, such as "UpdateTaskProgress"
  // Parameter name to the argument's text form; an absent optional argument is left out.
  std::map<std::string, std::string> arguments;
  std::map<std::string, std::string> context;
  std::string user;  // empty for a caller without a login
  // Empty for a call that went on to its object, else the wire name of the fault with which the agent
  // refused it: "NotAuthenticated", or "SystemError" from a fault point.
  std::string refusal;
};

class CallRecord {
 public:
  // Appends an entry, setting its sequence.
  void Add(CallEntry entry);

  // The entries with a sequence above `after`, oldest first.
  std::vector<CallEntry> Since(uint64_t after) const;

 private:
  // Beyond this the oldest entries are dropped, a tenth at a time, so a long run stays bounded.
  static constexpr size_t kCapacity = 100000;

  mutable Platform::Mutex mutex_{"simplend.calls"};
  std::vector<CallEntry> entries_;
  uint64_t last_ = 0;
};

}  // namespace SimPlend
