"""The tasks that the management daemon starts at the host agent for the provider module: a user's cancel
reaches the module's cancellation entry, a call that the module refuses ends its task, and the daemon
stops following tasks that ended."""

import json
import re
import time

import pytest

import daemon
import simhost
from daemon import host_tasks
from simhost import SYSTEM, SYSTEM_EX, XSI, element, maintenance_spec, plain

NODE = "52a3c1f0-0000-4000-8000-0000000000c1"
HOST = {
    "nodeUuid": NODE, "hostName": "host-c.example",
    "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
    "disks": [{"name": "naa.ssd1", "ssd": True, "capacityBytes": 400000000000},
              {"name": "naa.hdd1", "capacityBytes": 4000000000000}],
}


def info(agent, task):
    return {simhost.local_name(field.tag): field for field in agent.call("info", "Task", task)}


def wait_for(condition, seconds=15):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.05)


def ended(agent, task):
    """The task's final state and its fault's type, once it has one."""
    found = {}

    def final():
        found.update(info(agent, task))
        return found["state"].text in ("success", "error")
    wait_for(final)
    error = found.get("error")
    return found["state"].text, error.get(XSI) if error is not None else None


def joined(host, service):
    """A host-agent client and a daemon client, both logged in as root, once the host has joined a cluster."""
    agent = host.client()
    agent.login("root", host.passwords["root"])
    client = service.client()
    client.call("Login", "SessionManager", "xera-sessionmgr",
                element("userName", "root") + element("password", host.passwords["root"]))
    task = client.call("UpdateXera_Task", *SYSTEM,
                       '<config xsi:type="XeraHostConfigInfo"><enabled>true</enabled></config>').text
    assert ended(agent, task) == ("success", None)
    return agent, client


@pytest.fixture
def root(tmp_path):
    (tmp_path / "etc/drumel").mkdir(parents=True)
    (tmp_path / "etc/drumel/host.json").write_text(json.dumps(HOST))
    return tmp_path


def test_a_cancel_at_the_agent_reaches_the_module_which_ends_its_maintenance_mode(root):
    # The placement daemon holds every decommission, so entering maintenance mode runs until cancelled.
    with simhost.Host(root, "--decommissions", "hold") as host, \
            daemon.Daemon(host, "--log-level", "verbose") as service:
        agent, client = joined(host, service)

        spec = maintenance_spec("ensureObjectAccessibility")
        task = client.call("XeraEnterMaintenanceMode_Task", *SYSTEM_EX, spec + element("timeout", 0)).text
        time.sleep(1)
        assert info(agent, task)["state"].text == "running"
        agent.call("CancelTask", "Task", task)
        assert ended(agent, task) == ("error", "RequestCanceled")

        # The entry was reached for the cancelled task alone, and the daemon serves on.
        entered = [line for line in service.log.read_text().splitlines()
                   if "[PyXeraAsyncTaskCancelledCB] taskMOId:" in line]
        assert [line.rsplit(" ", 1)[1] for line in entered] == [task]
        status = client.call("QueryHostStatus", *SYSTEM)
        assert [member.text for member in status.findall("{*}memberUuid")] == [NODE]
        agent.close()
        client.close()
    log = service.log.read_text()
    assert service.process.returncode == 0, log[-2000:]
    for sign in ("terminate called", "Aborted", "Fatal", "Segmentation"):
        assert sign not in log


class Provider:
    """Records the cancellations that the daemon reports; the first report of `failing` raises."""

    def __init__(self, failing=None):
        self.cancelled = []
        self.failing = failing

    def XeraAsyncTaskCancelledCB(self, task):
        self.cancelled.append(task)
        if task == self.failing:
            raise RuntimeError("the module refused")


@pytest.fixture
def host(root):
    with simhost.Host(root) as running:
        yield running


@pytest.fixture
def agent(host):
    client = host.client()
    client.login("root", host.passwords["root"])
    yield client
    client.close()


def watching(tasks):
    with tasks.changed:
        return set(tasks.running)


def test_only_cancelled_tasks_are_reported_each_once_and_ended_ones_are_forgotten(host, agent, monkeypatch):
    monkeypatch.setenv("XERA_ROOT", str(host.root))
    first, finished, second, running = "first", "finished", "second", "running"
    provider = Provider()
    tasks = host_tasks.HostTasks(host.port, provider)
    try:
        keys = {name: tasks.create(f"kiv.test.{name}") for name in (first, finished, second, running)}
        provider.failing = keys[first]
        agent.call("SetTaskState", "Task", keys[finished], element("state", "success"))
        agent.call("CancelTask", "Task", keys[first])
        agent.call("CancelTask", "Task", keys[second])
        # A report that raises stops neither the other reports nor the watcher.
        wait_for(lambda: watching(tasks) == {keys[running]})
        time.sleep(3 * host_tasks.WATCH_SECONDS)
        assert sorted(provider.cancelled) == sorted([keys[first], keys[second]])
        assert watching(tasks) == {keys[running]}
    finally:
        started = time.monotonic()
        tasks.close()
    assert time.monotonic() - started < 5 and not tasks.watcher.is_alive()


