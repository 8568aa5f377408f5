"""PyXeraMOProvider's disk, maintenance-mode, decommission, network and configuration update entry points
against a simulated host: each task-based call returns None at once, and its host-agent task ends with
the provider's outcome, which the host's disks and the provider's log then show."""

import ctypes
import os
import threading
import time

import pytest

import PybrelTesting as testing
import pybrel
import simhost
from simhost import new_task, run_task, task_outcome

kiv = pybrel.types.kiv
NODE = "52a3c1f0-0000-4000-8000-0000000000aa"
HOST = {
    "nodeUuid": NODE, "hostName": "host-1.example",
    "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
    "disks": [{"name": "naa.ssd1", "ssd": True, "capacityBytes": 400000000000},
              {"name": "naa.hdd1", "capacityBytes": 4000000000000},
              {"name": "naa.hdd2", "capacityBytes": 4000000000000}],
}


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    with simhost.served_root(tmp_path_factory.mktemp("host"), HOST, "verbose") as running:
        yield running


@pytest.fixture(scope="module")
def module(host):
    import PyXeraMOProvider

    testing.CaptureLogs()
    return PyXeraMOProvider


@pytest.fixture(scope="module")
def agent(host):
    client = host.client()
    client.login("root", host.passwords["root"])
    yield client
    client.close()


@pytest.fixture(scope="module")
def faults():
    """The process's fault points, which fail or hold the stand-ins' calls."""
    library = ctypes.CDLL(os.path.join(os.environ["XERA_BUILD"], "lib", "libxerabase.so"))
    library.XeraFaults_Calls.restype = ctypes.c_uint64
    return library


def fail(faults, prefix):
    faults.XeraFaults_Fail(prefix.encode(), ctypes.c_uint64(1), ctypes.c_uint32(1), ctypes.c_uint64(2 ** 64 - 1))


def fields(returnval):
    return {simhost.local_name(field.tag): field for field in returnval}


def update(agent, module, config, extra):
    task = new_task(agent)
    assert module.Update(config, task, extra) is None
    return task_outcome(agent, task)


def states(module, names=("naa.ssd1", "naa.hdd1")):
    return [disk.state for disk in module.QueryDisksForXera(list(names))]


def logged(text):
    return sum(text in line for line in testing.LogLines())


def spec(action):
    return kiv.host.MaintenanceSpec(xeraMode=kiv.xera.host.DecommissionMode(objectAction=action))


def test_the_configuration_update_joins_and_a_none_configuration_or_a_library_failure_ends_the_task(agent, module,
                                                                                                    faults):
    assert update(agent, module, None, {}) == ("error", "InvalidArgument")
    fail(faults, "xeralib.JoinCluster")
    try:
        assert update(agent, module, kiv.xera.host.ConfigInfo(enabled=True), {})[0] == "error"
    finally:
        faults.XeraFaults_Reset()
    assert module.QueryHostStatus().memberUuid in (None, [])
    assert update(agent, module, kiv.xera.host.ConfigInfo(enabled=True), {}) == ("success", None)
    assert list(module.QueryHostStatus().memberUuid) == [NODE]


@pytest.mark.parametrize("extra, message", [
    ({"port": 5}, '"port" must be a list'),
    ({"port": ({"nuknicName": "vmk1"},)}, '"port" must be a list'),
    ({"port": ["vmk1"]}, '"port" entry 0 must be a dictionary'),
    ({"port": [{"nuknicName": "vmk1", "upstreamPort": "12345"}]}, '"upstreamPort" must be an integer'),
    ({"port": [{"nuknicName": "vmk1", "downstreamPort": 1.5}]}, '"downstreamPort" must be an integer'),
    ({"port": [{"nuknicName": "vmk1", "downstreamPort": 2 ** 40}]}, '"downstreamPort" does not fit'),
])
def test_network_settings_of_the_wrong_kind_are_refused_before_anything_is_posted(agent, module, extra, message):
    task = new_task(agent)
    with pytest.raises((TypeError, OverflowError), match=message):
        module.Update(kiv.xera.host.ConfigInfo(enabled=True), task, extra)
    time.sleep(0.2)
    assert fields(agent.call("info", "Task", task))["state"].text in ("queued", "running")


