#include "pendra/trace.h"

#include <deque>
#include <map>

#include "base/mutex.h"
#include "pendra/hostinfo.h"

class TraceStream {
 public:
  static constexpr size_t kCapacity = 4096;

  Platform::Mutex mutex{"trace"};
  std::map<uint32_t, uint32_t> levels;
  std::deque<TraceEntry> entries;
};

// Never destroyed: other threads may still trace while the process exits.
TraceStream* const traceStreamTables = new TraceStream;

uint32_t Trace_ClassLevelGet(uint32_t traceClass) {
  const std::lock_guard lock(traceStreamTables->mutex);
  return traceStreamTables->levels[traceClass];
}

void Trace_ClassLevelSet(uint32_t traceClass, uint32_t level) {
  const std::lock_guard lock(traceStreamTables->mutex);
  traceStreamTables->levels[traceClass] = level;
}

TraceEntry Trace_CreateWallClockEntry(uint32_t traceClass, const char* event, int64_t durationNanoseconds) {
  return {traceClass, Hostinfo_GetTimeOfDay(), event, durationNanoseconds};
}

void Trace_Notify(TraceStream* stream, TraceEntry entry) {
  const std::lock_guard lock(stream->mutex);
  if (stream->entries.size() == TraceStream::kCapacity) {
    stream->entries.pop_front();
  }
  stream->entries.push_back(std::move(entry));
}

std::vector<TraceEntry> Trace_Drain(TraceStream* stream) {
  const std::lock_guard lock(stream->mutex);
  std::vector<TraceEntry> drained(stream->entries.begin(), stream->entries.end());
  stream->entries.clear();
  return drained;
}
