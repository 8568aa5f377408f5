#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

// The rows of the table that `make bench` prints. A benchmark program runs in a temporary root.
namespace Bench {

// Declared at namespace scope: the cost of one benchmark over that of another, each named as it is listed
// ("Find/1000"). A cost is the time per item where SetItemsProcessed is called, else per iteration, the
// median of the benchmark's repeated runs. A benchmark that reports figures of its own from one long run
// asks for Repetitions(1). Without a limit the figure is printed with no target: a scale that depends on
// the machine's caches more than on the code, shown beside a target on the code over a floor.
struct Ratio {
  Ratio(std::string label, std::string measured, std::string baseline,
        std::optional<double> limit = std::nullopt);
};

// Declared at namespace scope: the cost of one benchmark in nanoseconds, with no target.
struct Cost {
  Cost(std::string label, std::string measured);
};

// Any other figure; it may be reported from inside a benchmark, and where a repeated benchmark reports it
// more than once, the median of its values stands.
void Report(const std::string& label, double value, const std::string& unit,
            std::optional<double> limit = std::nullopt);

// The bytes in use on the heap, and the calls of malloc that the calling thread has made so far.
size_t HeapInUse();
uint64_t Allocations();

}  // namespace Bench
