#pragma once

#include <string>
#include <string_view>

#include "base/export.h"

// The log context: named texts that the calling thread carries, such as the operation id "opID", and
// that every log line it writes shows. Each thread has its own; pool threads start each work item
// with an empty one.
namespace Lindrel::Service {

// Sets `key` to `value` on the calling thread and returns the value it had ("" when unset). An empty
// value removes the key.
XERA_EXPORT std::string SetLogContext(std::string_view key, std::string_view value);

XERA_EXPORT std::string GetLogContext(std::string_view key);

// " key=value" for each key, in the order they were set; what a log line shows.
XERA_EXPORT std::string FormatLogContext();

// Removes every key from the calling thread.
XERA_EXPORT void ClearLogContext();

// Sets a key for the life of the scope and then puts its previous value back.
class [[nodiscard]] LogContextScope {
 public:
  LogContextScope(std::string_view key, std::string_view value)
      : key_(key), previous_(SetLogContext(key, value)) {}
  LogContextScope(const LogContextScope&) = delete;
  LogContextScope& operator=(const LogContextScope&) = delete;
  ~LogContextScope() { SetLogContext(key_, previous_); }

 private:
  std::string key_;
  std::string previous_;
};

}  // namespace Lindrel::Service
