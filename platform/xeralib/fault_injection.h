#pragma once

#include <string_view>

namespace Trunctl {

// Passes the operation's fault point, "xeralib.<operation>", and throws what an injected code selects
// (xeralib/fault_points.h). Call it with no lock held.
void PassXeraPoint(std::string_view operation);

}  // namespace Trunctl
