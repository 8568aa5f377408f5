// Finds search the mapped arena in place: an exact one costs about what a search of an ordered map does
// and allocates nothing, a full scan costs a small multiple of plain walks to the same entries, and an
// idle poll thread costs no CPU.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/figures.h"
#include "bench/plain_arena.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"

namespace {

constexpr uint8_t kType = static_cast<uint8_t>(TESSREntryType::DISK);

const Bench::Ratio kExactFind("Directory: exact find among 100,000 entries over std::map find",
                              "BM_ExactFind", "BM_MapFind", 3);
// A full scan walks from the root to each entry in turn: over the same walks made by plain code, at the
// same size in the same run, it costs what the client adds to them (the hold on the mapped arena that each
// find takes and gives back, the query's steps, and the checked copy of each header). Its growth from
// 10,000 to 100,000 entries (n log n alone gives 1.25) is mostly the larger arena no longer fitting the
// caches, as the floor's own growth shows, so it is printed without a target.
const Bench::Ratio kScanOverPlain("Directory: full scan of 100,000 entries over a plain walk to each entry",
                                  "BM_FullScan/100000", "BM_PlainScan/100000", 2.5);
const Bench::Ratio kScanGrowth("Directory: full scan, time per entry at 100,000 over 10,000",
                               "BM_FullScan/100000", "BM_FullScan/10000");
const Bench::Ratio kPlainScanGrowth(
    "Directory: plain walk to each entry, time per entry at 100,000 over 10,000", "BM_PlainScan/100000",
    "BM_PlainScan/10000");
const Bench::Cost kScanCost("Directory: full scan, ns per entry at 100,000", "BM_FullScan/100000");
const Bench::Cost kPlainScanCost("Directory: plain walk to each entry, ns per entry at 100,000",
                                 "BM_PlainScan/100000");

// A directory of `count` entries of several owners, and a private context open on it.
class Populated {
 public:
  explicit Populated(uint64_t count) {
    options_.socketPath = Testing::RootPath() + "/tessr-" + std::to_string(count);
    options_.arenaSize = 256ull << 20;
    directory_ = std::make_unique<SimTessr::TestDirectory>(options_);
    std::mt19937_64 random(Testing::Seed());
    for (uint64_t n = 0; n < count; ++n) {
      TESSREntryHeader header{};
      header.owner = Testing::Uuid(1 + n % 8);
      header.uuid = Testing::Uuid(random());
      header.type = kType;
      header.flags = kTessrEntryHealthy;
      directory_->Control().Put(header);
    }
    if (TESSRMI_Initialize(1, nullptr, 1, options_.socketPath.c_str(), &handle_, &context_) != NUK_OK) {
      std::abort();
    }
    // The entries as the directory stored them, with their revisions.
    TESSRQuery query{};
    query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryLatestFirst;
    query.type = kType;
    TESSREntryHeader header;
    queries_.clear();
    for (NUK_ReturnStatus status = TESSRMI_FindEntry(context_, &query, 0, &header, sizeof header);
         status == NUK_OK;
         status = TESSRMI_FindEntry(context_, &query, kTessrFindNext, &header, sizeof header)) {
      TESSRQuery exact{};
      exact.owner = header.owner;
      exact.uuid = header.uuid;
      exact.revision = header.revision;
      exact.type = header.type;
      queries_.push_back(exact);
    }
    std::shuffle(queries_.begin(), queries_.end(), random);
  }
  ~Populated() { TESSRMI_Deinitialize(context_, handle_); }

  TESSRContext* Context() const { return context_; }
  const std::vector<TESSRQuery>& Queries() const { return queries_; }
  const std::string& DevicePath() const { return options_.socketPath; }

