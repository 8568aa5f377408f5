#pragma once

#include <cstdint>
#include <string_view>

namespace Trunctl {

// Passes the fault point `point` and throws what an injected code selects (xeralib/fault_points.h).
// Call it with no lock held.
void PassFaultPoint(std::string_view point);
// The same for "xeralib.<operation>" and "xeranukctl.<operation>".
void PassXeraPoint(std::string_view operation);
void PassNukCtlPoint(std::string_view operation);
// For an operation that returns a kernel status: the injected code, or 0.
uint32_t PassNukCtlStatusPoint(std::string_view operation);

}  // namespace Trunctl
