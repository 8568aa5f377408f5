// Node information, children, modules, types and the interface signature.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/faults.h"
#include "pendra/str.h"
#include "qsn_schema.h"
#include "qsn_values.h"

namespace {

// Rows exist once, in the constant table, and ParentOf returns pointers into it, so comparing
// addresses is enough to match a parent.
bool HasChildren(const Qsn::Node& node) {
  return std::any_of(Qsn::Nodes().begin(), Qsn::Nodes().end(),
                     [&](const Qsn::Node& row) { return Qsn::ParentOf(row) == &node; });
}

// On success the caller owns the description and frees it with QSN_NodeInfoRelease. On lack of
// memory *info keeps the null that the entry points store first.
NUK_ReturnStatus DescribeNode(const Qsn::Node& row, QsnNodeInfo** info) {
  auto* described = new (std::nothrow) QsnNodeInfo{};
  if (described == nullptr) {
    return NUK_NO_MEMORY;
  }
  described->node = row.number;
  described->module = row.module;
  described->isInstance = row.shape == Qsn::Shape::kInstances;
  described->isModuleRoot = row.shape == Qsn::Shape::kModuleRoots;
  // An instance node can be a leaf too: intOpts has data and no rows below it, since its instances
  // are not nodes.
  described->isLeaf = row.shape != Qsn::Shape::kModuleRoots && !HasChildren(row);
  // For a node with data this is the exact buffer size that QSN_Get accepts; 0 marks a node
  // without data.
  described->dataSize = row.type != nullptr ? row.type->size : 0;
  Str_Strcpy(described->name, row.name, sizeof described->name);
  // Borrowed from the constant table, so releasing the description does not free it. Nodes of
  // modules get null here; QSN_LookupOutputTypeOfGet hands out their type.
  described->outputType = row.module == kQsnCoreModule ? row.type : nullptr;
  *info = described;
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus QSN_NodeInfoLookup(QsnNodeId node, QsnModuleId module, QsnNodeInfo** info) {
  *info = nullptr;
  if (const uint32_t code = Platform::Faults::Pass("pendra.QSN_NodeInfoLookup"); code != 0) {
    return code;
  }
  const Qsn::Node* row = Qsn::FindNode(module, node);
  return row != nullptr ? DescribeNode(*row, info) : kQsnBadNode;
}

NUK_ReturnStatus QSN_ChildNodeLookup(const QsnNodeInfo* parent, QsnModuleId module, const char* name,
                                     QsnNodeInfo** child) {
  *child = nullptr;
  if (const uint32_t code = Platform::Faults::Pass("pendra.QSN_ChildNodeLookup"); code != 0) {
    return code;
  }
  // Only the number is taken from `parent`; `module` says whose numbering it belongs to, as
  // numbers repeat between modules.
  const Qsn::Node* row = Qsn::FindNode(module, parent->node);
  if (row == nullptr) {
    return kQsnBadNode;
  }
  const Qsn::Node* found = nullptr;
  // Module roots carry their own module's id, so FindChild, which stays within one module, cannot
  // find them. The name is looked up as a module instead, and the child is that module's root.
  if (row->shape == Qsn::Shape::kModuleRoots) {
    const Qsn::Module* named = Qsn::FindModule(name);
    found = named != nullptr ? Qsn::FindNode(named->id, kQsnModuleRootNode) : nullptr;
  } else {
    found = Qsn::FindChild(*row, name);
  }
  return found != nullptr ? DescribeNode(*found, child) : NUK_NOT_FOUND;
}

void QSN_NodeInfoRelease(QsnNodeInfo* info) { delete info; }

NUK_ReturnStatus QSN_GetModuleIDForModule(const char* name, QsnModuleId* module) {
  if (const uint32_t code = Platform::Faults::Pass("pendra.QSN_GetModuleIDForModule"); code != 0) {
    return code;
  }
  const Qsn::Module* found = Qsn::FindModule(name);
  if (found == nullptr) {
    return kQsnModuleNotFound;
  }
  *module = found->id;
  return NUK_OK;
}

// The caller gets its own copy, to be freed with QSN_ReleaseType. The copy is shallow: its element
// type and field table still point to constants, so deleting the top object is all the release has
// to do.
NUK_ReturnStatus QSN_LookupOutputTypeOfGet(QsnNodeId node, QsnModuleId module, QsnType** type) {
  *type = nullptr;
  if (const uint32_t code = Platform::Faults::Pass("pendra.QSN_LookupOutputTypeOfGet"); code != 0) {
    return code;
  }
  const Qsn::Node* row = Qsn::FindNode(module, node);
  if (row == nullptr) {
    return kQsnBadNode;
  }
  if (row->type == nullptr) {
    return kQsnNoHandler;
  }
  *type = new (std::nothrow) QsnType(*row->type);
  return *type != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

void QSN_ReleaseType(QsnType* type) { delete type; }

NUK_ReturnStatus QSN_LookupChildren(QsnNodeId node, QsnModuleId module, QsnNodeId** children,
                                    uint32_t* count) {
  *children = nullptr;
  *count = 0;
  if (const uint32_t code = Platform::Faults::Pass("pendra.QSN_LookupChildren"); code != 0) {
    return code;
  }
  const Qsn::Node* row = Qsn::FindNode(module, node);
  if (row == nullptr) {
    return kQsnBadNode;
  }
  std::vector<QsnNodeId> numbers;
  for (const Qsn::Node& candidate : Qsn::Nodes()) {
    // Only direct children in the same module count. For trag's "devices" that gives info,
    // elevStats, stats and health, but not latencyStats, which hangs below health.
    if (candidate.module == module && Qsn::ParentOf(candidate) == row) {
      numbers.push_back(candidate.number);
    }
  }
  // A node without children is a success with a null array and a count of 0.
  if (numbers.empty()) {
    return NUK_OK;
  }
  *children = new (std::nothrow) QsnNodeId[numbers.size()];
  if (*children == nullptr) {
    return NUK_NO_MEMORY;
  }
  std::copy(numbers.begin(), numbers.end(), *children);
  *count = static_cast<uint32_t>(numbers.size());
  return NUK_OK;
}

void QSN_FreeChildren(QsnNodeId* children) { delete[] children; }

// Returns 0 when the kernel's signature equals this library's and 1 otherwise. The build text is
// only reported and does not affect the result.
int QSN_CheckSig(char* kernelBuild, size_t size, const char** libraryBuild) {
  if (libraryBuild != nullptr) {
    *libraryBuild = Qsn::kBuildText;
  }
  // The running kernel writes "<signature> <build text>"; without the file it is of this library's build.
  std::string signature = Qsn::Signature();
  std::string build = Qsn::kBuildText;
  std::string text;
  const Qsn::Place place{std::string(Qsn::kValueRoot) + "/signature", {}};
  NUK_ReturnStatus status = Platform::Faults::Pass("pendra.QSN_CheckSig");
  if (status == NUK_OK) {
    status = Qsn::ReadValueText(place, &text);
  }
  if (status == NUK_OK) {
    // For "ab12 build 7\n" the first blank is at 4, so the signature is "ab12"; the build text
    // starts at 5 and runs to the line's end, "build 7". Text without a blank is all signature and
    // leaves the build empty.
    const size_t blank = text.find_first_of(" \t\n");
    signature = text.substr(0, blank);
    const size_t start = blank == std::string::npos ? text.size() : text.find_first_not_of(" \t", blank);
    build = start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
  } else if (status != NUK_NOT_FOUND) {
    // Any failure but a missing file leaves the signature empty, which cannot equal 32 digits, so
    // the result is 1.
    signature.clear();
    build.clear();
  }
  if (kernelBuild != nullptr && size > 0) {
    Str_Strcpy(kernelBuild, build.c_str(), size);
  }
  return signature == Qsn::Signature() ? 0 : 1;
}
