// The faults of decommissioning, as an API caller gets them.

#include "decom_faults.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv/base_types.h"
#include "quelo/localizable_message.h"
#include "quelo/primitive.h"

namespace Plendsvc {
namespace {

std::string KeyOf(Quelo::MethodFault* fault) {
  return fault->faultMessage != nullptr && fault->faultMessage->GetSize() == 1
             ? (*fault->faultMessage)[0]->key
             : "";
}

std::string Arguments(Quelo::MethodFault* fault) {
  std::string text;
  Quelo::LocalizableMessage* message = (*fault->faultMessage)[0];
  for (size_t i = 0; message->arg != nullptr && i < message->arg->GetSize(); ++i) {
    const Quelo::KeyAnyValue* argument = (*message->arg)[i];
    text += argument->key + "=";
    if (const auto* number = dynamic_cast<const Quelo::Primitive<int32_t>*>(argument->value.Get())) {
      text += std::to_string(number->GetValue());
    } else if (const auto* word = dynamic_cast<const Quelo::Primitive<std::string>*>(argument->value.Get())) {
      text += word->GetValue();
    }
    text += " ";
  }
  return text;
}

TEST(DecomFaultTest, StatusesBecomeTheirFaults) {
  EXPECT_EQ(MakeDecomFault(NUK_OK), nullptr);
  struct Case {
    NUK_ReturnStatus status;
    const char* key;
  };
  const Case xeraFaults[] = {
      {NUK_NO_RESOURCES, "kiv.plend.xeraDecommissioning.noResources"},
      {NUK_IO_ERROR, "kiv.plend.xeraDecommissioning.networkPartitionError"},
      {NUK_BUSY, "kiv.plend.xeraDecommissioning.concurrentDecom"},
      {NUK_NO_ACCESS, "kiv.plend.xeraDecommissioning.objectInaccessible"},
      {NUK_FAILURE, "kiv.plend.xeraDecommissioning.generalError"},
      {NUK_NOT_FOUND, "kiv.plend.xeraDecommissioning.generalError"},
  };
  for (const Case& c : xeraFaults) {
    const FaultRef fault = MakeDecomFault(c.status);
    ASSERT_NE(dynamic_cast<Kiv::Fault::XeraFault*>(fault.Get()), nullptr) << c.key;
    EXPECT_EQ(KeyOf(fault), c.key);
  }
  const FaultRef aborted = MakeDecomFault(NUK_ABORTED);
  ASSERT_NE(dynamic_cast<Quelo::Fault::RequestCanceled*>(aborted.Get()), nullptr);
  EXPECT_EQ(KeyOf(aborted), "kiv.plend.xeraDecommissioning.canceledAborted");
}

TEST(DecomFaultTest, WrappedFaultsReachTheCallerAsTheirCauseWithTheMessages) {
  const FaultRef bad = MakeDecomFault(NUK_BAD_PARAM);
  auto* system = dynamic_cast<Quelo::Fault::SystemError*>(bad.Get());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->reason, "Bad parameter");
  SetOnlyMessage(*bad, MakeKeyMessage("kiv.plend.xeraDecommissioning.badParam").Get());
  const FaultRef unwrapped = UnwrapDecomFault(bad);
  ASSERT_NE(dynamic_cast<Quelo::Fault::InvalidArgument*>(unwrapped.Get()), nullptr);
  EXPECT_EQ(KeyOf(unwrapped), "kiv.plend.xeraDecommissioning.badParam");

  const Lindrel::Ref<Quelo::MoRef> task = Lindrel::MakeRef<Quelo::MoRef>("Task", "task-7");
  const FaultRef busy = UnwrapDecomFault(MakeDecomFault(NUK_EALREADY, task));
  auto* inProgress = dynamic_cast<Kiv::Fault::TaskInProgress*>(busy.Get());
  ASSERT_NE(inProgress, nullptr);
  EXPECT_EQ(inProgress->task->GetValue(), "task-7");
  ASSERT_NE(busy->faultMessage, nullptr);
  EXPECT_EQ(busy->faultMessage->GetSize(), 0u);
  // Without a task the fault stands alone.
  const FaultRef alone = MakeDecomFault(NUK_EALREADY);
  EXPECT_EQ(alone->faultCause, nullptr);
  EXPECT_EQ(UnwrapDecomFault(alone).Get(), alone.Get());
}

TEST(DecomFaultTest, TheAuditReportChoosesThePrecheckMessage) {
  struct Case {
    int32_t newNodes;
    int32_t onNew;
    int32_t onExisting;
    const char* detail;
    const char* key;
    const char* arguments;
  };
  const Case cases[] = {
      {0, 0, 0, "Decommission is not allowed with object 5e1f0000-0000-4000-8000-000000000001",
       "kiv.plend.xeraDecommissioning.precheck.notAllowed", "uuid=5e1f0000-0000-4000-8000-000000000001 "},
      {0, 0, 12, "", "kiv.plend.xeraDecommissioning.precheck.existingHosts",
       "capacityNeededByExistingNodeInGB=12 "},
      {2, 30, 0, "", "kiv.plend.xeraDecommissioning.precheck.newHosts",
       "numOfNewNode=2 capacityNeededByNewNodeInGB=30 "},
      {1, 30, 12, "", "kiv.plend.xeraDecommissioning.precheck.existingAndNewHosts",
       "capacityNeededByExistingNodeInGB=12 numOfNewNode=1 capacityNeededByNewNodeInGB=30 "},
      {1, 30, 12, "disk group offline", "kiv.plend.xeraDecommissioning.precheck.internalFailure", ""},
  };
  for (const Case& c : cases) {
    const FaultRef fault = MakeDecomFault(NUK_NO_RESOURCES);
    PrecheckFaultFromAuditReport(c.newNodes, c.onNew, c.onExisting, c.detail, *fault);
    EXPECT_EQ(KeyOf(fault), c.key);
    EXPECT_EQ(Arguments(fault), c.arguments) << c.key;
  }
}

}  // namespace
}  // namespace Plendsvc
