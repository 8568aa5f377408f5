#pragma once

// The shape of the kernel's system-information tree as this stand-in knows it: one constant row per node,
// module and option. A new node is a new row, with a read function for its value and, for an instance
// node, a list function for its instances.
//
// A node's value lies in a file under kQsnValueRoot whose path is the node's path with the module's name
// after "nukModules" and each instance's name after its instance node, such as
// "/var/run/drumel/qsn/config/XERA/intOpts/PraxDedupRatio". The read function says what the file holds
// and what its absence means.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pendra/qsn.h"

struct QsnParam {
  QsnParamType type;
  std::string text;
  int64_t number = 0;
};

struct QsnParamList {
  uint32_t capacity;
  std::vector<QsnParam> params;
};

namespace Qsn {

inline constexpr std::string_view kValueRoot = "/var/run/drumel/qsn";

// Where one read lands: the node's value file and the names of the instances on its way down, outermost
// first.
struct Place {
  std::string valuePath;
  std::vector<std::string> instances;
};

struct Node;

// Fills `data` (the type's size) from the node's value.
using ReadFn = NUK_ReturnStatus (*)(const Node& node, const Place& place, std::span<uint8_t> data);
// Appends the instances below the place of an instance node (whose own instance it does not hold).
using ListFn = NUK_ReturnStatus (*)(const Node& node, const Place& place, QsnParamList* instances);

enum class Shape : uint8_t {
  kBranch,       // Children only.
  kModuleRoots,  // The next path part names a module.
  kInstances,    // The next path part names an instance; may also hold data for each instance.
  kValue,        // Data.
};

struct Node {
  QsnModuleId module;
  QsnNodeId number;
  QsnNodeId parent;  // In the same module; a module's root hangs below QSN_NODE_nukModules of the core.
  const char* name;
  Shape shape;
  const QsnType* type;  // Null for a node without data.
  ReadFn read;          // Set exactly when `type` is.
  ListFn list;          // Instance nodes.
};

struct Module {
  QsnModuleId id;
  const char* name;
};

struct IntOption {
  const char* group;
  const char* name;
  int32_t min;
  int32_t max;
  int32_t defaultValue;
  const char* description;
};

std::span<const Node> Nodes();
std::span<const IntOption> IntOptions();

// Null when absent.
const Node* FindNode(QsnModuleId module, QsnNodeId number);
const Node* FindChild(const Node& parent, std::string_view name);
const Module* FindModule(std::string_view name);
const Module* FindModule(QsnModuleId id);
const IntOption* FindIntOption(std::string_view group, std::string_view name);

// The node above, or null at the root.
const Node* ParentOf(const Node& node);

// The schema's interface signature: 32 hexadecimal digits that change with any row.
const std::string& Signature();
inline constexpr const char* kBuildText = "2026-12-29 qsn-1";

}  // namespace Qsn