def test_network_settings_reach_the_provider_whole_or_not_at_all(agent, module):
    enabled = kiv.xera.host.ConfigInfo(enabled=True)
    # An element with only a name takes the defaults, storage traffic among them.
    assert update(agent, module, enabled, {"port": [{"nuknicName": "vmk1"}]}) == ("success", None)
    configs = module.GetXeraNicConfigs("")
    assert [(entry.key, list(entry.value)) for entry in configs] == [("xera", ["vmk1"])]
    assert module.GetXeraNicConfigs("witness") == []
    # No settings, or an element without a name, which drops every setting: no interface is changed.
    for unchanged in ({}, {"port": [{"nuknicName": "vmk1", "xeraTraffic": False}, {"xeraTraffic": True}]}):
        assert update(agent, module, enabled, unchanged) == ("success", None)
        assert [list(entry.value) for entry in module.GetXeraNicConfigs("xera")] == [["vmk1"]]
    assert logged("No extra network configuration") == 0
    # A text that is no ASCII stays empty and leaves no Python error; the interface list is then empty.
    assert update(agent, module, enabled, {"port": [{"nuknicName": "vmk1", "upstreamIpV4Address": "\u00e9"}]})[0]
    assert logged("Can't convert string for config->upstreamIpV4Address") == 1
    # An empty list is an empty set of interfaces: storage traffic leaves vmk1.
    assert update(agent, module, enabled, {"port": []}) == ("success", None)
    assert logged("No extra network configuration") == 1
    assert module.GetXeraNicConfigs("xera") == []


def test_nic_queries_check_the_traffic_type_and_refreshes_swallow_library_failures(module):
    with pytest.raises(Exception) as refused:
        module.GetXeraNicConfigs("XERA")
    assert type(refused.value).__name__ == "InvalidArgument" and refused.value.invalidProperty == "trafficType"
    assert logged("PyGetXeraNicConfigs unknown traffic type: XERA") == 1
    assert module.RefreshXeraNuknics(None) is None
    assert module.RefreshXeraNuknics("vmk-none") is None
    assert logged("PyRefreshXeraNuknics with vmk-none is failed: ") == 1


def test_disks_are_claimed_unmounted_initialised_and_removed_through_tasks(agent, module):
    assert states(module) == ["eligible", "eligible"]
    # None is an empty list to the provider.
    assert run_task(agent, module.AddDisks, None) == ("error", "InsufficientDisks")
    assert states(module) == ["eligible", "eligible"]
    disks = [result.disk for result in module.QueryDisksForXera(["naa.ssd1", "naa.hdd1"])]
    assert run_task(agent, module.AddDisks, disks) == ("success", None)
    assert states(module) == ["inUse", "inUse"]
    mappings = module.GetConfig().storageInfo.diskMapping
    assert len(mappings) == 1
    assert run_task(agent, module.UnmountDiskMapping, mappings) == ("success", None)
    assert states(module) == ["ineligible", "ineligible"]
    assert run_task(agent, module.InitializeDisks, mappings) == ("success", None)
    assert states(module) == ["inUse", "inUse"]
    assert run_task(agent, module.UnmountDiskMappingEx, mappings, spec("noAction"), 0) == ("success", None)
    assert states(module) == ["ineligible", "ineligible"]
    assert run_task(agent, module.InitializeDisks, mappings) == ("success", None)
    assert run_task(agent, module.RemoveDiskMapping, mappings, spec("noAction"), 0) == ("success", None)
    assert states(module) == ["eligible", "eligible"]
    assert run_task(agent, module.AddDisks, disks) == ("success", None)
    # The group's last capacity disk goes only with its group.
    assert run_task(agent, module.RemoveDisk, [disks[1]], None, 60) == ("error", "DiskIsLastRemainingNonSSD")
    assert states(module) == ["inUse", "inUse"]
    assert run_task(agent, module.RemoveDiskMapping, module.GetConfig().storageInfo.diskMapping, None, 0) == ("success", None)
    assert states(module) == ["eligible", "eligible"]
    assert logged("[PyUnmountDiskMapping] diskMappings: ") == 1 and logged("\n task: ") >= 1
    assert logged("[PyRemoveDisk] disks: ") == 1


def test_a_wrong_list_type_fails_before_a_task_is_posted(agent, module):
    task = new_task(agent)
    disk = module.QueryDisksForXera(["naa.ssd1"])[0].disk
    with pytest.raises(Exception, match="TypeMismatch"):
        module.RemoveDiskMapping([disk], None, 0, task)
    with pytest.raises(Exception, match="TypeMismatch"):
        module.EnterMaintenanceMode(kiv.xera.host.ConfigInfo(), 0, task)
    time.sleep(0.2)
    assert fields(agent.call("info", "Task", task))["state"].text in ("queued", "running")


def test_maintenance_mode_and_decommissioning_run_to_their_end(agent, module):
    for timeout in (0, 3600):
        assert run_task(agent, module.EnterMaintenanceMode, spec("noAction"), timeout) == ("success", None)
        assert run_task(agent, module.ExitMaintenanceMode, timeout) == ("success", None)
    assert logged("newState: Decommissioned newMode: No Action") == 2
    # One member and no mode of its own: no action.
    assert run_task(agent, module.EvacuateNode, None, 0) == ("success", None)
    assert logged("Number of nodes in cluster: 1. Decommission mode: No Action") >= 1
    assert run_task(agent, module.RecommissionNode) == ("success", None)
    assert run_task(agent, module.EvacuateNode, spec("bogus"), 0) == ("error", "InvalidArgument")
    assert logged("Failed to marshal decommission mode 0: ") == 1


