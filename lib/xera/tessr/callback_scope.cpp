/*
 * Links each thread's open scopes into a stack, so a call can tell whose callbacks it runs inside.
 */
#include "callback_scope.h"

namespace {

thread_local const TessrCallbackScope* innermost = nullptr;

}  // namespace

TessrCallbackScope::TessrCallbackScope(const TESSRContext* context, Kind kind)
    : context_(context), kind_(kind), outer_(innermost) {
  innermost = this;
}

// Scopes must end newest first, on the thread that made them, or the chain keeps a dead one.
TessrCallbackScope::~TessrCallbackScope() { innermost = outer_; }

bool TessrCallbackScope::InsideCallback(const TESSRContext* context) { return Inside(context, std::nullopt); }

bool TessrCallbackScope::InsideAnyCallback() { return innermost != nullptr; }

bool TessrCallbackScope::InsideStatusCallback(const TESSRContext* context) {
  return Inside(context, Kind::kStatus);
}

bool TessrCallbackScope::Inside(const TESSRContext* context, std::optional<Kind> kind) {
  // With B's callback running inside A's, a query for A matches at the second step.
  for (const TessrCallbackScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->context_ == context && (!kind || scope->kind_ == *kind)) {
      return true;
    }
  }
  return false;
}
