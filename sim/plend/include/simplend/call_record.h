#pragma once

// The calls that the host agent received, in the order they arrived, with what each carried: the target,
// the method, the arguments in their text form (secrets masked), the request context and the user whose
// session made it. Tests read it to see what their peers asked of the agent. Thread-safe.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace SimPlend {

struct CallEntry {
  // Counts from 1 and never repeats for the life of the record, so a reader can ask for what came after
  // the last entry it saw, even across `Clear`.
  uint64_t sequence = 0;
  std::string targetType;  // the wire name of the target's type, such as "Task"
  std::string targetId;
  std::string method;  // the wire name, such as "UpdateTaskProgress"
  // Parameter name to the argument's text form; an absent optional argument is left out.
  std::map<std::string, std::string> arguments;
  std::map<std::string, std::string> context;
  std::string user;  // empty for a caller without a session
  // kPending while the call runs, then kSucceeded or the wire name of the fault it raised.
  std::string outcome;

  static constexpr const char* kPending = "pending";
  static constexpr const char* kSucceeded = "ok";
};

class CallRecord {
 public:
  // Appends an entry (its sequence and outcome are set here) and returns its sequence.
  uint64_t Add(CallEntry entry);
  // Sets the outcome of the entry with that sequence, if it is still held.
  void Finish(uint64_t sequence, const std::string& outcome);

  // The entries with a sequence above `after`, oldest first.
  std::vector<CallEntry> Since(uint64_t after) const;
  // Forgets every entry; sequences go on counting.
  void Clear();

 private:
  // The oldest entries are dropped beyond this, so a long run does not grow without bound.
  static constexpr size_t kCapacity = 100000;

  mutable Platform::Mutex mutex_{"simplend.calls"};
  std::vector<CallEntry> entries_;
  uint64_t last_ = 0;
};

}  // namespace SimPlend
