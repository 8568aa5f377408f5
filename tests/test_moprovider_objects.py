"""PyXeraMOProvider's object entry points against a simulated host that has joined a cluster of its own,
with objects written into its directory from outside: accessibility, VM metadata, the object monitor,
policies and profiles, top-level directories and the ZOB objects of this node."""

import json
import os
import queue
import struct
import subprocess
import sys
import time
import uuid

import pytest

import PybrelTesting as testing
import pybrel
import simhost

kiv = pybrel.types.kiv
metadata = kiv.vm.MetadataManager
NODE = "52a3c1f0-0000-4000-8000-0000000000aa"
HOST = {"nodeUuid": NODE, "hostName": "host-1.example", "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
        "disks": [], "features": [16]}
STATUS_PROPERTY = '"vm.objectMonitor.objStatusChanged"'
# The simulated directory's own node, which owns the entries of this host's objects.
SELF = "5e1f0000-0000-4000-8000-00000000a001"


class Directory:
    """Writes objects owned by this host into the simulated host's directory."""

    def __init__(self, host):
        self.socket = host.where["directory"]

    def __call__(self, command, *arguments):
        program = os.path.join(os.environ["XERA_BUILD"], "bin", "sim-objects")
        done = subprocess.run([program, self.socket, SELF, command, *arguments], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr

    def add(self, count):
        objects = [str(uuid.uuid4()) for _ in range(count)]
        self("add", *objects)
        return objects


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    with simhost.served_root(tmp_path_factory.mktemp("host"), HOST) as running:
        yield running


@pytest.fixture(scope="module")
def module(host):
    """The module on a host that has joined: its datastore's container holds the VMs' home objects."""
    import PyXeraMOProvider

    agent = host.client()
    agent.login("root", host.passwords["root"])
    task = {simhost.local_name(field.tag): field.text
            for field in agent.call("CreateTask", "TaskManager", "ha-taskmgr", simhost.element("descriptionId", "x"))}
    assert PyXeraMOProvider.Update(kiv.xera.host.ConfigInfo(enabled=True), task["key"], {}) is None
    for _ in range(600):
        info = {simhost.local_name(field.tag): field.text for field in agent.call("info", "Task", task["key"])}
        if info["state"] in ("success", "error"):
            break
        time.sleep(0.05)
    agent.close()
    assert info["state"] == "success"
    testing.CaptureLogs()
    return PyXeraMOProvider


@pytest.fixture(scope="module")
def directory(host):
    return Directory(host)


@pytest.fixture(scope="module")
def datastore(module):
    [store] = module.GetConfig().datastoreInfo.datastores
    digits = store.uuid.replace("-", "")
    return f"/kdfs/volumes/xera:{digits[:16]}-{digits[16:]}"


def vm(datastore, home):
    return f"[]{datastore}/{home}/vm.tlx"


def update(vmid, text):
    return metadata.VmMetadataInput(operation="update" if text is not None else "remove",
                                    vmMetadata=metadata.VmMetadata(vmId=vmid, metadata=text))


def answers(results):
    """Each result as (VM, metadata, the fault's type name or None)."""
    return [(result.vmMetadata.vmId, result.vmMetadata.metadata,
             type(result.fault).__name__ if result.fault is not None else None) for result in results]


def test_the_joined_host_reports_itself_as_the_only_member(module):
    info = module.GetXeraRuntimeInfo()
    assert [(member.nodeUuid, member.hostname) for member in info.membershipList] == [(NODE, "host-1.example")]
    assert list(module.QueryHostStatus().memberUuid) == [NODE]


def test_objects_and_vms_are_accessible_while_their_status_says_so(module, directory, datastore):
    reachable, cut_off = directory.add(2)
    unknown = str(uuid.uuid4())
    directory("inaccessible", cut_off)
    found = module.QueryObjectsAccessibility([reachable, cut_off, unknown])
    assert [(result.name, result.accessible) for result in found] == [(reachable, True), (cut_off, False),
                                                                       (unknown, False)]
    outside = f"[]/kdfs/volumes/xera:0000000000000001-0000000000000002/{reachable}/vm.tlx"
    found = module.QueryVmsAccessibility([vm(datastore, reachable), vm(datastore, cut_off), outside])
    assert [(result.name, result.accessible) for result in found] == [
        (vm(datastore, reachable), True), (vm(datastore, cut_off), False), (outside, False)]
    assert [result.fault is not None for result in found] == [False, False, True]


def test_metadata_is_updated_queried_and_cleared(module, directory, datastore):
    first, second, cut_off = directory.add(3)
    vms = [vm(datastore, home) for home in (first, second, cut_off)]
    absent = vm(datastore, str(uuid.uuid4()))
    stored = module.UpdateVmMetadata([update(vms[0], "restart=1"), update(vms[1], ""), update(vms[2], "x=2"),
                                      update(vms[0] + ";evil", "y")], 0)
    faults = [fault for _, _, fault in answers(stored)]
    assert faults[:3] == [None, None, None] and faults[3] == "InvalidArgument"
    directory("inaccessible", cut_off)

    assert answers(module.QueryVmMetadata(vms + [absent], None)) == [
        (vms[0], "restart=1", None), (vms[1], "", None), (vms[2], None, "VmMetadataInaccessibleFault"),
        (absent, None, "NotFound")]
    # The whole directory, and narrowed to the datastore, holds the accessible VMs only.
    for url in (None, datastore):
        everything = answers(module.QueryVmMetadata(None, url))
        assert (vms[0], "restart=1", None) in everything and (vms[1], "", None) in everything
        assert all(vmid != vms[2] for vmid, _, _ in everything)
    assert answers(module.QueryVmMetadata([], "/kdfs/volumes/xera:0000000000000001-0000000000000002")) == []
    with pytest.raises(Exception) as refused:
        module.QueryVmMetadata([], "/vmfs/volumes/elsewhere")
    assert type(refused.value).__name__ == "InvalidArgument" and "Bad datastore URL: " in str(refused.value)

    # An update without metadata removes the VM's.
    assert answers(module.UpdateVmMetadata([update(vms[1], None)], 0)) == [(vms[1], None, None)]
    assert answers(module.QueryVmMetadata([vms[1]], None)) == [(vms[1], None, "NotFound")]

    directory("add", str(uuid.uuid4()))  # An object without metadata is no VM to clear.
    cleared = answers(module.ClearVmMetadata(0))
    assert [(vmid, fault) for vmid, _, fault in cleared] == [(vms[0], None)]
    assert answers(module.QueryVmMetadata(None, None)) == []
    assert answers(module.QueryVmMetadata([vms[0]], None)) == [(vms[0], None, "NotFound")]


def pushes(host):
    return [call for call in host.calls()
            if call["method"] == "UpdateXeraProperty" and call["arguments"].get("propertyPath") == STATUS_PROPERTY]


def test_watched_objects_changes_reach_the_agent_and_then_the_callback_in_order(host, module, directory):
    heard = queue.Queue()
    module.SetObjStatusCallback(lambda batch: heard.put(([(element.key, list(element.value)) for element in batch],
                                                         len(pushes(host)))))

    def changes(count):
        # At least `count` changes, in the batches that brought them.
        batches, seen = [], 0
        while seen < count:
            batch, pushed = heard.get(timeout=60)
            assert pushed >= len(batches) + 1 + before
            batches.append(batch)
            seen += len(batch)
        return batches

    objects = directory.add(20)
    before = len(pushes(host))
    module.VmMonitorWatchObjects(objects)
    batches = changes(20)
    assert sorted(key for batch in batches for key, _ in batch) == sorted(objects)
    # The registrations of one call arrive together rather than one batch each.
    assert len(batches) < 20
    assert all(flags[1:] == [True, False, False, False] for batch in batches for _, flags in batch)

    watched, dropped = objects[0], objects[1]
    module.VmMonitorUnwatchObjects(objects[1:])
    before = len(pushes(host))
    directory("inaccessible", watched, dropped)
    directory("remove", watched, dropped)
    seen = [(key, flags) for batch in changes(2) for key, flags in batch]
    while len(seen) < 10 and not seen[-1][1][2]:
        seen += [(key, flags) for batch in changes(1) for key, flags in batch]
    # Only the watched object is reported: first no longer accessible, at last deleted.
    assert {key for key, _ in seen} == {watched}
    assert seen[0][1][1] is False and seen[-1][1][2] is True
    module.VmMonitorUnwatchObjects([watched])
    module.SetObjStatusCallback(None)


# The object library is set up in the service only: its script runs in a process of its own.
POLICY_SERVICE = """
import json, sys, time
import PyXeraMOProvider as provider
target, policy = sys.argv[1:]
def fault(call, *args):
    try:
        return call(*args)
    except Exception as error:
        return type(error).__name__
print(json.dumps(fault(provider.SetXeraObjectPolicy, target, policy)))
for _ in range(600):
    [info] = provider.GetAssociatedRotkProfile([target])
    if info.rotkProfileId:
        break
    time.sleep(0.05)
print(json.dumps([info.xeraObjectUuid, info.rotkProfileId, info.rotkProfileGenerationNum]))
print(json.dumps([list(element.xeraObjects) for element in provider.GetAssociatedObjects(info.rotkProfileId, 3, None, None).data]))
print(json.dumps(fault(provider.SetXeraObjectPolicy, target, "[[")))
print(json.dumps(provider.GetAssociatedRotkProfile([target])[0].rotkProfileId))
"""


def test_a_policy_set_on_an_object_gives_its_profile(module, directory, tmp_path):
    [target] = directory.add(1)
    script = tmp_path / "xeraperfsvc.py"
    script.write_text(POLICY_SERVICE)
    policy = '[["hostFailuresToTolerate", 1], ["rotkProfileId", "gold-7"], ["rotkProfileGenerationNumber", i64:3]]'
    done = subprocess.run([sys.executable, str(script), target, policy], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert [json.loads(line) for line in done.stdout.splitlines()] == [
        None, [target, "gold-7", 3], [[target]], "SystemError", "gold-7"]


def test_top_level_directories_and_this_nodes_zob_objects_come_from_the_directory(host, module, directory, datastore):
    home, other = directory.add(2)
    directory("name", "vm-one", home)
    container = datastore.rsplit("/", 1)[1]
    for named in (None, container):
        assert [(pair.key, pair.value) for pair in module.GetTopLevelDirectories(named)] == [("vm-one", home)]
    assert home in module.GetZobObjects() and other in module.GetZobObjects()
    counters = host.root / "var/run/drumel/xeralib/zob"
    counters.mkdir(parents=True, exist_ok=True)
    (counters / home).write_text("readCount 5\nwriteBytes 4096\n")
    stats = {pair.key: pair.value for pair in module.GetZobObjectStats(home)}
    assert (stats["readCount"], stats["writeBytes"], stats["ioCount"]) == ("5", "4096", "0")
    (counters / "clientRole").write_text("ioCount 9\n")
    assert {pair.key: pair.value for pair in module.GetZobClientRoleStats()}["ioCount"] == "9"


def test_what_if_and_lmq_queries_answer_for_the_objects_they_name(module, directory):
    known, other = directory.add(2)
    answer = module.QueryWhatIfDecommission(known)
    assert [(detail.success, detail.bytesToSync) for detail in
            (answer.noAction, answer.ensureAccess, answer.evacAllData)] == [(True, 0)] * 3
    with pytest.raises(Exception) as refused:
        module.QueryWhatIfDecommission(str(uuid.uuid4()))
    assert type(refused.value).__name__ == "SystemError" and "Not found" in str(refused.value)
    # The buffer's header counts the VMs that it holds and the hosts asked for.
    for vms in ({}, {"vm-1": [known, other]}, {"vm-1": [known], "vm-2": [str(uuid.uuid4())]}):
        stats = module.QueryXeraLmqStats([NODE], vms).stats
        assert struct.unpack_from("<II", stats, 16) == (len(vms), 1)
