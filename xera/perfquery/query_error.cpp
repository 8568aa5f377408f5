/*
 * Chooses the sentence by whether the code is 0, then cuts the text to 79 characters, so a long
 * message can lose the trailing hint.
 */
#include "query_error.h"

#include "lindrel/format.h"

namespace Xera::PerfQuery {

std::string FormatQueryError(std::string_view message, int code) {
  std::string text =
      code != 0 ? Lindrel::Format("%1. DB error code: %2, please check log file for details", message, code)
                : Lindrel::Format("%1 Please check log file for details", message);
  if (text.size() > kMaxQueryErrorLength) {
    text.resize(kMaxQueryErrorLength);
  }
  return text;
}

}  // namespace Xera::PerfQuery
