#pragma once

// The scope of every use of the cluster directory and of the compliance library by the provider module.
//
// The first TessrUtil of the process initialises both libraries (the directory client with its own poll
// thread) and installs their handles process-wide; they stay initialised until the process ends. A
// failed initialisation throws Quelo::Fault::SystemError from the constructor and leaves nothing
// installed, so the next TessrUtil tries again. Any thread may create a TessrUtil and call its
// operations; they keep no state of their own and never throw.

#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/uuid.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "status/return_status.h"
#include "xera_compliance.h"

struct XeraWhatIf_DecomResult;

namespace XeraTessrUtil {

// Both libraries' handles and the logger of the directory utilities.
class XERA_EXPORT TessrHandles : public Lindrel::ObjectImpl {
 public:
  static constexpr uint32_t kNoDirectoryHandle = UINT32_MAX;

  // Initialises the directory library, then the compliance library; throws Quelo::Fault::SystemError
  // with nothing left initialised.
  TessrHandles();
  // The compliance library first, then the directory library.
  ~TessrHandles() override;

  uint32_t directoryHandle = kNoDirectoryHandle;
  XeraComplianceContext* complianceHandle = nullptr;
  const Lindrel::Ref<Lindrel::Service::Logger> logger;
};

class XERA_EXPORT TessrUtil : public Lindrel::ObjectImpl {
 public:
  // Gets or creates the process-wide handles; their initialisation fault propagates.
  TessrUtil();

  // The compliance library's monitor of one object, with the arguments unchanged; Release takes the
  // same four values to identify it. Their statuses.
  NUK_ReturnStatus MonitorObject(const XeraUuid& uuid, uint8_t option, XeraComplianceStatusCb callback,
                                 void* context) const;
  NUK_ReturnStatus ReleaseObject(const XeraUuid& uuid, uint8_t option, XeraComplianceStatusCb callback,
                                 void* context) const;

  // The compliance library's answer; false, logged, when it cannot tell.
  bool IsObjectAccessible(const XeraUuid& uuid) const;
  // Malformed text counts as accessible: callers pass names from outside, and one that names no object
  // cannot be an inaccessible one.
  bool IsObjectAccessibleText(const std::string& uuidText) const;

  // 0 when the object has a ZOB_OBJECT entry or, failing that, an owner-candidate entry; else the
  // status of the last lookup, or NUK_BAD_PARAM for malformed text.
  NUK_ReturnStatus FindZobObjectEntry(const std::string& uuidText) const;

  // The storage-control library's what-if decommission of a node's or an object's UUID, passed as given,
  // into the caller's zeroed record (xeralib/what_if.h), and its status.
  NUK_ReturnStatus QueryWhatIfDecom(const XeraUuid& uuid, XeraWhatIf_DecomResult* result) const;
  // Releases what the query put into the record, which stays the caller's; the library's status.
  NUK_ReturnStatus DestroyWhatIfDecomResult(XeraWhatIf_DecomResult* result) const;

  const Lindrel::Service::Logger& Log() const { return *handles_->logger; }

 private:
  TessrHandles* handles_;  // Installed for the life of the process, so no reference is held.
};

// True while the directory holds an owner-candidate entry of the object, that is while its ownership
// passes between nodes.
XERA_EXPORT bool HasOwnerCandidateEntry(const XeraUuid& uuid);

}  // namespace XeraTessrUtil
