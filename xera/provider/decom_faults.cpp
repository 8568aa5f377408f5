#include "decom_faults.h"

#include "kiv/base_types.h"
#include "quelo/localizable_message.h"
#include "quelo/primitive.h"

namespace Plendsvc {

namespace {

constexpr char kNotAllowedPhrase[] = "Decommission is not allowed with object ";

FaultRef XeraFaultWith(const char* key) {
  const auto fault = Lindrel::MakeRef<Kiv::Fault::XeraFault>();
  SetOnlyMessage(*fault, MakeKeyMessage(key).Get());
  return FaultRef(fault.Get());
}

}  // namespace

Lindrel::Ref<Quelo::LocalizableMessage> MakeKeyMessage(const std::string& key) {
  const auto message = Lindrel::MakeRef<Quelo::LocalizableMessage>();
  message->key = key;
  return message;
}

void SetOnlyMessage(Quelo::MethodFault& fault, Quelo::LocalizableMessage* message) {
  fault.faultMessage = Lindrel::MakeRef<Quelo::DataArray<Quelo::LocalizableMessage>>();
  fault.faultMessage->Append(message);
}

FaultRef MakeDecomFault(NUK_ReturnStatus status, Quelo::MoRef* task) {
  switch (status) {
    case NUK_OK:
      return {};
    case NUK_NO_RESOURCES:
      return XeraFaultWith("kiv.plend.xeraDecommissioning.noResources");
    case NUK_IO_ERROR:
      return XeraFaultWith("kiv.plend.xeraDecommissioning.networkPartitionError");
    case NUK_BUSY:
      return XeraFaultWith("kiv.plend.xeraDecommissioning.concurrentDecom");
    case NUK_NO_ACCESS:
      return XeraFaultWith("kiv.plend.xeraDecommissioning.objectInaccessible");
    case NUK_ABORTED: {
      const auto fault = Lindrel::MakeRef<Quelo::Fault::RequestCanceled>();
      SetOnlyMessage(*fault, MakeKeyMessage("kiv.plend.xeraDecommissioning.canceledAborted").Get());
      return FaultRef(fault.Get());
    }
    case NUK_BAD_PARAM: {
      const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
      fault->reason = NUK_ReturnStatusToString(status);
      fault->faultCause = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
      return FaultRef(fault.Get());
    }
    case NUK_EALREADY: {
      const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
      fault->reason = NUK_ReturnStatusToString(status);
      if (task != nullptr) {
        const auto inProgress = Lindrel::MakeRef<Kiv::Fault::TaskInProgress>();
        inProgress->task = task;
        fault->faultCause = inProgress;
      }
      return FaultRef(fault.Get());
    }
    default:
      return XeraFaultWith("kiv.plend.xeraDecommissioning.generalError");
  }
}

FaultRef UnwrapDecomFault(Quelo::MethodFault* fault) {
  if (fault == nullptr || fault->faultCause == nullptr) {
    return FaultRef(fault);
  }
  FaultRef cause = fault->faultCause;
  cause->faultMessage = Lindrel::MakeRef<Quelo::DataArray<Quelo::LocalizableMessage>>();
  if (fault->faultMessage != nullptr) {
    for (size_t i = 0; i < fault->faultMessage->GetSize(); ++i) {
      cause->faultMessage->Append((*fault->faultMessage)[i]);
    }
  }
  return cause;
}

void PrecheckFaultFromAuditReport(int32_t numOfNewNode, int32_t capacityNeededByNewNodeInGB,
                                  int32_t capacityNeededByExistingNodeInGB, const std::string& detail,
                                  Quelo::MethodFault& fault) {
  Lindrel::Ref<Quelo::LocalizableMessage> message;
  if (const size_t at = detail.find(kNotAllowedPhrase); at != std::string::npos) {
    message = MakeKeyMessage("kiv.plend.xeraDecommissioning.precheck.notAllowed");
    AddArgument(*message, "uuid", detail.substr(at + sizeof kNotAllowedPhrase - 1));
  } else if (!detail.empty()) {
    message = MakeKeyMessage("kiv.plend.xeraDecommissioning.precheck.internalFailure");
  } else if (numOfNewNode == 0) {
    message = MakeKeyMessage("kiv.plend.xeraDecommissioning.precheck.existingHosts");
    AddArgument(*message, "capacityNeededByExistingNodeInGB", capacityNeededByExistingNodeInGB);
  } else if (capacityNeededByExistingNodeInGB == 0) {
    message = MakeKeyMessage("kiv.plend.xeraDecommissioning.precheck.newHosts");
    AddArgument(*message, "numOfNewNode", numOfNewNode);
    AddArgument(*message, "capacityNeededByNewNodeInGB", capacityNeededByNewNodeInGB);
  } else {
    message = MakeKeyMessage("kiv.plend.xeraDecommissioning.precheck.existingAndNewHosts");
    AddArgument(*message, "capacityNeededByExistingNodeInGB", capacityNeededByExistingNodeInGB);
    AddArgument(*message, "numOfNewNode", numOfNewNode);
    AddArgument(*message, "capacityNeededByNewNodeInGB", capacityNeededByNewNodeInGB);
  }
  SetOnlyMessage(fault, message.Get());
}

}  // namespace Plendsvc
