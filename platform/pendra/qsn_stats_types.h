/*
 * Pairs the C++ layout of each statistics record with a table that describes its fields by name,
 * type and byte offset, so that a client can take a raw buffer apart without the struct. Small
 * scalar types are the leaves; arrays and structures point to them and can be nested in each
 * other. The node rows in qsn_schema.cpp refer to the finished types, whose size is the exact
 * buffer length that QSN_Get accepts. Sizes and offsets come from sizeof and offsetof where a
 * struct exists, and static_asserts stop the build when a layout with a fixed size shifts.
 */
#pragma once

// The records of the statistics nodes that this stand-in serves, and how the kernel describes them. Between
// them they use every kind of type the tree knows: integers of 1, 2, 4 and 8 bytes, texts, arrays of
// integers and of structures, structures, and 32-bit numbers shown in hexadecimal or in decimal.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "pendra/qsn.h"

namespace Qsn::Stats {

// The initializers give kind, size, print format, element type, field table, field count and the
// hexadecimal flag. The size must match the C++ member that a field row points at, since a client
// reads that many bytes at the offset.
inline constexpr QsnType kInt8 = {QsnTypeKind::kInteger, 1, "%d", nullptr, nullptr, 0, false};
inline constexpr QsnType kUint16 = {QsnTypeKind::kInteger, 2, "%u", nullptr, nullptr, 0, false};
inline constexpr QsnType kInt32 = {QsnTypeKind::kInteger, 4, "%d", nullptr, nullptr, 0, false};
inline constexpr QsnType kUint64 = {QsnTypeKind::kInteger, 8, "%lu", nullptr, nullptr, 0, false};
inline constexpr QsnType kChar = {QsnTypeKind::kInteger, 1, "%s", nullptr, nullptr, 0, false};
// The two 32-bit number types differ only in the last flag: hexadecimal suits bit masks such as
// `flags`, decimal suits counters.
inline constexpr QsnType kHex32 = {QsnTypeKind::kNumber32, 4, nullptr, nullptr, nullptr, 0, true};
inline constexpr QsnType kDecimal32 = {QsnTypeKind::kNumber32, 4, nullptr, nullptr, nullptr, 0, false};

inline constexpr size_t kNameLength = 32;
inline constexpr size_t kHistogramBuckets = 4;
inline constexpr size_t kComponentUuidLength = 64;

// The number of elements is not stored; a reader gets it by dividing the sizes. kHistogram is 4 *
// 4 = 16 bytes, so 16 / 4 gives 4 elements. The element is a reference parameter because its
// address goes into the type, so it has to be an object with static storage.
template <const QsnType& element, size_t count>
inline constexpr QsnType kArrayOf = {
    QsnTypeKind::kArray, element.size* count, nullptr, &element, nullptr, 0, false};

// Takes the size from the record, tail padding included, and the count from the field array, so a
// new field row needs no change here.
template <typename Record, const auto& fields>
inline constexpr QsnType kStructureOf = {QsnTypeKind::kStructure, sizeof(Record), nullptr, nullptr, fields,
                                         std::size(fields),       false};

// A reference to the template's one object, so its address can be used in field rows and as an
// element like that of any other type.
inline constexpr const QsnType& kName = kArrayOf<kChar, kNameLength>;
inline constexpr const QsnType& kHistogram = kArrayOf<kInt32, kHistogramBuckets>;

// "/nukModules/tessr/info".
struct TessrInfo {
  char version[kNameLength];
  uint32_t flags;
  int32_t epoch;
  uint64_t generation;
  uint16_t nodeCount;
  int8_t role;
};
// The members before `generation` fill 32 + 4 + 4 = 40 bytes, so it is aligned without a gap. The
// last ones end at 51, and alignment to 8 rounds the record up to 56.
static_assert(sizeof(TessrInfo) == 56 && offsetof(TessrInfo, generation) == 40);
inline constexpr QsnField kTessrInfoFields[] = {
    {"version", &kName, offsetof(TessrInfo, version)},
    {"flags", &kHex32, offsetof(TessrInfo, flags)},
    {"epoch", &kInt32, offsetof(TessrInfo, epoch)},
    {"generation", &kUint64, offsetof(TessrInfo, generation)},
    {"nodeCount", &kUint16, offsetof(TessrInfo, nodeCount)},
    {"role", &kInt8, offsetof(TessrInfo, role)},
};
inline constexpr const QsnType& kTessrInfo = kStructureOf<TessrInfo, kTessrInfoFields>;

// "/nukModules/tessr/statistics".
struct TessrStatistics {
  uint64_t lookups;
  uint64_t updates;
  int32_t queueDepth[kHistogramBuckets];
  uint32_t errors;
};
// 8 + 8 + 16 + 4 = 36 bytes, rounded up to 40 for the 8-byte counters.
static_assert(sizeof(TessrStatistics) == 40);
inline constexpr QsnField kTessrStatisticsFields[] = {
    {"lookups", &kUint64, offsetof(TessrStatistics, lookups)},
    {"updates", &kUint64, offsetof(TessrStatistics, updates)},
    {"queueDepth", &kHistogram, offsetof(TessrStatistics, queueDepth)},
    {"errors", &kDecimal32, offsetof(TessrStatistics, errors)},
};
inline constexpr const QsnType& kTessrStatistics = kStructureOf<TessrStatistics, kTessrStatisticsFields>;

// A queue's counters: directory queues, mounts, slabs and the read cache's queues.
struct QueueStats {
  uint64_t operations;
  uint64_t bytes;
  int32_t pending;
  uint32_t flags;
};
// The members add up to 24 without padding. The signature text includes this size, so growing the
// record changes the signature.
static_assert(sizeof(QueueStats) == 24);
inline constexpr QsnField kQueueStatsFields[] = {
    {"operations", &kUint64, offsetof(QueueStats, operations)},
    {"bytes", &kUint64, offsetof(QueueStats, bytes)},
    {"pending", &kInt32, offsetof(QueueStats, pending)},
    {"flags", &kHex32, offsetof(QueueStats, flags)},
};
inline constexpr const QsnType& kQueueStats = kStructureOf<QueueStats, kQueueStatsFields>;

// A device's identity: physical log devices, read cache disks and SCSI devices.
struct DeviceInfo {
  char name[kNameLength];
  uint64_t capacity;
  uint16_t queueDepth;
  uint8_t isSsd;
};
// The members end at 32 + 8 + 2 + 1 = 43 and padding brings the record to 48. A caller has to pass
// 48 to QSN_Get, not 43.
static_assert(sizeof(DeviceInfo) == 48);
inline constexpr QsnField kDeviceInfoFields[] = {
    {"name", &kName, offsetof(DeviceInfo, name)},
    {"capacity", &kUint64, offsetof(DeviceInfo, capacity)},
    {"queueDepth", &kUint16, offsetof(DeviceInfo, queueDepth)},
    {"isSsd", &kInt8, offsetof(DeviceInfo, isSsd)},
};
inline constexpr const QsnType& kDeviceInfo = kStructureOf<DeviceInfo, kDeviceInfoFields>;

// "/nukModules/kril/disks/<disk>/info": a device's identity at the start of the kernel's larger record,
// whose other known bytes lie at fixed, partly unaligned offsets (pendra/qsn.h).
inline constexpr QsnType kDiskType = {
    QsnTypeKind::kArray, kQsnKrilDiskTypeSize, nullptr, &kChar, nullptr, 0, false};
inline constexpr QsnType kUnsigned8 = {QsnTypeKind::kInteger, 1, "%u", nullptr, nullptr, 0, false};
inline constexpr QsnType kUnsigned32 = {QsnTypeKind::kInteger, 4, "%u", nullptr, nullptr, 0, false};
// The first four offsets come from DeviceInfo, which forms the start of the record; the others are
// constants from pendra/qsn.h, as no struct here covers them.
inline constexpr QsnField kKrilDiskInfoFields[] = {
    {"name", &kName, offsetof(DeviceInfo, name)},
    {"capacity", &kUint64, offsetof(DeviceInfo, capacity)},
    {"queueDepth", &kUint16, offsetof(DeviceInfo, queueDepth)},
    {"isSsd", &kInt8, offsetof(DeviceInfo, isSsd)},
    {"type", &kDiskType, kQsnKrilDiskType},
    {"formatVersion", &kUnsigned8, kQsnKrilDiskFormatVersion},
    {"mounted", &kUnsigned32, kQsnKrilDiskMounted},
    {"unusable", &kUnsigned8, kQsnKrilDiskUnusable},
};
// Written out instead of using kStructureOf, because the size is a constant and not the sizeof of
// a struct.
inline constexpr QsnType kKrilDiskRecord = {
    QsnTypeKind::kStructure, kQsnKrilDiskInfoSize,           nullptr, nullptr,
    kKrilDiskInfoFields,     std::size(kKrilDiskInfoFields), false};
// The disk type text must begin after DeviceInfo, padding included, and end before the format
// version, and the `unusable` byte must lie inside the record. Otherwise fields would overlap or a
// client would read past the buffer.
static_assert(kQsnKrilDiskType >= sizeof(DeviceInfo) &&
              kQsnKrilDiskType + kQsnKrilDiskTypeSize <= kQsnKrilDiskFormatVersion &&
              kQsnKrilDiskUnusable < kQsnKrilDiskInfoSize);

// "/nukModules/kril/disks/<disk>/components/<component>/info": an object component stored on the disk.
struct ComponentInfo {
  char uuid[kComponentUuidLength];  // In text form.
  uint32_t state;
  uint32_t flags;
  uint64_t bytesUsed;
};
// 64 bytes of text, two 4-byte numbers and an 8-byte one make 80 without padding.
static_assert(sizeof(ComponentInfo) == 80 && offsetof(ComponentInfo, state) == 64);
inline constexpr QsnField kComponentInfoFields[] = {
    {"uuid", &kArrayOf<kChar, kComponentUuidLength>, offsetof(ComponentInfo, uuid)},
    {"state", &kUnsigned32, offsetof(ComponentInfo, state)},
    {"flags", &kHex32, offsetof(ComponentInfo, flags)},
    {"bytesUsed", &kUint64, offsetof(ComponentInfo, bytesUsed)},
};
inline constexpr const QsnType& kComponentInfo = kStructureOf<ComponentInfo, kComponentInfoFields>;

// "/nukModules/kril/disks/<disk>/recoveredComponents/<component>/info": a component that the disk's log
// recovered, with the component's own record inside, after when and how it was recovered.
struct RecoveredComponentInfo {
  uint64_t recoveredAt;
  uint32_t logSequence;
  // Fills the gap before the 8-byte aligned component by name. It has no field row, so clients are
  // not told of it.
  uint32_t reserved;
  ComponentInfo component;
};
static_assert(sizeof(RecoveredComponentInfo) == 96 && offsetof(RecoveredComponentInfo, component) == 16);
// The component is a structure inside a structure: a client adds the inner offset to the outer
// one, so `state` lies at 16 + 64 = 80 in this record.
inline constexpr QsnField kRecoveredComponentInfoFields[] = {
    {"recoveredAt", &kUint64, offsetof(RecoveredComponentInfo, recoveredAt)},
    {"logSequence", &kDecimal32, offsetof(RecoveredComponentInfo, logSequence)},
    {"component", &kComponentInfo, offsetof(RecoveredComponentInfo, component)},
};
inline constexpr const QsnType& kRecoveredComponentInfo =
    kStructureOf<RecoveredComponentInfo, kRecoveredComponentInfoFields>;

// A device's or worldlet's times, with latency histograms.
struct TimeStats {
  uint64_t runTime;
  uint64_t readyTime;
  int32_t runTimeHisto[kHistogramBuckets];
  int32_t overrunTimeHisto[kHistogramBuckets];
  int32_t readyTimeHisto[kHistogramBuckets];
  int32_t waitTimeHisto[kHistogramBuckets];
  int32_t priority;
};
// Two 8-byte times, four histograms of 16 bytes and the priority make 16 + 64 + 4 = 84, rounded up
// to 88.
static_assert(sizeof(TimeStats) == 88);
inline constexpr QsnField kTimeStatsFields[] = {
    {"runTime", &kUint64, offsetof(TimeStats, runTime)},
    {"readyTime", &kUint64, offsetof(TimeStats, readyTime)},
    {"runTimeHisto", &kHistogram, offsetof(TimeStats, runTimeHisto)},
    {"overrunTimeHisto", &kHistogram, offsetof(TimeStats, overrunTimeHisto)},
    {"readyTimeHisto", &kHistogram, offsetof(TimeStats, readyTimeHisto)},
    {"waitTimeHisto", &kHistogram, offsetof(TimeStats, waitTimeHisto)},
    {"priority", &kInt32, offsetof(TimeStats, priority)},
};
inline constexpr const QsnType& kTimeStats = kStructureOf<TimeStats, kTimeStatsFields>;

// "/sched/globalStats/memLoad".
struct MemLoad {
  uint64_t total;
  uint64_t free;
  int8_t loadPercent;
};
// The members end at 17, and 7 bytes of padding follow. Only `loadPercent` could grow or gain
// neighbours without changing the size.
static_assert(sizeof(MemLoad) == 24);
inline constexpr QsnField kMemLoadFields[] = {
    {"total", &kUint64, offsetof(MemLoad, total)},
    {"free", &kUint64, offsetof(MemLoad, free)},
    {"loadPercent", &kInt8, offsetof(MemLoad, loadPercent)},
};
inline constexpr const QsnType& kMemLoad = kStructureOf<MemLoad, kMemLoadFields>;

// One client's counters of the distributed object manager; "/nukModules/xera/zob/clientStats" holds one
// for each client slot.
inline constexpr size_t kZobClientSlots = 2;
// Elements of an array follow each other without a gap, so this record's size of 8 is also the
// distance between two clients.
struct ZobClient {
  uint32_t ops;
  int32_t errors;
};
inline constexpr QsnField kZobClientFields[] = {
    {"ops", &kDecimal32, offsetof(ZobClient, ops)},
    {"errors", &kInt32, offsetof(ZobClient, errors)},
};
inline constexpr const QsnType& kZobClient = kStructureOf<ZobClient, kZobClientFields>;
// An array of structures: 2 * 8 = 16 bytes, with the second client's `errors` at 8 + 4 = 12.
inline constexpr const QsnType& kZobClients = kArrayOf<kZobClient, kZobClientSlots>;

// "/nukModules/xera/zob/compmgrStats": the component manager's counters by component state.
inline constexpr size_t kComponentStates = 3;
// A bare array of 3 * 8 = 24 bytes without a struct or field names, so a counter is known only by
// its position.
inline constexpr const QsnType& kComponentCounts = kArrayOf<kUint64, kComponentStates>;

}  // namespace Qsn::Stats
