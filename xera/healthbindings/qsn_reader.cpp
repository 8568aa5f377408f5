#include "qsn_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "xera_qsn.h"

namespace Xera::HealthBindings {
namespace {

constexpr uint32_t kParamCapacity = 10;

struct NodeInfoReleaser {
  void operator()(QsnNodeInfo* info) const { QSN_NodeInfoRelease(info); }
};
using NodeInfoPtr = std::unique_ptr<QsnNodeInfo, NodeInfoReleaser>;

struct NodeLocation {
  QsnNodeId node = 0;
  QsnModuleId module = 0;
};

NUK_ReturnStatus Resolve(const std::string& path, NodeLocation* location) {
  return ResolveQsnPath(path, &location->node, &location->module);
}

// Depth-first through nested structures; `base` is where `type` lies within the value.
bool Search(const QsnType& type, std::string_view name, size_t base, const QsnType** found, size_t* offset) {
  if (type.kind != QsnTypeKind::kStructure || type.fields == nullptr) {
    return false;
  }
  for (uint32_t index = 0; index < type.fieldCount; ++index) {
    const QsnField& field = type.fields[index];
    if (field.type == nullptr) {
      continue;
    }
    if (field.name != nullptr && name == field.name) {
      *found = field.type;
      *offset = base + field.offset;
      return true;
    }
    if (Search(*field.type, name, base + field.offset, found, offset)) {
      return true;
    }
  }
  return false;
}

}  // namespace

NUK_ReturnStatus ResolveQsnPath(const std::string& path, QsnNodeId* node, QsnModuleId* module) {
  return Xera_QsnLookupPath(path.c_str(), node, module);
}

NUK_ReturnStatus LookupQsnNodeInfo(QsnNodeId node, QsnModuleId module, QsnNodeInfo** info,
                                   const QsnType** type, QsnType** fetched) {
  *info = nullptr;
  *fetched = nullptr;
  QsnNodeInfo* looked = nullptr;
  if (const NUK_ReturnStatus status = QSN_NodeInfoLookup(node, module, &looked); status != NUK_OK) {
    return status;
  }
  NodeInfoPtr held(looked);
  if (held->outputType == nullptr) {
    QsnType* described = nullptr;
    if (const NUK_ReturnStatus status = QSN_LookupOutputTypeOfGet(node, module, &described);
        status != NUK_OK) {
      return status;
    }
    *fetched = described;
  }
  *type = *fetched != nullptr ? *fetched : held->outputType;
  *info = held.release();
  return NUK_OK;
}

NUK_ReturnStatus FindQsnFieldOffset(const QsnType& type, const char* name, const QsnType** field,
                                    size_t* offset) {
  return Search(type, name, 0, field, offset) ? NUK_OK : NUK_NOT_FOUND;
}

NUK_ReturnStatus QsnParams::AddQsnParam(const char* text) {
  if (!list_) {
    list_.reset(QSN_ParamListCreate(kQsnParamListVersion, kParamCapacity));
    if (!list_) {
      return NUK_NO_MEMORY;
    }
  }
  return QSN_ParamListAddString(list_.get(), text);
}

void QsnParams::RemoveLast() { QSN_ParamListRemoveLastParam(list_.get()); }

NUK_ReturnStatus ListInstances(const std::string& path, const QsnParams& params,
                               std::vector<std::string>* names) {
  NodeLocation location;
  if (const NUK_ReturnStatus status = Resolve(path, &location); status != NUK_OK) {
    return status;
  }
  QsnParamList* listed = nullptr;
  if (const NUK_ReturnStatus status = QSN_GetInstanceListAlloc(location.node, params.List(), &listed);
      status != NUK_OK) {
    return status;
  }
  const std::unique_ptr<QsnParamList, void (*)(QsnParamList*)> instances(listed, QSN_ParamListDestroy);
  names->clear();
  try {
    for (uint32_t index = 0; index < QSN_ParamListUsedCount(listed); ++index) {
      const char* name = QSN_ParamGetString(QSN_ParamListGetParam(listed, index));
      if (name == nullptr) {
        return NUK_BAD_PARAM;
      }
      names->emplace_back(name);
    }
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

QsnRecord::~QsnRecord() { Release(); }

void QsnRecord::Release() {
  QSN_ReleaseType(ownedType_);
  ownedType_ = nullptr;
  QSN_NodeInfoRelease(info_);
  info_ = nullptr;
  type_ = nullptr;
  value_.clear();
}

NUK_ReturnStatus QsnRecord::Read(const std::string& path, const QsnParams& params) {
  Release();
  NodeLocation location;
  if (const NUK_ReturnStatus status = Resolve(path, &location); status != NUK_OK) {
    return status;
  }
  if (const NUK_ReturnStatus status =
          LookupQsnNodeInfo(location.node, location.module, &info_, &type_, &ownedType_);
      status != NUK_OK) {
    type_ = nullptr;
    return status;
  }
  try {
    value_.assign(type_->size, 0);
  } catch (const std::bad_alloc&) {
    Release();
    return NUK_NO_MEMORY;
  }
  if (const NUK_ReturnStatus status = QSN_Get(location.node, params.List(), value_.data(), value_.size());
      status != NUK_OK) {
    Release();
    return status;
  }
  return NUK_OK;
}

NUK_ReturnStatus QsnRecord::FindField(const char* name, const QsnType** type, size_t* offset) const {
  if (type_ == nullptr || FindQsnFieldOffset(*type_, name, type, offset) != NUK_OK ||
      *offset > value_.size() || (*type)->size > value_.size() - *offset) {
    return NUK_NOT_FOUND;
  }
  return NUK_OK;
}

NUK_ReturnStatus QsnRecord::ReadUnsigned32(const char* name, uint32_t* value) const {
  const QsnType* type = nullptr;
  size_t offset = 0;
  if (const NUK_ReturnStatus status = FindField(name, &type, &offset); status != NUK_OK) {
    return status;
  }
  if ((type->kind != QsnTypeKind::kInteger && type->kind != QsnTypeKind::kNumber32) ||
      type->size != sizeof *value) {
    return NUK_NOT_FOUND;
  }
  std::memcpy(value, value_.data() + offset, sizeof *value);
  return NUK_OK;
}

NUK_ReturnStatus QsnRecord::ReadText(const char* name, size_t limit, std::string* text) const {
  const QsnType* type = nullptr;
  size_t offset = 0;
  if (const NUK_ReturnStatus status = FindField(name, &type, &offset); status != NUK_OK) {
    return status;
  }
  if (type->kind != QsnTypeKind::kArray || type->element == nullptr || type->element->size != 1) {
    return NUK_NOT_FOUND;
  }
  const char* start = reinterpret_cast<const char*>(value_.data() + offset);
  const size_t size = std::min<size_t>(type->size, limit);
  try {
    text->assign(start, strnlen(start, size));
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

}  // namespace Xera::HealthBindings
