"""The daemon's storage managed objects: the host's storage system ("xeraSystem") and its extended system
("xeraSystemEx"). Each method is a thin call of PyXeraMOProvider; one that runs long first creates a task at
the host agent, as the daemon's own account, hands the module the task's identifier and returns the task,
which the module finishes. A call that the module refuses finishes its task with the error at once."""

import pybrel
from host_tasks import HostTasks, start_task

kiv = pybrel.types.kiv

SYSTEM_ID = "xeraSystem"
SYSTEM_EX_ID = "xeraSystemEx"

# The privilege of each method, by the wire name of the object's type and the method's Python name.
PRIVILEGES = {
    "HostXeraSystem": {
        "QueryHostStatus": "System.Read", "QueryDisksForXera": "System.Read",
        "UpdateXera": "Host.Config.Storage", "AddDisks": "Host.Config.Storage",
        "InitializeDisks": "Host.Config.Storage", "RemoveDisk": "Host.Config.Storage",
        "RemoveDiskMapping": "Host.Config.Storage", "UnmountDiskMapping": "Host.Config.Storage",
        "EvacuateNode": "Host.Config.Storage", "RecommissionNode": "Host.Config.Storage",
    },
    "XeraSystemEx": {
        "XeraEnterMaintenanceMode": "Host.Config.Storage", "XeraExitMaintenanceMode": "Host.Config.Storage",
        "UnmountDiskMappingEx": "Host.Config.Storage", "RefreshXeraSystem": "Host.Config.Storage",
        "QueryObjectsAccessibility": "System.Read", "QueryVmsAccessibility": "System.Read",
        "GetXeraNics": "System.Read", "RefreshXeraNuknics": "System.Read", "GetXeraRuntimeInfo": "System.Read",
        "QueryVmMetadata": "System.Read", "UpdateVmMetadata": "Host.Config.Storage",
        "ClearVmMetadata": "Host.Config.Storage", "VmMonitorWatchObjects": "System.Read",
        "VmMonitorUnwatchObjects": "System.Read", "GetTopLevelDirectories": "System.Read",
        "QueryWhatIfEvacuationResult": "System.Read", "GetZobObjects": "System.Read",
        "GetZobObjectStats": "System.Read", "GetZobClientRoleStats": "System.Read",
        "QuerySyncingXeraObjects": "System.Read", "GetAssociatedObjects": "System.Read",
        "GetAssociatedRotkProfile": "System.Read", "QueryXeraAwsCredentials": "Host.Config.Storage",
    },
}


def _timeout(value):
    return 0 if value is None else value


class StorageSystem(kiv.host.XeraSystem):
    """The host's storage system."""

    def __init__(self, moId, provider, tasks):
        super().__init__(moId)
        self.provider = provider
        self.tasks = tasks

    def start(self, description, call, *arguments):
        return start_task(self.tasks, "kiv.host.XeraSystem." + description, call, *arguments)

    def QueryHostStatus(self):
        return self.provider.QueryHostStatus()

    def QueryDisksForXera(self, canonicalName):
        return self.provider.QueryDisksForXera(canonicalName)

    def UpdateXera(self, config):
        return self.start("updateXera", lambda task: self.provider.Update(config, task, {}))

    def AddDisks(self, disk):
        return self.start("addDisks", self.provider.AddDisks, disk)

    def InitializeDisks(self, mapping):
        return self.start("initializeDisks", self.provider.InitializeDisks, mapping)

    def RemoveDisk(self, disk, maintenanceSpec, timeout):
        return self.start("removeDisk", self.provider.RemoveDisk, disk, maintenanceSpec, _timeout(timeout))

    def RemoveDiskMapping(self, mapping, maintenanceSpec, timeout):
        return self.start("removeDiskMapping", self.provider.RemoveDiskMapping, mapping, maintenanceSpec,
                          _timeout(timeout))

    def UnmountDiskMapping(self, mapping):
        return self.start("unmountDiskMapping", self.provider.UnmountDiskMapping, mapping)

    def EvacuateNode(self, maintenanceSpec, timeout):
        return self.start("evacuateNode", self.provider.EvacuateNode, maintenanceSpec, timeout)

    def RecommissionNode(self):
        return self.start("recommissionNode", self.provider.RecommissionNode)