 private:
  SimTessr::EngineOptions options_;
  std::unique_ptr<SimTessr::TestDirectory> directory_;
  TESSRContext* context_ = nullptr;
  uint32_t handle_ = 0;
  std::vector<TESSRQuery> queries_;
};

// One directory at a time: each holds its arena in memory.
Populated& Directory(uint64_t count) {
  static std::unique_ptr<Populated> current;
  static uint64_t currentCount = 0;
  if (current == nullptr || currentCount != count) {
    current.reset();
    current = std::make_unique<Populated>(count);
    currentCount = count;
  }
  return *current;
}

void BM_ExactFind(benchmark::State& state) {
  const Populated& directory = Directory(100000);
  const std::vector<TESSRQuery>& queries = directory.Queries();
  size_t next = 0;
  uint64_t allocations = 0;
  uint64_t missed = 0;
  TESSREntryHeader header;
  for (auto _ : state) {
    TESSRQuery query = queries[next++ % queries.size()];
    const uint64_t before = Bench::Allocations();
    missed += TESSRMI_FindEntry(directory.Context(), &query, 0, &header, sizeof header) != NUK_OK ? 1 : 0;
    allocations += Bench::Allocations() - before;
    benchmark::DoNotOptimize(header);
  }
  if (missed != 0) {
    state.SkipWithError("an entry was not found");
  }
  Bench::Report("Directory: allocations per exact find",
                static_cast<double>(allocations) / state.iterations(), "", 0);
}
BENCHMARK(BM_ExactFind);

using MapKey = std::tuple<XeraUuid, uint8_t, XeraUuid, uint64_t>;

void BM_MapFind(benchmark::State& state) {
  const std::vector<TESSRQuery>& queries = Directory(100000).Queries();
  std::map<MapKey, TESSREntryHeader> map;
  for (const TESSRQuery& query : queries) {
    map[{query.owner, query.type, query.uuid, query.revision}] = TESSREntryHeader{};
  }
  size_t next = 0;
  TESSREntryHeader header;
  for (auto _ : state) {
    const TESSRQuery& query = queries[next++ % queries.size()];
    const auto found = map.find({query.owner, query.type, query.uuid, query.revision});
    header = found->second;
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_MapFind);

void BM_FullScan(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  const Populated& directory = Directory(count);
  uint64_t visited = 0;
  for (auto _ : state) {
    TESSRQuery query{};
    query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyType | kTessrQueryAnyRevision;
    TESSREntryHeader header;
    for (NUK_ReturnStatus status = TESSRMI_FindEntry(directory.Context(), &query, 0, &header, sizeof header);
         status == NUK_OK;
         status = TESSRMI_FindEntry(directory.Context(), &query, kTessrFindNext, &header, sizeof header)) {
      visited++;
    }
  }
  if (visited != state.iterations() * count) {
    state.SkipWithError("the scan missed entries");
  }
  state.SetItemsProcessed(static_cast<int64_t>(visited));
}

// The floor of a full scan: from the root to the first entry after the last one found, for every entry, as
// the scan walks; the header of each copied out.
void BM_PlainScan(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  const Bench::PlainArena arena(Directory(count).DevicePath());
  uint64_t visited = 0;
  for (auto _ : state) {
    Bench::PlainArena::Key key;
    key.revision = kTessrRevisionNewest;
    TESSREntryHeader header;
    for (const TESSREntryHeader* found = arena.Ceiling(TESSRArenaIndex::kTypeUuid, key); found != nullptr;
         found = arena.Ceiling(TESSRArenaIndex::kTypeUuid, key)) {
      std::memcpy(&header, found, sizeof header);
      key = Bench::PlainArena::Key::Of({}, header.type, header.uuid, kTessrRevisionNewest);
      key.uuidLow++;
      visited++;
    }
    benchmark::DoNotOptimize(header);
  }
  if (visited != state.iterations() * count) {
    state.SkipWithError("the plain walk missed entries");
  }
  state.SetItemsProcessed(static_cast<int64_t>(visited));
}

// Each size's floor right after its scan, while that directory is the one held.
BENCHMARK(BM_FullScan)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan)->Arg(100000)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// The whole process, the simulated directory's thread included, while the poll thread waits for events.
void BM_IdlePollThread(benchmark::State& state) {
  const Populated& directory = Directory(10);
  (void)directory;
  constexpr double kSeconds = 3;
  double used = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    used += ProcessCpuSeconds() - before;
  }
  Bench::Report("Directory: CPU of an idle poll thread, ms per second",
                used * 1000 / (kSeconds * static_cast<double>(state.iterations())), "ms", 1);
}
BENCHMARK(BM_IdlePollThread)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
