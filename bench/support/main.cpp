#include <malloc.h>

#include <cstdio>
#include <map>
#include <vector>

#include "base/export.h"
#include "bench/figures.h"
#include "testing/support.h"

namespace {

struct Derived {
  std::string label, measured, baseline;
  std::optional<double> limit;
};

struct Figure {
  double value;
  std::string unit;
  std::optional<double> limit;
};

std::vector<Derived>& DerivedFigures() {
  static std::vector<Derived> derived;
  return derived;
}

std::map<std::string, Figure> figures;
thread_local uint64_t allocations;

class CostCollector : public benchmark::ConsoleReporter {
 public:
  CostCollector() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      const double cost = rate != run.counters.end()
                              ? 1 / rate->second.value
                              : run.real_accumulated_time / static_cast<double>(run.iterations);
      seconds[run.benchmark_name()] = cost;
      seconds[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = cost;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> seconds;
};

}  // namespace

#ifndef XERA_SANITIZED
extern "C" void* __libc_malloc(size_t size);

XERA_C_EXPORT void* malloc(size_t size) noexcept {
  ++allocations;
  return __libc_malloc(size);
}
#endif

namespace Bench {

Ratio::Ratio(std::string label, std::string measured, std::string baseline, double limit) {
  DerivedFigures().push_back({std::move(label), std::move(measured), std::move(baseline), limit});
}

Cost::Cost(std::string label, std::string measured) {
  DerivedFigures().push_back({std::move(label), std::move(measured), "", std::nullopt});
}

void Report(const std::string& label, double value, const std::string& unit, std::optional<double> limit) {
  figures[label] = {value, unit, limit};
}

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

uint64_t Allocations() { return allocations; }

}  // namespace Bench

int main(int argc, char** argv) {
  const Testing::TempRoot root;
  benchmark::Initialize(&argc, argv);
  CostCollector costs;
  benchmark::RunSpecifiedBenchmarks(&costs);

  for (const Derived& figure : DerivedFigures()) {
    const bool isRatio = !figure.baseline.empty();
    if (!costs.seconds.contains(figure.measured) || (isRatio && !costs.seconds.contains(figure.baseline))) {
      std::fprintf(stderr, "A benchmark that \"%s\" needs did not run\n", figure.label.c_str());
      return 1;
    }
    const double scale = isRatio ? costs.seconds[figure.baseline] : 1e-9;
    Bench::Report(figure.label, costs.seconds[figure.measured] / scale, isRatio ? "x" : "ns", figure.limit);
  }
  for (const auto& [label, figure] : figures) {
    std::printf("FIGURE\t%s\t%g\t%s\t", label.c_str(), figure.value, figure.unit.c_str());
    if (figure.limit) {
      std::printf("%g", *figure.limit);
    }
    std::putchar('\n');
  }
}
