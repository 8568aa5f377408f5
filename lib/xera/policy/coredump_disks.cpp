// The local data disks that a core-dump object may be pinned to, and the policy that pins it.

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "coredump_disks.h"
#include "pendra/qsn.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"

namespace XeraPolicyEdit {
namespace {

constexpr char kObjectStore[] = "kril";
constexpr uint32_t kDiskParams = 2;
constexpr std::string_view kCacheType = "cache";
// A disk whose format is older than this, or that is not mounted, takes no new objects.
constexpr uint8_t kFirstDataFormat = 4;
constexpr uint32_t kMounted = 1;
constexpr uint32_t kWholeShare = 100;

struct ParamListDeleter {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};
using ParamListPtr = std::unique_ptr<QsnParamList, ParamListDeleter>;

// Reads one disk's record; the disk's name is the second parameter only while it is read.
NUK_ReturnStatus ReadDiskInfo(QsnParamList* params, const char* disk, uint8_t* record) {
  if (const NUK_ReturnStatus status = QSN_ParamListAddString(params, disk); status != NUK_OK) {
    return status;
  }
  const NUK_ReturnStatus status = QSN_Get(QSN_NODE_kril_disks_info, params, record, kQsnKrilDiskInfoSize);
  QSN_ParamListRemoveLastParam(params);
  return status;
}

// Whether a readable disk takes data: no cache disk, a recent format and mounted.
bool TakesData(const uint8_t* record) {
  const auto* type = reinterpret_cast<const char*>(record + kQsnKrilDiskType);
  if (std::string_view(type, strnlen(type, kQsnKrilDiskTypeSize)).starts_with(kCacheType)) {
    return false;
  }
  uint32_t mounted = 0;
  std::memcpy(&mounted, record + kQsnKrilDiskMounted, sizeof mounted);
  return record[kQsnKrilDiskFormatVersion] >= kFirstDataFormat && mounted == kMounted;
}

}  // namespace

NUK_ReturnStatus ListLocalDataDisks(DiskList* disks) {
  disks->uuids.reset();
  disks->count = 0;
  const ParamListPtr params(QSN_ParamListCreate(kQsnParamListVersion, kDiskParams));
  if (params == nullptr || QSN_ParamListAddString(params.get(), kObjectStore) != NUK_OK) {
    return NUK_NO_MEMORY;
  }
  QsnParamList* listed = nullptr;
  if (const NUK_ReturnStatus status = QSN_GetInstanceListAlloc(QSN_NODE_kril_disks, params.get(), &listed);
      status != NUK_OK) {
    return status;
  }
  const ParamListPtr instances(listed);
  const uint32_t count = QSN_ParamListUsedCount(instances.get());
  if (count == 0) {
    return NUK_NOT_READY;
  }
  std::unique_ptr<XeraUuid[]> uuids(new (std::nothrow) XeraUuid[count]);
  const std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kQsnKrilDiskInfoSize]);
  if (uuids == nullptr || record == nullptr) {
    return NUK_NO_MEMORY;
  }
  uint32_t found = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* disk = QSN_ParamGetString(QSN_ParamListGetParam(instances.get(), i));
    if (disk == nullptr) {
      return NUK_BAD_PARAM;
    }
    if (const NUK_ReturnStatus status = ReadDiskInfo(params.get(), disk, record.get()); status != NUK_OK) {
      return status;
    }
    if (record[kQsnKrilDiskUnusable] != 0) {
      return NUK_NOT_SUPPORTED;
    }
    if (!TakesData(record.get())) {
      continue;
    }
    const std::optional<XeraUuid> uuid = XeraUuid::Parse(disk);
    if (!uuid) {
      return NUK_BAD_PARAM;
    }
    uuids[found++] = *uuid;
  }
  disks->uuids = std::move(uuids);
  disks->count = found;
  return NUK_OK;
}

NUK_ReturnStatus BuildCoredumpExpression(const XeraUuid& disk, uint8_t* buffer, uint32_t* length) {
  XeraUuid target = disk;
  XeraConfigurationPolicy policy{};
  policy.proportionalCapacity = {kWholeShare, kWholeShare};
  policy.proportionalCapacityFlags = kXeraPolicyPresent;
  policy.hostFailuresToTolerate = 0;
  policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
  policy.fullyProvisioned = 1;
  policy.fullyProvisionedFlags = kXeraPolicyPresent;
  policy.affinityMandatory = 1;
  policy.affinityMandatoryFlags = kXeraPolicyPresent;
  policy.disableReadCache = 1;
  policy.disableReadCacheFlags = kXeraPolicyPresent;
  policy.migrateForDecom = 1;
  policy.migrateForDecomFlags = kXeraPolicyPresent;
  // The list borrows the one UUID, so the record owns nothing to free.
  policy.affinity = {&target, 1, 1};
  policy.affinityFlags = kXeraPolicyPresent;
  return ExprMsh_MshSingleAttributeList(kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, &policy,
                                        length, buffer);
}

}  // namespace XeraPolicyEdit
