#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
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
  std::vector<double> values;  // One for each time the figure was reported.
  std::string unit;
  std::optional<double> limit;
};

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) {
    return *middle;
  }
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

std::vector<Derived>& DerivedFigures() {
  static std::vector<Derived> derived;
  return derived;
}

std::map<std::string, Figure> figures;
thread_local uint64_t allocations;

// Every benchmark runs five times, each run a tenth of a second at least, and its cost is the median of
// those runs, so that a stray pause of a busy machine moves no figure.
constexpr const char* kRepetitionFlag = "--benchmark_repetitions=5";
constexpr const char* kMinimumTimeFlag = "--benchmark_min_time=0.1";

class CostCollector : public benchmark::ConsoleReporter {
 public:
  CostCollector() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A run that failed leaves its benchmark without a cost, which the figures that need it report.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      const auto rate = run.counters.find("items_per_second");
      const double cost = rate != run.counters.end()
                              ? 1 / rate->second.value
                              : run.real_accumulated_time / static_cast<double>(run.iterations);
      samples_[run.benchmark_name()].push_back(cost);
      // The short name stands for the last of the benchmarks that share it ("Calls" for its thread counts).
      const std::string shortName =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (shortName != run.benchmark_name()) {
        std::string& owner = shortNameOwners_[shortName];
        if (owner != run.benchmark_name()) {
          owner = run.benchmark_name();
          samples_[shortName].clear();
        }
        samples_[shortName].push_back(cost);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Has(const std::string& name) const { return samples_.contains(name); }

  // The median of the benchmark's runs, in seconds an item or an iteration.
  double Cost(const std::string& name) const { return Median(samples_.at(name)); }

 private:
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, std::string> shortNameOwners_;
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

Ratio::Ratio(std::string label, std::string measured, std::string baseline, std::optional<double> limit) {
  DerivedFigures().push_back({std::move(label), std::move(measured), std::move(baseline), limit});
}

Cost::Cost(std::string label, std::string measured) {
  DerivedFigures().push_back({std::move(label), std::move(measured), "", std::nullopt});
}

void Report(const std::string& label, double value, const std::string& unit, std::optional<double> limit) {
  Figure& figure = figures[label];
  figure.values.push_back(value);
  figure.unit = unit;
  figure.limit = limit;
}

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

uint64_t Allocations() { return allocations; }

}  // namespace Bench

int main(int argc, char** argv) {
  const Testing::TempRoot root;
  // The defaults go first, so that flags given on the command line override them.
  std::vector<char*> arguments{argv[0], const_cast<char*>(kRepetitionFlag),
                               const_cast<char*>(kMinimumTimeFlag)};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  CostCollector costs;
  benchmark::RunSpecifiedBenchmarks(&costs);

  // Given a filter, as when one benchmark is looked at alone, the figures of the others are left out.
  const bool filtered = std::any_of(argv + 1, argv + argc, [](const char* argument) {
    return std::string_view(argument).starts_with("--benchmark_filter=");
  });
  for (const Derived& figure : DerivedFigures()) {
    const bool isRatio = !figure.baseline.empty();
    if (!costs.Has(figure.measured) || (isRatio && !costs.Has(figure.baseline))) {
      if (filtered) {
        continue;
      }
      std::fprintf(stderr, "A benchmark that \"%s\" needs did not run\n", figure.label.c_str());
      return 1;
    }
    const double scale = isRatio ? costs.Cost(figure.baseline) : 1e-9;
    Bench::Report(figure.label, costs.Cost(figure.measured) / scale, isRatio ? "x" : "ns", figure.limit);
  }
  for (const auto& [label, figure] : figures) {
    std::printf("FIGURE\t%s\t%g\t%s\t", label.c_str(), Median(figure.values), figure.unit.c_str());
    if (figure.limit) {
      std::printf("%g", *figure.limit);
    }
    std::putchar('\n');
  }
}
