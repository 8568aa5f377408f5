// Reads of node data and instance lists: from a node and its parameters to the node's value file.

#include <algorithm>
#include <cinttypes>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/faults.h"
#include "qsn_schema.h"

namespace {

// A node of a module is numbered from kQsnModuleRootNode and named by its first parameter.
NUK_ReturnStatus FindRow(QsnNodeId node, const QsnParamList* params, const Qsn::Node** row) {
  QsnModuleId module = kQsnCoreModule;
  if (node >= kQsnModuleRootNode) {
    const QsnParam* first = params != nullptr ? QSN_ParamListGetParam(params, 0) : nullptr;
    if (first == nullptr) {
      return NUK_BAD_PARAM_COUNT;
    }
    const char* name = QSN_ParamGetString(first);
    const Qsn::Module* named = name != nullptr ? Qsn::FindModule(name) : nullptr;
    if (named == nullptr) {
      return kQsnModuleNotFound;
    }
    module = named->id;
  }
  *row = Qsn::FindNode(module, node);
  return *row != nullptr ? NUK_OK : kQsnBadNode;
}

// A parameter as a name in a value path: one non-empty path part.
bool NameOf(const QsnParam& param, std::string* name) {
  if (param.type == QsnParamType::kInt) {
    *name = std::to_string(param.number);
    return true;
  }
  *name = param.text;
  return !name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos;
}

bool IsListed(const Qsn::Node& node, const Qsn::Place& place, const std::string& instance) {
  QsnParamList listed{UINT32_MAX, {}};
  if (node.list(node, place, &listed) != NUK_OK) {
    return false;
  }
  return std::any_of(listed.params.begin(), listed.params.end(), [&](const QsnParam& param) {
    std::string name;
    return NameOf(param, &name) && name == instance;
  });
}

// Walks from the root down to `node`, taking the module's name and one instance for each instance node on
// the way; the node's own instance only when `ownInstance` is set. Every parameter must be used.
class PlaceResolver {
 public:
  explicit PlaceResolver(const QsnParamList* params) : params_(params) {}

  NUK_ReturnStatus Resolve(const Qsn::Node& node, bool ownInstance, Qsn::Place* place) {
    place->valuePath = Qsn::kValueRoot;
    place->instances.clear();
    const std::vector<const Qsn::Node*> chain = ChainTo(node);
    for (size_t i = 0; i < chain.size(); ++i) {
      const Qsn::Node& step = *chain[i];
      if (step.number == kQsnRootNode && step.module == kQsnCoreModule) {
        continue;
      }
      // A module root's name came with the parameter that named the module.
      if (!(step.module != kQsnCoreModule && step.number == kQsnModuleRootNode)) {
        place->valuePath += '/';
        place->valuePath += step.name;
      }
      NUK_ReturnStatus status = NUK_OK;
      if (step.shape == Qsn::Shape::kModuleRoots && i + 1 < chain.size()) {
        status = TakeModule(*chain[i + 1], place);
      } else if (step.shape == Qsn::Shape::kInstances && (&step != &node || ownInstance)) {
        status = TakeInstance(step, place);
      }
      if (status != NUK_OK) {
        return status;
      }
    }
    return next_ == Count() ? NUK_OK : NUK_BAD_PARAM_COUNT;
  }

 private:
  static std::vector<const Qsn::Node*> ChainTo(const Qsn::Node& node) {
    std::vector<const Qsn::Node*> chain;
    for (const Qsn::Node* step = &node; step != nullptr; step = Qsn::ParentOf(*step)) {
      chain.push_back(step);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  uint32_t Count() const { return params_ != nullptr ? QSN_ParamListUsedCount(params_) : 0; }

  NUK_ReturnStatus Take(std::string* name) {
    if (next_ >= Count()) {
      return NUK_BAD_PARAM_COUNT;
    }
    return NameOf(*QSN_ParamListGetParam(params_, next_++), name) ? NUK_OK : NUK_BAD_PARAM;
  }

  NUK_ReturnStatus TakeModule(const Qsn::Node& moduleRoot, Qsn::Place* place) {
    std::string name;
    if (const NUK_ReturnStatus status = Take(&name); status != NUK_OK) {
      return status;
    }
    if (name != moduleRoot.name) {
      return NUK_BAD_PARAM;
    }
    place->valuePath += '/' + name;
    return NUK_OK;
  }

  NUK_ReturnStatus TakeInstance(const Qsn::Node& node, Qsn::Place* place) {
    std::string name;
    if (const NUK_ReturnStatus status = Take(&name); status != NUK_OK) {
      return status;
    }
    if (!IsListed(node, *place, name)) {
      return NUK_NOT_FOUND;
    }
    place->valuePath += '/' + name;
    place->instances.push_back(std::move(name));
    return NUK_OK;
  }

  const QsnParamList* params_;
  uint32_t next_ = 0;
};

NUK_ReturnStatus ListInstances(const Qsn::Node& row, const QsnParamList* params, QsnParamList** instances) {
  if (row.shape != Qsn::Shape::kInstances) {
    return NUK_BAD_PARAM;
  }
  Qsn::Place place;
  if (const NUK_ReturnStatus status = PlaceResolver(params).Resolve(row, false, &place); status != NUK_OK) {
    return status;
  }
  auto* list = new (std::nothrow) QsnParamList{UINT32_MAX, {}};
  if (list == nullptr) {
    return NUK_NO_MEMORY;
  }
  if (const NUK_ReturnStatus status = row.list(row, place, list); status != NUK_OK) {
    delete list;
    return status;
  }
  list->capacity = static_cast<uint32_t>(list->params.size());
  *instances = list;
  return NUK_OK;
}

NUK_ReturnStatus Read(const Qsn::Node& row, const QsnParamList* params, void* buffer, size_t size) {
  if (row.type == nullptr) {
    return kQsnNoHandler;
  }
  if (buffer == nullptr || size != row.type->size) {
    return kQsnDataLengthMismatch;
  }
  Qsn::Place place;
  if (const NUK_ReturnStatus status = PlaceResolver(params).Resolve(row, true, &place); status != NUK_OK) {
    return status;
  }
  return row.read(row, place, {static_cast<uint8_t*>(buffer), size});
}

// What every reader does around its work: passes its fault point, finds the node's row and gives `body`
// the row; a lack of memory in `body` is NUK_NO_MEMORY.
template <typename Body>
NUK_ReturnStatus OnRow(std::string_view faultPoint, QsnNodeId node, const QsnParamList* params, Body&& body) {
  if (const uint32_t code = Platform::Faults::Pass(faultPoint); code != 0) {
    return code;
  }
  const Qsn::Node* row = nullptr;
  if (const NUK_ReturnStatus status = FindRow(node, params, &row); status != NUK_OK) {
    return status;
  }
  try {
    return body(*row);
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
}

}  // namespace

NUK_ReturnStatus QSN_GetInstanceListAlloc(QsnNodeId node, const QsnParamList* params,
                                          QsnParamList** instances) {
  *instances = nullptr;
  return OnRow("pendra.QSN_GetInstanceListAlloc", node, params,
               [&](const Qsn::Node& row) { return ListInstances(row, params, instances); });
}

NUK_ReturnStatus QSN_Get(QsnNodeId node, const QsnParamList* params, void* buffer, size_t size) {
  return OnRow("pendra.QSN_Get", node, params,
               [&](const Qsn::Node& row) { return Read(row, params, buffer, size); });
}
