#pragma once

// The asynchronous pattern of the task-based entry points. The entry point checks and converts its
// arguments on the caller's thread, then hands one provider operation to `PostTaskOperation` and returns
// None; the daemon's host-agent task is finished later:
//
//   PostTaskOperation(taskId, [disks](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
//                                     Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef& fault) {
//     Lindrel::Ref<Xerasvc::DiskMapResultArray> results;
//     provider.AddDisks(disks, task, results, fault);
//     result = results;
//   });
//
// On a pool thread, under the caller's operation id, the work item runs the operation, then pushes the
// provider's host configuration to the host agent's datastore refresh, whatever the outcome, and last
// finishes the task: error with the fault, or success with the result. An operation that throws instead
// of reporting a fault finishes the task with the fault of what it threw, after the same push, so that
// no task is left running for ever. The operation holds the provider's lock only where its provider
// method takes it.
//
// How the task ends is the operation's `TaskEnd`: by default as above; `kResult` writes the result and
// the fault in one (error when there is a fault, else success with the result, which may be null);
// `kByOperation` is for an operation that hands the task on to work of the provider's own, which finishes
// it: the work item then neither pushes nor writes the task, unless the operation throws, when it pushes
// and finishes the task with the fault as above.

#include <string>

#include "lindrel/functor.h"
#include "lindrel/ref.h"
#include "quelo/any.h"
#include "xeraplend/xera_system_provider.h"

namespace Xera::MoProvider {

using TaskOperation =
    Lindrel::Functor<void(Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                          Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef& fault)>;

enum class TaskEnd {
  kSuccessOrError,
  kResult,
  kByOperation,
};

// Makes the task handle for `taskId` and posts the work item, which holds the provider, the operation
// (and with it the converted arguments) and the handle. Returns at once. Throws when there is no
// provider or the work cannot be posted; nothing runs then and the task stays as the daemon made it.
void PostTaskOperation(const std::string& taskId, TaskOperation operation,
                       TaskEnd end = TaskEnd::kSuccessOrError);

// The work item's body.
void RunTaskOperation(Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                      const TaskOperation& operation, TaskEnd end = TaskEnd::kSuccessOrError);

// The fault that a caught exception reports: a method fault as itself, anything else as a
// `Quelo::RuntimeFault` "<class>: <text>".
Plendsvc::FaultRef FaultOfException(const std::exception_ptr& failure);

}  // namespace Xera::MoProvider
