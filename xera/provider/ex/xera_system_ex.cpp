// The extended system object: its identity and the methods that are served elsewhere.

#include "xeraplend/xera_system_ex.h"

#include "kiv/base_types.h"
#include "syncing_objects_query.h"

namespace Plendsvc {
namespace {

// The provider module's Python entry points and the management daemon serve these.
[[noreturn]] void ThrowNotImplemented() { Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw(); }

}  // namespace

XeraSystemExImpl::XeraSystemExImpl(const std::string& moId, Lindrel::Ref<XeraObjProfCache> cache)
    : ManagedObjectImpl(moId), RWLockableNotifiedObjectImpl("XeraSystemExImpl"), cache_(std::move(cache)) {}

void XeraSystemExImpl::QuerySyncingXeraObjects(
    Quelo::Array<std::string>* uuids, const Lindrel::Optional<int32_t>& start,
    const Lindrel::Optional<int32_t>& limit, const Lindrel::Optional<bool>& includeSummary,
    Lindrel::Ref<Kiv::Xera::Host::XeraSyncingObjectQueryResult>& result) {
  result = QuerySyncingObjects(uuids, start, limit, includeSummary);
}

void XeraSystemExImpl::UnmountDiskMappingEx(Quelo::DataArray<Kiv::Xera::Host::DiskMapping>*,
                                            Kiv::Host::MaintenanceSpec*, const Lindrel::Optional<int32_t>&,
                                            Lindrel::Ref<Quelo::MoRef>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::QueryXeraAwsCredentials(Lindrel::Ref<Kiv::Xera::Host::XeraAwsCredentials>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::RefreshXeraSystem() { ThrowNotImplemented(); }

void XeraSystemExImpl::UpdateVmMetadata(
    Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataInput>*, int32_t,
    Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::QueryHostLmqStats(Quelo::Array<std::string>*, Quelo::Array<std::string>*,
                                         Lindrel::Ref<Kiv::Xera::Host::LmqStats>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::VmMonitorUnwatchObjects(Quelo::Array<std::string>*) { ThrowNotImplemented(); }

void XeraSystemExImpl::XeraExitMaintenanceMode(const Lindrel::Optional<int32_t>&,
                                               Lindrel::Ref<Quelo::MoRef>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetLocalAffinityVmList(const Lindrel::Optional<bool>&,
                                              Lindrel::Ref<Quelo::Array<std::string>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::QueryWhatIfEvacuationResult(const std::string&,
                                                   Lindrel::Ref<Kiv::Xera::Host::XeraWhatIfEvacResult>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::ClearVmMetadata(
    int32_t, Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetXeraNics(const Lindrel::Optional<std::string>&,
                                   Lindrel::Ref<Quelo::DataArray<Quelo::KeyAnyValue>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetRuntimeStats(Quelo::Array<std::string>*,
                                       Lindrel::Ref<Kiv::Xera::Host::RuntimeStats>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::VmMonitorWatchObjects(Quelo::Array<std::string>*) { ThrowNotImplemented(); }

void XeraSystemExImpl::QueryVmsAccessibility(
    Quelo::Array<std::string>*,
    Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::XeraEnterMaintenanceMode(Kiv::Host::MaintenanceSpec*,
                                                const Lindrel::Optional<int32_t>&,
                                                Lindrel::Ref<Quelo::MoRef>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetTopLevelDirectories(const Lindrel::Optional<std::string>&,
                                              Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::GetAboutInfoEx(Lindrel::Ref<Kiv::Xera::Host::AboutInfoEx>&) { ThrowNotImplemented(); }

void XeraSystemExImpl::QueryVmMetadata(
    Quelo::Array<std::string>*, const Lindrel::Optional<std::string>&,
    Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>&) {
  ThrowNotImplemented();
}

void XeraSystemExImpl::RefreshXeraNuknics(const Lindrel::Optional<std::string>&) { ThrowNotImplemented(); }

void XeraSystemExImpl::QueryObjectsAccessibility(
    Quelo::Array<std::string>*,
    Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>>&) {
  ThrowNotImplemented();
}

}  // namespace Plendsvc