def test_a_call_that_the_module_refuses_ends_its_task_in_error(host, agent, monkeypatch):
    monkeypatch.setenv("XERA_ROOT", str(host.root))
    tasks = host_tasks.HostTasks(host.port, Provider())
    try:
        created = []

        def refuse(argument, task):
            created.append(task)
            raise TypeError(f"{argument} is not a list")
        with pytest.raises(TypeError):
            host_tasks.start_task(tasks, "kiv.test.refused", refuse, 7)
        state = info(agent, created[0])
        assert state["state"].text == "error" and state["error"].get(XSI) == "SystemError"
        assert state["error"].findtext("{*}reason") == "TypeError: 7 is not a list"
        assert watching(tasks) == set()
    finally:
        tasks.close()


def test_the_extended_systems_methods_reach_the_module_and_the_node_evacuates_and_returns(root):
    obj = "477d4ac3-0791-4223-a175-515a3977ed67"
    # (wire method, arguments, what the answer shows: a fault's type or a text of its elements)
    rows = [
        ("QueryVmMetadata", element("vmIds", "vm-1"), "vm-1 Malformed VMID: 'vm-1'"),
        ("ClearVmMetadata", element("clearTimeoutMsec", 1000), ""),
        ("VmMonitorWatchObjects", element("objUuids", obj), ""),
        ("VmMonitorUnwatchObjects", element("objUuids", obj), ""),
        ("GetTopLevelDirectories", "", ""),
        ("XeraQueryWhatIfEvacuationResult", element("evacEntityUuid", obj), "NotImplemented"),
        ("GetZobObjects", "", ""),
        ("GetZobObjectStats", element("zobObj", obj), "SystemError"),
        ("XeraQuerySyncingXeraObjects", "", "0 0 0"),
        ("XeraGetAssociatedObjects", element("rotkProfileId", "p1"), "p1 -1 -1 1024"),
        ("XeraGetAssociatedRotkProfile", element("xeraObjectUuids", obj), f"{obj} -1"),
        ("QueryXeraAwsCredentials", "", "NotImplemented"),
    ]
    with simhost.Host(root) as host, daemon.Daemon(host) as service:
        agent, client = joined(host, service)

        answers = []
        for method, arguments, _ in rows:
            try:
                returned = client.call_list(method, *SYSTEM_EX, arguments)
                answers.append(" ".join(text.strip() for value in returned for text in value.itertext() if text.strip()))
            except simhost.Fault as fault:
                answers.append(fault.kind)
        assert answers == [expected for _, _, expected in rows]
        roles = client.call_list("GetZobClientRoleStats", *SYSTEM_EX)
        assert "ioCount" in [value.findtext("{*}key") for value in roles]

        spec = maintenance_spec("noAction")
        task = client.call("EvacuateNode_Task", *SYSTEM, spec + element("timeout", 0)).text
        assert ended(agent, task) == ("success", None)
        task = client.call("RecommissionNode_Task", *SYSTEM).text
        assert ended(agent, task) == ("success", None)
        agent.close()
        client.close()


# As a person at the browser: the host's disks, pasted as elements into addDisks's one field, are claimed,
# and the task's link leads to its page at the agent, which shows it end.
def test_the_browser_claims_disks_and_follows_the_task_to_its_end(root):
    with simhost.Host(root) as host, daemon.Daemon(host) as service:
        agent, client = joined(host, service)
        listed = [result.find("{*}disk") for result in client.call_list("QueryDisksForXera", *SYSTEM)]
        disks = "\n".join(plain(disk, "disk", disk.get(XSI) or "HostScsiDisk") for disk in listed)
        browser = service.browser()
        browser.login("root", host.passwords["root"])
        status, _, page = browser.post("/invoke?id=xeraSystem&name=addDisks", {"disk": disks})
        found = re.search(r'href="/xera/mob(/object\?id=[^&"]+&amp;type=Task)"', page)
        assert status == 200 and found, page
        task_page = found.group(1).replace("&amp;", "&")

        def task_ended():
            status, _, page = browser.get(task_page)
            assert status == 200, page
            return "state = success" in page or "state = error" in page
        wait_for(task_ended)
        assert "state = success" in browser.get(task_page)[2]
        states = [result.findtext("{*}state") for result in client.call_list("QueryDisksForXera", *SYSTEM)]
        assert len(listed) == 2 and states == ["inUse"] * 2
        browser.close()
        agent.close()
        client.close()
