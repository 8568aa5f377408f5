/*
 * Builds an operation id and keeps it in the log context while an OpIdOnStack lives. The
 * constructor saves the value it replaces and the destructor puts that back, so nested objects
 * must end in reverse order.
 */
#include "pybrel/op_id.h"

#include <atomic>

#include "lindrel/format.h"
#include "lindrel/log_context.h"

namespace Pybrel {
namespace {

// The key under which log lines show the operation id.
constexpr std::string_view kLogKey = "opID";

std::string MakeOpId(std::string_view prefix, std::string_view operationId) {
  if (operationId.empty()) {
    // Shared by all prefixes: the first generated id without a prefix is "op-1".
    static std::atomic<uint64_t> next{1};
    return Lindrel::Format("%1-%2", prefix.empty() ? "op" : prefix,
                           next.fetch_add(1, std::memory_order_relaxed));
  }
  if (prefix.empty()) {
    return std::string(operationId);
  }
  return Lindrel::Format("%1-%2", prefix, operationId);
}

}  // namespace

OpIdOnStack::OpIdOnStack(std::string_view prefix, std::string_view operationId)
    : previous_(Lindrel::Service::SetLogContext(kLogKey, MakeOpId(prefix, operationId))) {}

OpIdOnStack::~OpIdOnStack() { Lindrel::Service::SetLogContext(kLogKey, previous_); }

std::string OpIdOnStack::GetOpId() { return Lindrel::Service::GetLogContext(kLogKey); }

}  // namespace Pybrel
