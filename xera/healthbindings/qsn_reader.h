#pragma once

// Reading records of the kernel's system-information tree by path, for the component walk. Every call
// gives a status and leaves nothing held on failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pendra/qsn.h"

namespace Xera::HealthBindings {

// The node and module that a path names: below a module-root node a part names a module, below an
// instance node a part names an instance (passed to reads as a parameter, so skipped), and any other part a
// child. NUK_NOT_FOUND when a part leads nowhere.
NUK_ReturnStatus ResolveQsnPath(const std::string& path, QsnNodeId* node, QsnModuleId* module);

// The node's information, which the caller releases with QSN_NodeInfoRelease, and the type of its value:
// the information's own when it carries one, else `fetched`, which the caller releases with
// QSN_ReleaseType. Nothing is left held on failure.
NUK_ReturnStatus LookupQsnNodeInfo(QsnNodeId node, QsnModuleId module, QsnNodeInfo** info,
                                   const QsnType** type, QsnType** fetched);

// Where the field of that name lies in a value of the structure `type`, and its type, searched depth-first
// through nested structures. NUK_NOT_FOUND when `type` is no structure or has no such field.
NUK_ReturnStatus FindQsnFieldOffset(const QsnType& type, const char* name, const QsnType** field,
                                    size_t* offset);

// The parameters that reads take: the module's name, then one instance a level. Made on first use.
class QsnParams {
 public:
  // NUK_NO_MEMORY when the list cannot be made.
  NUK_ReturnStatus AddQsnParam(const char* text);
  void RemoveLast();
  const QsnParamList* List() const { return list_.get(); }

 private:
  struct Destroyer {
    void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
  };
  std::unique_ptr<QsnParamList, Destroyer> list_;
};

// The instance names of the instance node at `path`, listed with `params`.
NUK_ReturnStatus ListInstances(const std::string& path, const QsnParams& params,
                               std::vector<std::string>* names);

// A node's value with the type that describes it, read into a buffer of exactly that type's size.
class QsnRecord {
 public:
  QsnRecord() = default;
  QsnRecord(const QsnRecord&) = delete;
  QsnRecord& operator=(const QsnRecord&) = delete;
  ~QsnRecord();

  // Replaces what the record held.
  NUK_ReturnStatus Read(const std::string& path, const QsnParams& params);

  // The field of that name, searched depth-first through nested structures; NUK_NOT_FOUND when the type
  // is no structure, has no such field, or describes it outside the value.
  NUK_ReturnStatus FindField(const char* name, const QsnType** type, size_t* offset) const;
  // The integer field of that name and size; NUK_NOT_FOUND when there is none.
  NUK_ReturnStatus ReadUnsigned32(const char* name, uint32_t* value) const;
  // The text field of that name, to its NUL or the end of the field, cut to `limit` bytes.
  NUK_ReturnStatus ReadText(const char* name, size_t limit, std::string* text) const;

 private:
  void Release();

  QsnNodeInfo* info_ = nullptr;
  QsnType* ownedType_ = nullptr;  // Fetched for this record.
  const QsnType* type_ = nullptr;
  std::vector<uint8_t> value_;
};

}  // namespace Xera::HealthBindings
