#include <benchmark/benchmark.h>

#include <vector>

#include "bench/figures.h"
#include "xera_expr_marshal.h"

namespace {

// A record of the size that directory entries usually have.
struct TenFields {
  uint64_t capacity;
  uint64_t used;
  uint32_t state;
  uint32_t flags;
  XeraUuid uuid;
  int64_t delta;
  char* name;
  uint64Range range;
  nuk_Bool ssd;
  XeraConfigUuidList components;
};

const ExprMshFieldDesc kTenFieldsDesc[] = {
    EXPRMSH_FIELD(TenFields, capacity),
    EXPRMSH_FIELD(TenFields, used),
    EXPRMSH_FIELD(TenFields, state),
    EXPRMSH_FIELD(TenFields, flags),
    EXPRMSH_FIELD(TenFields, uuid),
    EXPRMSH_FIELD(TenFields, delta),
    EXPRMSH_FIELD(TenFields, name),
    EXPRMSH_FIELD(TenFields, range),
    EXPRMSH_FIELD(TenFields, ssd),
    EXPRMSH_FIELD(TenFields, components),
    kExprMshEnd,
};

struct Sample {
  char name[16] = "naa.5000c500a1";
  XeraUuid components[3] = {{{1}}, {{2}}, {{3}}};
  TenFields record{1 << 30, 1 << 20, 3, 0x11, {{7, 7, 7}}, -42, name, {10, 20}, 1, {components, 3, 3}};
};

using Writer = NUK_ReturnStatus (*)(const ExprMshFieldDesc*, const char*, const void*, uint32_t*, void*);
using Reader = NUK_ReturnStatus (*)(const XeraExprAllocator*, const ExprMshFieldDesc*, const void*, uint32_t,
                                    const char*, void*);

std::vector<uint8_t> Written(Writer write, const TenFields& record) {
  uint32_t length = 0;
  write(kTenFieldsDesc, "TenFields", &record, &length, nullptr);
  std::vector<uint8_t> buffer(length);
  write(kTenFieldsDesc, "TenFields", &record, &length, buffer.data());
  return buffer;
}

void Write(benchmark::State& state, Writer write, const char* label) {
  const Sample sample;
  std::vector<uint8_t> buffer = Written(write, sample.record);
  const uint64_t before = Bench::Allocations();
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    benchmark::DoNotOptimize(write(kTenFieldsDesc, "TenFields", &sample.record, &length, buffer.data()));
  }
  Bench::Report(label,
                static_cast<double>(Bench::Allocations() - before) / static_cast<double>(state.iterations()),
                "allocations", 0);
}

void RoundTrip(benchmark::State& state, Writer write, Reader read, const char* label) {
  const Sample sample;
  std::vector<uint8_t> buffer = Written(write, sample.record);
  const uint64_t before = Bench::Allocations();
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    write(kTenFieldsDesc, "TenFields", &sample.record, &length, buffer.data());
    TenFields back{};
    benchmark::DoNotOptimize(
        read(&exprDefaultAlloc, kTenFieldsDesc, buffer.data(), length, "TenFields", &back));
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kTenFieldsDesc, &back);
  }
  // The reader's own: the name and the component list.
  Bench::Report(label,
                static_cast<double>(Bench::Allocations() - before) / static_cast<double>(state.iterations()),
                "allocations");
}

void BM_WriteStructure(benchmark::State& state) {
  Write(state, ExprMsh_MshSingleStructure, "Marshaller: heap allocations per ten-field structure write");
}
BENCHMARK(BM_WriteStructure);

void BM_WriteAttributeList(benchmark::State& state) {
  Write(state, ExprMsh_MshSingleAttributeList,
        "Marshaller: heap allocations per ten-field attribute-list write");
}
BENCHMARK(BM_WriteAttributeList);

void BM_RoundTripStructure(benchmark::State& state) {
  RoundTrip(state, ExprMsh_MshSingleStructure, ExprMsh_UmshSingleStructure,
            "Marshaller: heap allocations per ten-field structure round trip");
}
BENCHMARK(BM_RoundTripStructure);

void BM_RoundTripAttributeList(benchmark::State& state) {
  RoundTrip(state, ExprMsh_MshSingleAttributeList, ExprMsh_UmshSingleAttributeList,
            "Marshaller: heap allocations per ten-field attribute-list round trip");
}
BENCHMARK(BM_RoundTripAttributeList);

}  // namespace

namespace Bench {
const Cost kStructureRoundTrip("Marshaller: round trip of a ten-field record as a structure",
                               "BM_RoundTripStructure");
const Cost kAttributeListRoundTrip("Marshaller: round trip of a ten-field record as an attribute list",
                                   "BM_RoundTripAttributeList");
}  // namespace Bench
