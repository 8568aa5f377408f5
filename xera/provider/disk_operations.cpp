// The disk operations that change no decommission state: the query, claims, initialisation and the plain
// unmount, with the bridge's SOAP texts and the progress of the library's long operations.

#include <algorithm>
#include <mutex>

#include "config_cache.h"
#include "disk_operations.h"
#include "kiv/base_types.h"
#include "lindrel/exception.h"
#include "quelo/mo_ref.h"
#include "quelo/soap.h"
#include "task_progress.h"
#include "xeralib/disks.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::DecommissionMode;
using Xerasvc::DiskMapResultArray;

// A value of the bridge's texts; a text of another type is an internal error, since the bridge writes
// only these.
template <typename T>
Lindrel::Ref<T> DecodeAs(const std::string& text) {
  const Lindrel::Ref<Quelo::Any> decoded = Quelo::DeserializeObjectFromSoap(text);
  T* typed = dynamic_cast<T*>(decoded.Get());
  if (typed == nullptr) {
    auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = "The storage-control bridge answered with an unexpected type";
    fault->Throw();
  }
  return Lindrel::Ref<T>(typed);
}

// One SOAP text for each element, in order; none for a null array.
template <typename Array>
std::vector<std::string> ElementTexts(const Array* array) {
  std::vector<std::string> texts;
  if (array != nullptr) {
    for (size_t index = 0; index < array->GetSize(); ++index) {
      texts.push_back(Xerasvc::SerializeSoapText(*(*array)[index]));
    }
  }
  return texts;
}

}  // namespace

DiskOperations::DiskOperations(XeraSystemNukProvider& provider) : provider_(provider) {}

DiskOperations::~DiskOperations() = default;

// The bridge's texts.

std::string DiskOperations::TaskText(const TaskRef& task) {
  return task ? Xerasvc::SerializeSoapText(*task->GetMoRef()) : std::string();
}

void DiskOperations::DecodeFaultText(const std::string& faultText, FaultRef& fault) {
  fault = DecodeAs<Quelo::MethodFault>(faultText);
}

void DiskOperations::ReportDiskOpResult(const std::string& resultText, const std::string& faultText,
                                        Lindrel::Ref<DiskMapResultArray>& results, FaultRef& fault) {
  if (!faultText.empty()) {
    DecodeFaultText(faultText, fault);
  }
  if (!resultText.empty()) {
    results = DecodeAs<DiskMapResultArray>(resultText);
  }
}

std::string DiskOperations::EvacuationModeText(const DecommissionMode* mode) {
  if (mode == nullptr || !mode->objectAction) {
    return std::string(Trunctl::Xera::kNoAction);
  }
  const std::string& action = *mode->objectAction;
  if (action == DecommissionMode::OBJECTACTION_NOACTION) {
    return std::string(Trunctl::Xera::kNoAction);
  }
  if (action == DecommissionMode::OBJECTACTION_ENSUREOBJECTACCESSIBILITY) {
    return std::string(Trunctl::Xera::kEnsureObjectAccessibility);
  }
  if (action == DecommissionMode::OBJECTACTION_EVACUATEALLDATA) {
    return std::string(Trunctl::Xera::kEvacuateAllData);
  }
  auto fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
  fault->invalidProperty = "objectAction";
  fault->Throw();
}

// Operations.

void DiskOperations::QueryDisksForXera(const std::vector<std::string>* diskNames,
                                       Lindrel::Ref<Xerasvc::DiskResultArray>& results) {
  // Fetching the host agent's disks calls the agent, which may call back: not under the object mutex.
  const Lindrel::Ref<Xerasvc::DiskArray> disks = provider_.Config().GetCachedPlendDisks(false);
  const std::lock_guard lock(provider_);
  const std::vector<std::string> names = diskNames != nullptr ? *diskNames : std::vector<std::string>();
  std::string faultText;
  std::string resultText;
  provider_.Bridge().QueryDisksForXera(names, disks.Get(), faultText, resultText);
  FaultRef fault;
  if (!faultText.empty()) {
    DecodeFaultText(faultText, fault);
  }
  if (!resultText.empty()) {
    results = DecodeAs<Xerasvc::DiskResultArray>(resultText);
  }
  if (fault) {
    fault->Throw();
  }
}

void DiskOperations::AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                              Lindrel::Ref<DiskMapResultArray>& results, FaultRef& fault) {
  std::string faultText;
  std::string resultText;
  provider_.Bridge().AddDisks(ElementTexts(disks), TaskText(task), faultText, resultText);
  provider_.Config().InvalidateStorageInfo();
  // The task's progress stays where the library's reports left it.
  if (task) {
    TaskProgressOrder::Get().Close(task->GetTaskId(),
                                   [&](int32_t percent) { ShowFinalProgress(task, percent); });
  }
  ReportDiskOpResult(resultText, faultText, results, fault);
}

void DiskOperations::InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                     Lindrel::Ref<DiskMapResultArray>& results, FaultRef& fault) {
  InitializeDisksInt(mappings, task, results, fault);
}

void DiskOperations::InitializeDisksInt(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                        Lindrel::Ref<DiskMapResultArray>& results, FaultRef& fault) {
  std::string faultText;
  std::string resultText;
  provider_.Bridge().InitializeDisks(ElementTexts(mappings), TaskText(task), faultText, resultText);
  provider_.Config().InvalidateStorageInfo();
  ReportDiskOpResult(resultText, faultText, results, fault);
  FinishProgress(task);
}

