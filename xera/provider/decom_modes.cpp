// Where a decommission's mode comes from, and the host agent's running tasks that a step reports to.

#include <strings.h>

#include "kiv/base_types.h"
#include "node_decommission.h"
#include "quelo/primitive.h"
#include "xeralib/nukctl.h"
#include "xeraplend/plend_connection.h"

namespace Plendsvc {

namespace {

using P = XeraSystemProvider;
using Action = Kiv::Xera::Host::DecommissionMode;

constexpr char kDefaultModeOption[] = "XERA.DefaultHostDecommissionMode";

bool EqualsIgnoringCase(const std::string& text, const char* other) {
  return strcasecmp(text.c_str(), other) == 0;
}

}  // namespace

std::string ReadDefaultDecomModeOption(const Lindrel::Service::Logger& logger) {
  try {
    Lindrel::Ref<Quelo::DataArray<Kiv::Option::OptionValue>> options;
    XeraMgmt::PlendConnection::GetInstance()->GetOptionManager()->QueryOptions(
        std::string(kDefaultModeOption), options);
    if (options != nullptr && options->GetSize() > 0 && (*options)[0] != nullptr) {
      if (const auto* text = dynamic_cast<const Quelo::Primitive<std::string>*>((*options)[0]->value.Get())) {
        return text->GetValue();
      }
    }
  } catch (const Lindrel::Exception&) {
    logger.Error("Failed to read advanced config option for default decommission mode");
  }
  return {};
}

P::HostDecommissionMode DefaultDecomModeFromOption(const Lindrel::Service::Logger& logger) {
  const std::string text = ReadDefaultDecomModeOption(logger);
  P::HostDecommissionMode mode = P::kModeEnsureAccessibility;
  if (EqualsIgnoringCase(text, "noAction")) {
    mode = P::kModeNoAction;
  } else if (EqualsIgnoringCase(text, "evacuateAllData")) {
    mode = P::kModeEvacuateAllData;
  }
  logger.Info("Decommission mode derived: %1", HostDecommissionModeToString(mode));
  return mode;
}

void DeriveHostDecommissionMode(const Kiv::Host::MaintenanceSpec* spec, uint32_t nodeCount,
                                P::HostDecommissionMode& mode, bool& valid, FaultRef& fault,
                                const Lindrel::Service::Logger& logger) {
  valid = true;
  const Action* requested = spec != nullptr ? spec->xeraMode.Get() : nullptr;
  if (requested == nullptr || !requested->objectAction) {
    mode = DefaultDecomModeFromOption(logger);
    if (nodeCount < 2 || NukCtl::Xera::XeraUtil::IsWitnessNode()) {
      mode = P::kModeNoAction;  // nowhere to move data to
    }
    return;
  }
  const std::string& action = *requested->objectAction;
  if (action == Action::OBJECTACTION_NOACTION) {
    mode = P::kModeNoAction;
    return;
  }
  if (NukCtl::Xera::XeraUtil::IsWitnessNode()) {
    fault = FaultRef(Lindrel::MakeRef<Quelo::Fault::InvalidArgument>().Get());
  }
  if (action == Action::OBJECTACTION_ENSUREOBJECTACCESSIBILITY) {
    mode = P::kModeEnsureAccessibility;
  } else if (action == Action::OBJECTACTION_EVACUATEALLDATA) {
    mode = P::kModeEvacuateAllData;
  } else {
    fault = FaultRef(Lindrel::MakeRef<Quelo::Fault::InvalidArgument>().Get());
    valid = false;
  }
}

TaskRef FindRecentTask(const Lindrel::Service::Logger& logger, const std::string& descriptionId) {
  XeraMgmt::PlendConnection* connection = XeraMgmt::PlendConnection::GetInstance();
  Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>> recent;
  connection->GetTaskManager()->GetRecentTask(recent);
  if (recent == nullptr) {
    return {};
  }
  for (size_t i = 0; i < recent->GetSize(); ++i) {
    const Quelo::MoRef* reference = (*recent)[i];
    try {
      const Lindrel::Ref<Quelo::ManagedObject> stub =
          connection->CreateAgentStub(Quelo::GetMoType<Kiv::Task>(), reference->GetValue());
      Lindrel::Ref<Kiv::TaskInfo> info;
      Lindrel::NarrowToType<Kiv::TaskStub>(stub.Get())->GetInfo(info);
      if (info != nullptr && info->state == Kiv::TaskInfo::State::kRunning &&
          info->descriptionId == descriptionId) {
        logger.Info("Found recent task: %1", reference->GetValue());
        return Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(reference->GetValue());
      }
    } catch (const Quelo::Fault::ManagedObjectNotFound::Exception&) {
      logger.Info("Task not found");
    }
  }
  return {};
}

}  // namespace Plendsvc
