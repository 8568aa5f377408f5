/*
 * Keeps a list of key and value pairs for each thread and renders it for that thread's log lines.
 * An empty value stands for absence: setting one removes the key, and a missing key reads as
 * empty. No locking is needed, but each function outside the unnamed namespace must test
 * `contextGone` before it touches the list.
 */
#include "lindrel/log_context.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Lindrel::Service {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Lines are still logged after a thread's destructors have run; the context then counts as empty.
thread_local bool contextGone = false;

struct Context {
  Entries entries;
  ~Context() { contextGone = true; }
};
thread_local Context context;

Entries::iterator Find(std::string_view key) {
  return std::find_if(context.entries.begin(), context.entries.end(),
                      [key](const auto& entry) { return entry.first == key; });
}

}  // namespace

std::string SetLogContext(std::string_view key, std::string_view value) {
  if (contextGone) {
    return {};
  }
  const auto entry = Find(key);
  if (entry == context.entries.end()) {
    if (!value.empty()) {
      context.entries.emplace_back(key, value);
    }
    return {};
  }
  // The old value is taken before the erase, which invalidates `entry`. A caller can restore it
  // with a second call; for a new key that value is empty, and setting it removes the key again.
  std::string previous = std::exchange(entry->second, value);
  if (value.empty()) {
    context.entries.erase(entry);
  }
  return previous;
}

std::string GetLogContext(std::string_view key) {
  if (contextGone) {
    return {};
  }
  const auto entry = Find(key);
  return entry == context.entries.end() ? std::string() : entry->second;
}

std::string FormatLogContext() {
  std::string text;
  if (contextGone) {
    return text;
  }
  for (const auto& [key, value] : context.entries) {
    // Each pair brings its own leading space, so the result can follow a logger name directly, and
    // an empty context adds nothing.
    text.append(" ").append(key).append("=").append(value);
  }
  return text;
}

void ClearLogContext() {
  if (!contextGone) {
    context.entries.clear();
  }
}

}  // namespace Lindrel::Service
