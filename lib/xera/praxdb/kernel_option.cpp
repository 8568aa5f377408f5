// The kernel's integer options, read from the system-information tree.

#include <cstring>
#include <memory>

#include "pendra/log.h"
#include "pendra/qsn.h"
#include "pendra/str.h"
#include "xera_pxdb_filters.h"
#include "xera_qsn.h"

namespace {

// Reads one integer option of the kernel by its name. PxdbReadQsnConfigOptionIntValue puts the
// name into a path, has the path resolved to a node, and lets ReadOptionRecord fetch the node's
// record with the group and the name as parameters. The name is therefore used twice, and both
// uses must be the same text. A failure at either step is logged and returned, and the caller's
// value is then left as it was.
constexpr const char* kOptionPathFormat = "/config/XERA/intOpts/%s";
constexpr size_t kOptionPathSize = 512;
constexpr const char* kOptionGroup = "XERA";
// The group and the option's name.
constexpr uint32_t kOptionParams = 2;

struct ParamListDeleter {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};

// Reads the node with the parameters group and name.
NUK_ReturnStatus ReadOptionRecord(QsnNodeId node, const char* name, QsnConfigIntOption* record) {
  // The unique_ptr destroys the list on each way out, also when adding a parameter fails.
  const std::unique_ptr<QsnParamList, ParamListDeleter> params(
      QSN_ParamListCreate(kQsnParamListVersion, kOptionParams));
  if (params == nullptr) {
    return NUK_NO_MEMORY;
  }
  // The group goes in first and the name second; a failed add skips the read and is returned as it
  // is.
  NUK_ReturnStatus status = QSN_ParamListAddString(params.get(), kOptionGroup);
  if (status == NUK_OK) {
    status = QSN_ParamListAddString(params.get(), name);
  }
  if (status == NUK_OK) {
    status = QSN_Get(node, params.get(), record, sizeof *record);
  }
  return status;
}

}  // namespace

NUK_ReturnStatus PxdbReadQsnConfigOptionIntValue(const char* name, uint32_t* value) {
  char path[kOptionPathSize];
  // The fixed part of the path has 21 characters, so 512 bytes leave room for a name of 490 and
  // the terminator.
  Str_Sprintf(path, sizeof path, kOptionPathFormat, name);
  QsnNodeId node = 0;
  NUK_ReturnStatus status = Xera_QsnLookupPath(path, &node, nullptr);
  if (status != NUK_OK) {
    Log("Failed to lookup qsn '%s': %s\n", path, NUK_ReturnStatusToString(status));
    return status;
  }
  QsnConfigIntOption record{};
  status = ReadOptionRecord(node, name, &record);
  if (status != NUK_OK) {
    Log("Failed to QSN_Get '%s' (0x%x): %s\n", path, node, NUK_ReturnStatusToString(status));
    return status;
  }
  std::memcpy(value, &record.value, sizeof *value);
  return NUK_OK;
}