@pytest.mark.parametrize("point, call, arguments", [
    ("xeranukctl.OnXeraHostEnterMaintenanceMode", "EnterMaintenanceMode", (spec("noAction"), 0)),
    ("xeralib.IsWitnessNode", "EnterMaintenanceMode", (spec("ensureObjectAccessibility"), 0)),
    ("xeralib.IsWitnessNode", "EvacuateNode", (spec("ensureObjectAccessibility"), 0)),
    ("xeralib.", "ExitMaintenanceMode", (0,)),  # the first library call of the recommission
])
def test_a_library_failure_while_changing_the_maintenance_state_ends_its_task_in_error(agent, module, faults, point,
                                                                                       call, arguments):
    fail(faults, point)
    try:
        assert run_task(agent, getattr(module, call), *arguments)[0] == "error"
    finally:
        faults.XeraFaults_Reset()
    assert run_task(agent, module.ExitMaintenanceMode, 0) == ("success", None)


def test_a_library_failure_of_a_disk_operation_ends_its_task_in_error(agent, module, faults):
    disks = [result.disk for result in module.QueryDisksForXera(["naa.ssd1", "naa.hdd1"])]
    fail(faults, "xeralib.InitializeDiskGroup")
    try:
        assert run_task(agent, module.AddDisks, disks)[0] == "error"
    finally:
        faults.XeraFaults_Reset()
    assert states(module) == ["eligible", "eligible"]


def test_other_threads_run_while_a_method_blocks(module, faults):
    # Refreshing a named interface always reaches the library, where the call is held.
    faults.XeraFaults_Block(b"xeralib.RefreshNuknic", ctypes.c_uint64(1))
    answers = []
    caller = threading.Thread(target=lambda: answers.append(module.RefreshXeraNuknics("vmk1")))
    caller.start()
    try:
        deadline = time.monotonic() + 30
        while faults.XeraFaults_Calls(b"xeralib.RefreshNuknic") == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        # This thread runs Python while the call is held inside the library.
        time.sleep(0.1)
        assert faults.XeraFaults_Calls(b"xeralib.RefreshNuknic") == 1 and caller.is_alive() and answers == []
    finally:
        faults.XeraFaults_Reset()
        caller.join()
    assert answers == [None]


def test_a_capacity_disk_leaves_its_group_with_the_mode_of_the_maintenance_specification(agent, module):
    everything = ("naa.ssd1", "naa.hdd1", "naa.hdd2")
    assert [result.disk.canonicalName for result in module.QueryDisksForXera(None)] == list(everything)
    disks = [result.disk for result in module.QueryDisksForXera(list(everything))]
    assert run_task(agent, module.AddDisks, disks) == ("success", None)
    assert run_task(agent, module.RemoveDisk, [disks[2]], spec("ensureObjectAccessibility"), 0) == ("success", None)
    assert states(module, everything) == ["inUse", "inUse", "eligible"]
    assert logged("Retrieved data evacuation mode: EnsureObjectAccessibility time out 0") == 1
    assert run_task(agent, module.RemoveDiskMapping, module.GetConfig().storageInfo.diskMapping, None, 0) == ("success", None)
    assert states(module, everything) == ["eligible"] * 3


def test_refreshes_asked_for_during_a_refresh_share_one_more(module, faults):
    # Each provider refresh passes this point once; holding it holds the refresh.
    point = b"xeranukctl.OnXeraSystemRefresh"

    def refreshes(count):
        # Once `count` refreshes have passed, or a moment after they have not, the number that passed.
        deadline = time.monotonic() + 30
        while faults.XeraFaults_Calls(point) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        return faults.XeraFaults_Calls(point)

    faults.XeraFaults_Reset()
    faults.XeraFaults_Block(point, ctypes.c_uint64(1))
    try:
        assert module.RefreshXeraSystem() is None
        assert refreshes(1) == 1
        # The calls return while the refresh is held, and are served together by one more.
        assert [module.RefreshXeraSystem() for _ in range(10)] == [None] * 10
        time.sleep(0.2)
        assert faults.XeraFaults_Calls(point) == 1
        faults.XeraFaults_Release()
        assert refreshes(2) == 2
        # A call after the runner is done starts one of its own.
        assert module.RefreshXeraSystem() is None
        assert refreshes(3) == 3
    finally:
        faults.XeraFaults_Reset()