class StorageSystemEx(kiv.host.XeraSystemEx):
    """The host's extended storage system: maintenance mode, accessibility and network interfaces."""

    def __init__(self, moId, provider, tasks):
        super().__init__(moId)
        self.provider = provider
        self.tasks = tasks

    def start(self, description, call, *arguments):
        return start_task(self.tasks, "kiv.host.XeraSystemEx." + description, call, *arguments)

    def XeraEnterMaintenanceMode(self, maintenanceSpec, timeout):
        return self.start("xeraEnterMaintenanceMode", self.provider.EnterMaintenanceMode, maintenanceSpec,
                          _timeout(timeout))

    def XeraExitMaintenanceMode(self, timeout):
        return self.start("xeraExitMaintenanceMode", self.provider.ExitMaintenanceMode, _timeout(timeout))

    def UnmountDiskMappingEx(self, mappings, maintenanceSpec, timeout):
        return self.start("unmountDiskMappingEx", self.provider.UnmountDiskMappingEx, mappings, maintenanceSpec,
                          _timeout(timeout))

    def RefreshXeraSystem(self):
        self.provider.RefreshXeraSystem()

    def QueryObjectsAccessibility(self, objectUUIDs):
        return self.provider.QueryObjectsAccessibility(objectUUIDs)

    def QueryVmsAccessibility(self, vmIds):
        return self.provider.QueryVmsAccessibility(vmIds)

    def GetXeraNics(self, trafficType):
        return self.provider.GetXeraNicConfigs(trafficType or "")

    def RefreshXeraNuknics(self, nuknic):
        self.provider.RefreshXeraNuknics(nuknic)

    def GetXeraRuntimeInfo(self):
        return self.provider.GetXeraRuntimeInfo()

    def QueryVmMetadata(self, vmIds, dsUrl):
        return self.provider.QueryVmMetadata(vmIds, dsUrl)

    def UpdateVmMetadata(self, vmMetadataInput, updateTimeoutMsec):
        self.provider.UpdateVmMetadata(vmMetadataInput, updateTimeoutMsec)

    def ClearVmMetadata(self, clearTimeoutMsec):
        self.provider.ClearVmMetadata(clearTimeoutMsec)

    def VmMonitorWatchObjects(self, objUuids):
        self.provider.VmMonitorWatchObjects(objUuids)

    def VmMonitorUnwatchObjects(self, objUuids):
        self.provider.VmMonitorUnwatchObjects(objUuids)

    def GetTopLevelDirectories(self, cid):
        return self.provider.GetTopLevelDirectories(cid)

    def QueryWhatIfEvacuationResult(self, evacEntityUuid):
        return self.provider.QueryWhatIfDecommission(evacEntityUuid)

    def GetZobObjects(self):
        return self.provider.GetZobObjects()

    def GetZobObjectStats(self, zobObj):
        return self.provider.GetZobObjectStats(zobObj)

    def GetZobClientRoleStats(self):
        return self.provider.GetZobClientRoleStats()

    def QuerySyncingXeraObjects(self, uuids, start, limit, includeSummary):
        return self.provider.QuerySyncingXeraObjects(uuids, start, limit, includeSummary)

    def GetAssociatedObjects(self, rotkProfileId, rotkGenerationNumber, start, limit):
        return self.provider.GetAssociatedObjects(rotkProfileId, rotkGenerationNumber, start, limit)

    def GetAssociatedRotkProfile(self, xeraObjectUuids):
        return self.provider.GetAssociatedRotkProfile(xeraObjectUuids)

    def QueryXeraAwsCredentials(self):
        return self.provider.QueryXeraAwsCredentials()


def objects(tasks):
    """The storage objects over the tasks' provider module."""
    return [StorageSystem(SYSTEM_ID, tasks.provider, tasks), StorageSystemEx(SYSTEM_EX_ID, tasks.provider, tasks)]


def tasks(agent_port):
    """The host tasks of the provider module, which this imports."""
    import PyXeraMOProvider as provider

    return HostTasks(agent_port, provider)
