#pragma once

// Timing records, kept in memory for each trace class. Safe on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"

struct TraceEntry {
  uint32_t traceClass;
  int64_t wallClockMicroseconds;
  std::string event;
  int64_t durationNanoseconds;
};

// Holds the most recent entries.
class TraceStream;
XERA_EXPORT extern TraceStream* const traceStreamTables;

// A class is at level 0 until someone raises it.
XERA_EXPORT uint32_t Trace_ClassLevelGet(uint32_t traceClass);
XERA_EXPORT void Trace_ClassLevelSet(uint32_t traceClass, uint32_t level);

// An entry stamped with the time of day.
XERA_EXPORT TraceEntry Trace_CreateWallClockEntry(uint32_t traceClass, const char* event,
                                                  int64_t durationNanoseconds);
XERA_EXPORT void Trace_Notify(TraceStream* stream, TraceEntry entry);
// Takes the entries out of the stream, oldest first.
XERA_EXPORT std::vector<TraceEntry> Trace_Drain(TraceStream* stream);
