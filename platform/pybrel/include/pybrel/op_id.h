#pragma once

// The operation id of the work that a thread does, shown in its log lines as "opID".

#include <string>
#include <string_view>

#include "base/export.h"

namespace Pybrel {

// Makes an operation id current on the calling thread until the scope ends, then puts the previous one
// back. The id is `operationId`, after "<prefix>-" when a prefix is given; an empty `operationId` gets a
// new one, "<prefix or op>-<number>", unique in the process. Not to be moved between threads.
class XERA_EXPORT OpIdOnStack {
 public:
  OpIdOnStack(std::string_view prefix, std::string_view operationId);
  OpIdOnStack(const OpIdOnStack&) = delete;
  OpIdOnStack& operator=(const OpIdOnStack&) = delete;
  ~OpIdOnStack();

  // The calling thread's current operation id; "" outside every scope.
  static std::string GetOpId();

 private:
  std::string previous_;
};

}  // namespace Pybrel