void DiskOperations::UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                        Lindrel::Ref<DiskMapResultArray>& results, FaultRef& fault) {
  std::string faultText;
  std::string resultText;
  provider_.Bridge().UnmountDiskMapping(ElementTexts(mappings), TaskText(task), faultText, resultText);
  provider_.Config().InvalidateStorageInfo();
  ReportDiskOpResult(resultText, faultText, results, fault);
  FinishProgress(task);
}

void DiskOperations::RemoveOneDisk(const std::string& name, const std::string& modeText, const TaskRef& task,
                                   int32_t total, int32_t index, FaultRef& fault) {
  std::string faultText;
  provider_.Bridge().RemoveDisk(name, modeText, TaskText(task), total, index, faultText);
  provider_.Config().InvalidateStorageInfo();
  if (!faultText.empty()) {
    DecodeFaultText(faultText, fault);
  }
}

void DiskOperations::RemoveOneDiskMapping(const Kiv::Xera::Host::DiskMapping* mapping,
                                          const std::string& modeText, const TaskRef& task, int32_t total,
                                          int32_t index, FaultRef& fault) {
  std::string faultText;
  provider_.Bridge().RemoveDiskMapping(Xerasvc::SerializeSoapText(*mapping), modeText, TaskText(task), total,
                                       index, faultText);
  provider_.Config().InvalidateStorageInfo();
  if (!faultText.empty()) {
    DecodeFaultText(faultText, fault);
  }
}

// Progress.

int32_t DiskOperations::DiskOpProgressPercent(int32_t total, int32_t index, int32_t done) {
  constexpr int32_t kMaxRunningPercent = 99;
  const int32_t percent = ((done == 0 ? 1 : done) / total) + ((100 / total) * index);
  return std::min(percent, kMaxRunningPercent);
}

void DiskOperations::ApplyDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  const int32_t percent = PostedPercent(total, index, done);
  if (percent < 0) {
    order.Withdrawn(task->GetTaskId());
    return;
  }
  order.Apply(task->GetTaskId(), percent, [&] { task->UpdateProgress(percent); });
}

int32_t DiskOperations::PostedPercent(int32_t total, int32_t index, int32_t done) {
  // The bridge reports against the length of the list it works through, which is never empty.
  return total > 0 ? DiskOpProgressPercent(total, index, done) : -1;
}

void DiskOperations::PostProgress(const TaskRef& task, int32_t percent, std::function<void()> apply) {
  TaskProgressOrder& order = TaskProgressOrder::Get();
  order.Posted(task->GetTaskId(), percent);
  try {
    Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(std::move(apply));
  } catch (...) {
    order.Withdrawn(task->GetTaskId());
    throw;
  }
}

void DiskOperations::FinishProgress(const TaskRef& task) {
  if (task) {
    TaskProgressOrder::Get().Finish(task->GetTaskId(), 100, [&] { ShowFinalProgress(task, 100); });
  }
}

void DiskOperations::ShowFinalProgress(const TaskRef& task, int32_t percent) {
  try {
    task->UpdateProgress(percent);
  } catch (const Lindrel::Exception& failure) {
    provider_.GetLogger().Warning("Failed to set task %1 progress to %2: %3", task->GetTaskId(), percent,
                                  failure.what());
  }
}

void DiskOperations::DiskOpProgressCallback(const std::string& task, int32_t total, int32_t index,
                                            int32_t done) {
  try {
    if (task.empty()) {
      return;
    }
    const Lindrel::Ref<Quelo::MoRef> reference = DecodeAs<Quelo::MoRef>(task);
    const TaskRef handle = Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(reference->GetValue());
    PostProgress(handle, PostedPercent(total, index, done),
                 [handle, total, index, done] { ApplyDiskOpProgress(handle, total, index, done); });
  } catch (...) {
    // The library's thread never sees an exception; a lost progress report is harmless.
  }
}

void DiskOperations::PostDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done) {
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  PostProgress(task, PostedPercent(total, index, done), [provider, task, total, index, done] {
    provider->Disks().UpdateDiskOpProgress(task, total, index, done);
  });
}

void DiskOperations::UpdateDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done) {
  ApplyDiskOpProgress(task, total, index, done);
}

// The facade's disk operations.

void XeraSystemNukProvider::QueryDisksForXera(const std::vector<std::string>* diskNames,
                                              Lindrel::Ref<Xerasvc::DiskResultArray>& results) {
  Disks().QueryDisksForXera(diskNames, results);
}

void XeraSystemNukProvider::AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                                     Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) {
  Disks().AddDisks(disks, task, results, fault);
}

void XeraSystemNukProvider::InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                            Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                            FaultRef& fault) {
  Disks().InitializeDisks(mappings, task, results, fault);
}

void XeraSystemNukProvider::RemoveDisk(const Xerasvc::DiskArray* disks,
                                       const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                                       const TaskRef& task, Lindrel::Ref<Xerasvc::DiskResultArray>& results,
                                       FaultRef& fault) {
  Disks().RemoveDisk(disks, mode, timeoutSeconds, task, results, fault);
}

void XeraSystemNukProvider::RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                                              const Kiv::Xera::Host::DecommissionMode* mode,
                                              int32_t timeoutSeconds, const TaskRef& task,
                                              Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                              FaultRef& fault) {
  Disks().RemoveDiskMapping(mappings, mode, timeoutSeconds, task, results, fault);
}

void XeraSystemNukProvider::UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                               Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                               FaultRef& fault) {
  Disks().UnmountDiskMapping(mappings, task, results, fault);
}

void XeraSystemNukProvider::UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                                                 const Kiv::Xera::Host::DecommissionMode* mode,
                                                 int32_t timeoutSeconds, const TaskRef& task,
                                                 Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                                 FaultRef& fault) {
  Disks().UnmountDiskMappingEx(mappings, mode, timeoutSeconds, task, results, fault);
}

}  // namespace Plendsvc
