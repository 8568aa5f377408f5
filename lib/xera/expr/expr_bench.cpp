// The writer and the reader of the encoding allocate nothing, and their cost per element does not
// grow with the size of the expression.

#include <string>
#include <vector>

#include "base/uuid.h"
#include "bench/figures.h"
#include "xera_expr_builder.h"
#include "xera_expr_tokenizer.h"

namespace {

// A multiple of four, so that each inner list holds the same mix: 25 of each kind that Emit
// writes.
constexpr int kGroupSize = 100;

// The quoted names are those that Google Benchmark makes from a function and its Arg, so renaming
// BM_Build or changing its sizes means changing them here as well.
const Bench::Ratio kBuildScaling("Expression builder: time per element at 100,000 over 1,000",
                                 "BM_Build/100000", "BM_Build/1000", 1.5);
const Bench::Ratio kTokenizeScaling("Expression tokenizer: time per element at 100,000 over 1,000",
                                    "BM_Tokenize/100000", "BM_Tokenize/1000", 1.5);
const Bench::Cost kBuildCost("Expression builder: ns per element at 100,000", "BM_Build/100000");
const Bench::Cost kTokenizeCost("Expression tokenizer: ns per element at 100,000", "BM_Tokenize/100000");

// A list of lists of a hundred values each, of four kinds in turn.
void Emit(XeraExprBuilder* builder, int elements) {
  // Made once, on the first call. Both benchmarks make that call through Expression before their
  // timed loops, so generating the UUID is never part of a measurement.
  static const XeraUuid uuid = XeraUuid::Random();
  XeraExprBuilder_OpenList(builder);
  for (int i = 0; i < elements; ++i) {
    // A new inner list starts at 0, 100, 200 and so on, and closes the one before it. A thousand
    // elements give ten inner lists.
    if (i % kGroupSize == 0) {
      if (i > 0) {
        XeraExprBuilder_CloseList(builder);
      }
      XeraExprBuilder_OpenList(builder);
    }
    switch (i % 4) {
      case 0:
        XeraExprBuilder_AddUint32(builder, static_cast<uint32_t>(i));
        break;
      case 1:
        XeraExprBuilder_AddUint64(builder, static_cast<uint64_t>(i) << 32);
        break;
      case 2:
        XeraExprBuilder_AddString(builder, "capacity", 8);
        break;
      default:
        XeraExprBuilder_AddUUID(builder, &uuid);
        break;
    }
  }
  // The loop leaves its last inner list open, so two closes are needed: that list, then the outer
  // one. With no elements there would be no inner list to close, so the count must be positive.
  XeraExprBuilder_CloseList(builder);
  XeraExprBuilder_CloseList(builder);
}

// The first pass has no buffer and only measures, so its status is ignored and just the length is
// used. The second pass must emit the same elements to fit exactly. The result is empty if it
// fails.
std::vector<uint8_t> Expression(int elements) {
  XeraExprBuilder builder;
  uint32_t length = 0;
  XeraExprBuilder_Init(&builder, nullptr, 0);
  Emit(&builder, elements);
  XeraExprBuilder_Finalize(&builder, &length);
  std::vector<uint8_t> buffer(length);
  XeraExprBuilder_Init(&builder, buffer.data(), length);
  Emit(&builder, elements);
  if (XeraExprBuilder_Finalize(&builder, &length) != NUK_OK) {
    buffer.clear();
  }
  return buffer;
}

void ReportAllocations(const std::string& what, int elements, uint64_t allocations, benchmark::State& state) {
  Bench::Report(what + ": allocations per pass over " + std::to_string(elements) + " elements",
                static_cast<double>(allocations) / static_cast<double>(state.iterations()), "", 0);
}

void BM_Build(benchmark::State& state) {
  const auto elements = static_cast<int>(state.range(0));
  std::vector<uint8_t> buffer = Expression(elements);
  uint64_t allocations = 0;
  for (auto _ : state) {
    // Only the difference across one pass is added up, which leaves out what the harness allocates
    // between passes.
    const uint64_t before = Bench::Allocations();
    XeraExprBuilder builder;
    uint32_t length = 0;
    XeraExprBuilder_Init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
    Emit(&builder, elements);
    if (XeraExprBuilder_Finalize(&builder, &length) != NUK_OK) {
      state.SkipWithError("the expression did not fit");
    }
    allocations += Bench::Allocations() - before;
    benchmark::DoNotOptimize(buffer.data());
  }
  // Counts values only. Opening and closing lists adds to the time but not to the items.
  state.SetItemsProcessed(state.iterations() * elements);
  ReportAllocations("Expression builder", elements, allocations, state);
}
BENCHMARK(BM_Build)->Arg(1000)->Arg(100000);

void BM_Tokenize(benchmark::State& state) {
  const auto elements = static_cast<int>(state.range(0));
  const std::vector<uint8_t> buffer = Expression(elements);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = Bench::Allocations();
    XeraExprTokenizer tokenizer;
    XeraExprTokenizer_Init(buffer.data(), static_cast<uint32_t>(buffer.size()), &tokenizer);
    XeraExprToken token;
    uint64_t values = 0;
    do {
      if (XeraExprTokenizer_GetNextToken(&tokenizer, &token) != NUK_OK) {
        // Leaves the token loop only; after a failed read, TokenEof might never come.
        state.SkipWithError("the expression did not read back");
        break;
      }
      // The count gives the optimizer a result that depends on every token, so the reads cannot be
      // dropped.
      values += token.type == TokenValue ? 1 : 0;
    } while (token.type != TokenEof);
    allocations += Bench::Allocations() - before;
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(state.iterations() * elements);
  ReportAllocations("Expression tokenizer", elements, allocations, state);
}
BENCHMARK(BM_Tokenize)->Arg(1000)->Arg(100000);

}  // namespace
