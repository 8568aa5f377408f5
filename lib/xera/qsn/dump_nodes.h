#pragma once

// Nodes and their values as JSON, with the node information of recent nodes kept at hand: the children of
// many instances are the same few nodes, looked up once.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "dump_output.h"
#include "pendra/qsn.h"

namespace QsnDump {

// Where diagnostics go, so that none lands in the dump's own descriptor.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;
[[gnu::format(printf, 3, 4)]] void Diagnose(const Output& output, int stream, const char* format, ...);

struct NodeInfoReleaser {
  void operator()(QsnNodeInfo* info) const { QSN_NodeInfoRelease(info); }
};
using NodeInfoPtr = std::unique_ptr<QsnNodeInfo, NodeInfoReleaser>;

struct TypeReleaser {
  void operator()(QsnType* type) const { QSN_ReleaseType(type); }
};
using TypePtr = std::unique_ptr<QsnType, TypeReleaser>;

// A node as the dump needs it: its information and the type of its data (null for a node without data).
struct KnownNode {
  QsnNodeId node = 0;
  QsnModuleId module = 0;
  NodeInfoPtr info;
  TypePtr ownType;
  const QsnType* type = nullptr;
};

// 10 buckets by node number, each of up to 20 nodes.
class NodeCache {
 public:
  static constexpr size_t kBuckets = 10;
  static constexpr size_t kBucketSize = 20;

  // The node from the cache or from the kernel; null when the kernel cannot describe it. A node that does
  // not fit its bucket lives in `spare` until the next call that uses it.
  const KnownNode* Get(QsnNodeId node, QsnModuleId module, KnownNode* spare);
  void Clear();

 private:
  struct Bucket {
    std::array<std::unique_ptr<KnownNode>, kBucketSize> nodes;
    size_t used = 0;
  };
  std::array<Bucket, kBuckets> buckets_;
};

using Names = std::span<const char* const>;

class NodePrinter {
 public:
  NodePrinter(Output* output, NodeCache* cache) : output_(output), cache_(cache) {}

  struct Request {
    QsnNodeId node;
    QsnModuleId module;
    bool separator;  // A comma before it.
    bool name;       // Its name and a colon before its value.
    const QsnParamList* params;
    Names childFilter;  // Empty: every node.
    Names excluded;     // Fields of its own structure (or of its array's structures) left out.
  };

  // False when the node is skipped: it cannot be described, holds no data or is not in the filter.
  bool Print(const Request& request);

 private:
  void PrintValue(const QsnType* type, std::span<const uint8_t> data, Names excluded);
  void PrintInteger(const QsnType& type, std::span<const uint8_t> data);
  void PrintArray(const QsnType& type, std::span<const uint8_t> data, Names excluded);
  void PrintStructure(const QsnType& type, std::span<const uint8_t> data, Names excluded);
  void PrintNumber32(const QsnType& type, std::span<const uint8_t> data);

  Output* output_;
  NodeCache* cache_;
};

// The name of a node or field, which need not be terminated within its array.
std::string_view BoundedName(const char* name, size_t size);

}  // namespace QsnDump
