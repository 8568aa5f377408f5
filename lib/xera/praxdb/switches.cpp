// The process-wide switches of the placement database: tracing and the directory update counters.

#include <atomic>
#include <cstdint>

#include "pendra/log.h"
#include "xera_pxdb_store.h"

namespace {

// The flag guards no other data, so relaxed order is enough: another thread may notice a switch
// slightly late, and nothing may be published through it.
std::atomic<bool> traceEnabled{false};

// Advanced by the directory notification handler.
std::atomic<uint64_t> tessrUpdates{0};
std::atomic<uint64_t> tessrOverflows{0};
std::atomic<uint64_t> tessrProcessingMicros{0};

}  // namespace

void Pxdb_EnableTrace() { traceEnabled.store(true, std::memory_order_relaxed); }

void Pxdb_DisableTrace() { traceEnabled.store(false, std::memory_order_relaxed); }

bool Pxdb_IsTraceEnabled() { return traceEnabled.load(std::memory_order_relaxed); }

void Pxdb_DumpTessrStats() {
  // Reading and zeroing in one step keeps increments from other threads: each lands in this line
  // or the next. A load followed by a store of 0 would drop those in between.
  const uint64_t updates = tessrUpdates.exchange(0, std::memory_order_relaxed);
  const uint64_t overflows = tessrOverflows.exchange(0, std::memory_order_relaxed);
  const uint64_t micros = tessrProcessingMicros.exchange(0, std::memory_order_relaxed);
  Log("Updates:%lu Overflows:%lu ProcessingTime:%lu usec\n", updates, overflows, micros);
}

// Times add up and are not averaged: updates of 30 and 50 microseconds print as Updates:2 and
// ProcessingTime:80.
void Pxdb_CountTessrUpdate(uint64_t processingMicros) {
  tessrUpdates.fetch_add(1, std::memory_order_relaxed);
  tessrProcessingMicros.fetch_add(processingMicros, std::memory_order_relaxed);
}

void Pxdb_CountTessrOverflow() { tessrOverflows.fetch_add(1, std::memory_order_relaxed); }
