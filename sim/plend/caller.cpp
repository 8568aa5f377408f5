#include "simplend/caller.h"

namespace SimPlend {
namespace {

const Caller kNobody;
thread_local const Caller* tCurrent = &kNobody;

}  // namespace

const Caller& CurrentCaller() { return *tCurrent; }

CallerScope::CallerScope(const Caller& caller) : previous_(tCurrent) { tCurrent = &caller; }

CallerScope::~CallerScope() { tCurrent = previous_; }

}  // namespace SimPlend
