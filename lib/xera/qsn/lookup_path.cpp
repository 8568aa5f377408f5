#include <memory>
#include <string>
#include <string_view>

#include "xera_qsn.h"

namespace {

struct NodeInfoReleaser {
  void operator()(QsnNodeInfo* info) const { QSN_NodeInfoRelease(info); }
};
using NodeInfoPtr = std::unique_ptr<QsnNodeInfo, NodeInfoReleaser>;

// The next non-empty part of `path`, which loses it; empty at the end.
std::string_view NextPart(std::string_view* path) {
  while (path->starts_with('/')) {
    path->remove_prefix(1);
  }
  const std::string_view part = path->substr(0, path->find('/'));
  path->remove_prefix(part.size());
  return part;
}

// Where the walk stands: the node, the module in force, and whether the part before was an instance.
class PathWalk {
 public:
  bool Start() { return Look(kQsnRootNode, kQsnCoreModule); }

  // False when the part leads nowhere.
  bool Follow(std::string_view part) {
    if (current_->isModuleRoot) {
      return EnterModule(part);
    }
    if (current_->isInstance && !skippedInstance_) {
      skippedInstance_ = true;
      return true;
    }
    return EnterChild(part);
  }

  QsnNodeId Node() const { return current_->node; }
  QsnModuleId Module() const { return module_; }

 private:
  bool Look(QsnNodeId node, QsnModuleId module) {
    QsnNodeInfo* info = nullptr;
    if (QSN_NodeInfoLookup(node, module, &info) != NUK_OK) {
      return false;
    }
    Enter(info, module);
    return true;
  }

  bool EnterModule(std::string_view part) {
    const std::string name(part);
    QsnModuleId module = kQsnCoreModule;
    return QSN_GetModuleIDForModule(name.c_str(), &module) == NUK_OK && Look(kQsnModuleRootNode, module);
  }

  bool EnterChild(std::string_view part) {
    const std::string name(part);
    QsnNodeInfo* child = nullptr;
    if (QSN_ChildNodeLookup(current_.get(), module_, name.c_str(), &child) != NUK_OK) {
      return false;
    }
    Enter(child, module_);
    return true;
  }

  void Enter(QsnNodeInfo* info, QsnModuleId module) {
    current_.reset(info);
    module_ = module;
    skippedInstance_ = false;
  }

  NodeInfoPtr current_;
  QsnModuleId module_ = kQsnCoreModule;
  bool skippedInstance_ = false;
};

}  // namespace

NUK_ReturnStatus Xera_QsnLookupPath(const char* path, QsnNodeId* node, QsnModuleId* module) {
  // Nothing to resolve, or nowhere to put the result: the one failure that callers know.
  if (path == nullptr || node == nullptr) {
    return NUK_NOT_FOUND;
  }
  PathWalk walk;
  if (!walk.Start()) {
    return NUK_NOT_FOUND;
  }
  std::string_view rest = path;
  for (std::string_view part = NextPart(&rest); !part.empty(); part = NextPart(&rest)) {
    if (!walk.Follow(part)) {
      return NUK_NOT_FOUND;
    }
  }
  *node = walk.Node();
  if (module != nullptr) {
    *module = walk.Module();
  }
  return NUK_OK;
}
