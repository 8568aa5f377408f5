"""The whole system under faults, over SOAP against the management daemon beside a simulated host: each
stand-in call that adding disks, a configuration update or maintenance mode makes inside the daemon fails
in turn, and every run ends with its task finished or an error returned, never a false success, a held
lock or a hang; a retry then works or finds the work done. The directory going off and the host agent
going away during calls give errors, never a crash, and a daemon killed during a decommission puts back
the state that the host kept when it starts again."""

import collections
import json
import socket
import struct
import time

import pytest

import fault_points
import simhost
from simhost import SYSTEM, SYSTEM_EX, XSI, element, local_name, maintenance_spec, plain

NODE = "52a3c1f0-0000-4000-8000-0000000000f1"
HOST = {
    "nodeUuid": NODE, "hostName": "faulty-host.example",
    "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
    "disks": [{"name": "naa.cache1", "ssd": True, "capacityBytes": 400000000000},
              {"name": "naa.capacity1", "capacityBytes": 4000000000000},
              {"name": "naa.capacity2", "capacityBytes": 4000000000000}],
}
JOIN = '<config xsi:type="XeraHostConfigInfo"><enabled>true</enabled></config>'
LEAVE = '<config xsi:type="XeraHostConfigInfo"><enabled>false</enabled></config>'
# The directory's control connection: its hello and the two switches.
DIRECTORY_MAGIC = 0x52535354
DIRECTORY_CONTROL_ROLE = 2
DIRECTORY_ACTIVATE, DIRECTORY_DEACTIVATE = 0x101, 0x102
# Long enough for any task of this host; a task still running after it has hung.
TASK_SECONDS = 10


class System:
    """The daemon's SOAP client (logged in as root), the host agent's client and the daemon's fault points."""

    def __init__(self, host, service):
        self.host, self.service = host, service
        self.faults = service.faults
        self.client = service.client()
        self.client.call("Login", "SessionManager", "xera-sessionmgr",
                         element("userName", "root") + element("password", host.passwords["root"]))
        self.agent = host.client()
        self.agent.login("root", host.passwords["root"])

    def close(self):
        self.client.close()
        self.agent.close()

    def run(self, method, this, arguments="", given_up=lambda: False):
        """Starts a task-based method and follows its task: ("success" | "error" | "running", fault type),
        or ("refused", fault type) when the call itself failed. A task still running once `given_up()` says
        so counts as running at once."""
        try:
            task = self.client.call(method, *this, arguments).text
        except simhost.Fault as fault:
            return "refused", fault.kind
        deadline = time.monotonic() + TASK_SECONDS
        while time.monotonic() < deadline:
            stop = given_up()
            info = {local_name(field.tag): field for field in self.agent.call("info", "Task", task)}
            state = info["state"].text
            if state in ("success", "error"):
                error = info.get("error")
                return state, error.get(XSI) if error is not None else None
            if stop:
                break
            time.sleep(0.01)
        return "running", task

    def disks(self):
        """{canonical name: (disk element, state)}"""
        results = self.client.call_list("QueryDisksForXera", *SYSTEM)
        return {result.findtext("{*}disk/{*}canonicalName"): (result.find("{*}disk"), result.findtext("{*}state"))
                for result in results}

    def complaints(self, lines=12):
        """The daemon's last error and warning lines, to show with a failure."""
        logged = self.service.log.read_text(errors="replace").splitlines()
        return "\n".join([line for line in logged if " error " in line or " warning " in line][-lines:])

    def decommissioned(self):
        """The decommission state that the host keeps across restarts: 1 in maintenance mode, else 0."""
        state = json.loads((self.host.root / "etc/drumel/xeralib/host.json").read_text())
        return state["decom"]["decommissioned"]

    def members(self):
        return [member.text for member in self.client.call("QueryHostStatus", *SYSTEM).findall("{*}memberUuid")]


@pytest.fixture
def system(tmp_path):
    (tmp_path / "etc/drumel").mkdir(parents=True)
    (tmp_path / "etc/drumel/host.json").write_text(json.dumps(HOST))
    with simhost.Host(tmp_path) as host, fault_points.Daemon(host) as service:
        running = System(host, service)
        yield running
        running.close()
        assert service.process.poll() is None, service.log.read_text()[-3000:]


def fail_each_call(system, operation, done, undo):
    """Runs `operation` once cleanly to count the stand-in calls that it makes, then again with the nth of
    them failing for every n. After each run it checks that a success did the work, retries without the
    fault (which must succeed or find the work done) and undoes the work with `undo`."""
    faults = system.faults
    faults.reset()
    clean = operation()
    calls = faults.calls("")
    assert clean[0] == "success" and done() and calls > 0, clean
    undo()
    outcomes = set()
    for n in range(1, calls + 1):
        faults.reset()
        faults.fail("", nth=n)
        outcome = operation()
        history = faults.history("")
        point = history[n - 1] if len(history) >= n and faults.fired() else "no call"
        faults.reset()
        where = f"call {n} of {calls} ({point}) failed: {outcome}\n{system.complaints()}\n"
        assert outcome[0] in ("success", "error", "refused"), where
        if outcome[0] == "success":
            assert done(), f"{where}, but the work is not done"
        retry = operation()
        assert retry[0] in ("success", "error"), f"{where}; the retry: {retry}"
        assert done(), f"{where}; the retry {retry} did not do the work"
        outcomes.add(outcome[0])
        try:
            undo()
        except AssertionError as failure:
            raise AssertionError(f"{where}undoing it: {failure}\n{system.complaints()}") from None
    return outcomes


# The host agent's method that writes a task's final state, and how the daemon logs a task whose final
# state it could not write.
FINAL_STATE_WRITE = "plend.SetTaskState"
UNFINISHED = ("A work item failed", "Failed to finish task")


def fail_each_agent_call(system, operation, done, undo):
    """The same for the host agent's calls that `operation(given_up)` makes, the reads of a task's state
    aside (the test reads them too): the nth call of each method fails in turn. A task whose final state
    could not be written stays open, which the daemon logs."""
    agent = fault_points.HostFaults(system.host.port)
    agent.reset()
    assert operation()[0] == "success" and done()
    made = collections.Counter(point for point in agent.history("plend.") if point != "plend.info")
    agent.reset()
    undo()
    outcomes = set()
    for point, count in sorted(made.items()):
        for n in range(1, count + 1):
            offset = len(system.service.log.read_text(errors="replace"))

            def unfinished():
                logged = system.service.log.read_text(errors="replace")[offset:]
                return any(text in logged for text in UNFINISHED)

            agent.fail(point, n)
            # Only the write of the final state leaves the task open; a failed progress update is logged
            # as well, before the task ends.
            outcome = operation(unfinished) if point == FINAL_STATE_WRITE else operation()
            agent.reset()
            where = f"call {n} of {point} failed: {outcome}\n{system.complaints()}\n"
            if outcome[0] == "running":
                assert point == FINAL_STATE_WRITE and unfinished(), where
            elif outcome[0] == "success":
                assert done(), f"{where}, but the work is not done"
            else:
                assert outcome[0] in ("error", "refused"), where
            retry = operation()
            assert retry[0] in ("success", "error") and done(), f"{where}; the retry: {retry}"
            outcomes.add(outcome[0])
            undo()
    return outcomes


def test_adding_disks_ends_in_a_finished_task_or_an_error_whichever_call_fails(system):
    assert system.run("UpdateXera_Task", SYSTEM, JOIN)[0] == "success"
    listed = system.disks()
    claim = "".join(plain(disk, kind=disk.get(XSI) or "HostScsiDisk") for disk, _ in listed.values())
    cache, capacity = "naa.cache1", ["naa.capacity1", "naa.capacity2"]
    group = ("<mapping>" + plain(listed[cache][0], "ssd") +
             "".join(plain(listed[name][0], "nonSsd") for name in capacity) + "</mapping>")

    def add():
        return system.run("AddDisks_Task", SYSTEM, claim)

    def done():
        return [state for _, state in system.disks().values()] == ["inUse"] * 3

    def undo():
        if any(state == "inUse" for _, state in system.disks().values()):
            outcome = system.run("RemoveDiskMapping_Task", SYSTEM, group + maintenance_spec("noAction") + element("timeout", 0))
            assert outcome == ("success", None), outcome
        assert [state for _, state in system.disks().values()] == ["eligible"] * 3

    outcomes = fail_each_call(system, add, done, undo)
    assert "error" in outcomes, outcomes
    outcomes = fail_each_agent_call(system, lambda *given_up: system.run("AddDisks_Task", SYSTEM, claim, *given_up),
                                    done, undo)
    assert {"refused", "error", "running"} <= outcomes, outcomes


def test_a_configuration_update_ends_in_a_finished_task_or_an_error_whichever_call_fails(system):
    for config, wanted, back in [(JOIN, [NODE], LEAVE), (LEAVE, [], JOIN)]:
        if system.members() == wanted:
            assert system.run("UpdateXera_Task", SYSTEM, back)[0] == "success"

        def update():
            return system.run("UpdateXera_Task", SYSTEM, config)

        def done():
            return system.members() == wanted

        def undo():
            assert system.run("UpdateXera_Task", SYSTEM, back) == ("success", None)
            assert system.members() != wanted

        outcomes = fail_each_call(system, update, done, undo)
        assert "error" in outcomes, (config, outcomes)
        outcomes = fail_each_agent_call(
            system, lambda *given_up: system.run("UpdateXera_Task", SYSTEM, config, *given_up), done, undo)
        assert "running" in outcomes, (config, outcomes)
        update()


def test_maintenance_mode_ends_in_a_finished_task_or_an_error_whichever_call_fails(system):
    assert system.run("UpdateXera_Task", SYSTEM, JOIN)[0] == "success"
    enter = ("XeraEnterMaintenanceMode_Task", SYSTEM_EX, maintenance_spec("ensureObjectAccessibility") + element("timeout", 0))
    leave = ("XeraExitMaintenanceMode_Task", SYSTEM_EX, element("timeout", 0))
    for operation, wanted, back in [(enter, 1, leave), (leave, 0, enter)]:
        if system.decommissioned() != 1 - wanted:
            assert system.run(*back) == ("success", None)

        def undo():
            assert system.run(*back) == ("success", None)
            assert system.decommissioned() == 1 - wanted

        def done():
            return system.decommissioned() == wanted

        outcomes = fail_each_call(system, lambda: system.run(*operation), done, undo)
        assert "error" in outcomes, (operation[0], outcomes)
        outcomes = fail_each_agent_call(system, lambda *given_up: system.run(*operation, *given_up), done, undo)
        assert "running" in outcomes, (operation[0], outcomes)


def switch_directory(host, active):
    """Switches the simulated directory on or off through its control connection."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as control:
        control.settimeout(10)
        control.connect(host.where["directory"])
        control.send(struct.pack("<III", DIRECTORY_MAGIC, 1, DIRECTORY_CONTROL_ROLE))
        assert struct.unpack("<II", control.recv(64)) == (DIRECTORY_MAGIC, 0)
        control.send(struct.pack("<II", DIRECTORY_ACTIVATE if active else DIRECTORY_DEACTIVATE, 0))
        status, _ = struct.unpack("<II", control.recv(64)[:8])
        assert status == 0, status


def start(system, method, this, arguments):
    return system.client.call(method, *this, arguments).text


def follow(system, task):
    deadline = time.monotonic() + TASK_SECONDS
    while time.monotonic() < deadline:
        info = {local_name(field.tag): field for field in system.agent.call("info", "Task", task)}
        if info["state"].text in ("success", "error"):
            return info["state"].text
        time.sleep(0.01)
    return "running"


def held(faults, point):
    """Waits until a call of the point is held."""
    deadline = time.monotonic() + TASK_SECONDS
    while faults.calls(point) == 0:
        assert time.monotonic() < deadline, f"no call of {point}"
        time.sleep(0.01)


def test_the_directory_going_off_during_calls_gives_errors_and_its_return_lets_them_work_again(system):
    assert system.run("UpdateXera_Task", SYSTEM, JOIN)[0] == "success"
    enter = maintenance_spec("ensureObjectAccessibility") + element("timeout", 0)
    faults = system.faults
    faults.reset()
    # Held inside the decommission, after its request went to the directory.
    faults.block("tessrdev.Control.SUBSCRIBE")
    task = start(system, "XeraEnterMaintenanceMode_Task", SYSTEM_EX, enter)
    held(faults, "tessrdev.Control.SUBSCRIBE")
    switch_directory(system.host, False)
    faults.reset()
    assert follow(system, task) in ("success", "error")
    # With the directory off: queries answer, and changes end, in error where they need it.
    assert system.members() == [NODE]
    for method, this, arguments in [("XeraEnterMaintenanceMode_Task", SYSTEM_EX, enter),
                                    ("XeraExitMaintenanceMode_Task", SYSTEM_EX, element("timeout", 0))]:
        assert system.run(method, this, arguments)[0] in ("success", "error"), method
    switch_directory(system.host, True)
    outcome = system.run("XeraExitMaintenanceMode_Task", SYSTEM_EX, element("timeout", 0))
    assert outcome == ("success", None), (outcome, system.complaints(30))
    outcome = system.run("XeraEnterMaintenanceMode_Task", SYSTEM_EX, enter)
    assert outcome == ("success", None), (outcome, system.complaints(30))
    assert system.decommissioned() == 1


def test_the_host_agent_going_away_during_calls_gives_errors_and_the_daemon_keeps_serving(system):
    assert system.run("UpdateXera_Task", SYSTEM, JOIN)[0] == "success"
    claim = "".join(plain(disk, kind=disk.get(XSI) or "HostScsiDisk") for disk, _ in system.disks().values())
    faults = system.faults
    faults.reset()
    faults.block("xeralib.InitializeDiskGroup")
    start(system, "AddDisks_Task", SYSTEM, claim)
    held(faults, "xeralib.InitializeDiskGroup")
    system.host.process.kill()
    system.host.process.wait()
    faults.reset()
    # The task's end cannot be written: the daemon logs it and goes on.
    deadline = time.monotonic() + TASK_SECONDS
    while "A work item failed" not in system.service.log.read_text(errors="replace"):
        assert time.monotonic() < deadline, system.complaints()
        time.sleep(0.05)
    # Whether the claim got through without its task or not, it did so whole.
    states = [state for _, state in system.disks().values()]
    assert states in (["inUse"] * 3, ["eligible"] * 3), states
    for method, this, arguments in [("AddDisks_Task", SYSTEM, claim), ("UpdateXera_Task", SYSTEM, LEAVE),
                                    ("XeraEnterMaintenanceMode_Task", SYSTEM_EX,
                                     maintenance_spec("noAction") + element("timeout", 0))]:
        with pytest.raises(simhost.Fault):
            system.client.call(method, *this, arguments)
    assert system.members() == [NODE]
    assert system.service.process.poll() is None


def logged_since(service, offset, text):
    """Waits until the daemon's log has the text after `offset` bytes."""
    deadline = time.monotonic() + TASK_SECONDS
    while text not in service.log.read_text(errors="replace")[offset:]:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_a_daemon_killed_during_a_decommission_finds_the_persisted_state_restored_when_it_starts_again(tmp_path):
    (tmp_path / "etc/drumel").mkdir(parents=True)
    (tmp_path / "etc/drumel/host.json").write_text(json.dumps(HOST))
    enter = ("XeraEnterMaintenanceMode_Task", SYSTEM_EX, maintenance_spec("ensureObjectAccessibility") + element("timeout", 0))
    leave = ("XeraExitMaintenanceMode_Task", SYSTEM_EX, element("timeout", 0))
    with simhost.Host(tmp_path) as host:
        service = fault_points.Daemon(host)
        try:
            system = System(host, service)
            assert system.run("UpdateXera_Task", SYSTEM, JOIN)[0] == "success"
            # Killed once the placement daemon has finished, before the outcome is kept; then killed while
            # the recommission writes the entry. Each time the state that the host kept is put back.
            for operation, point, restored, before in [
                    (enter, "xeralib.SetPersistedDecomState", "Not Decommissioned, mode: None", 0),
                    (leave, "tessrdev.Control.ENTRY_UPDATE", "Decommissioned, mode: Ensure Accessibility", 1)]:
                service.faults.reset()
                service.faults.block(point)
                start(system, *operation)
                held(service.faults, point)
                service.kill()
                system.close()
                assert system.decommissioned() == before
                offset = len(service.log.read_text(errors="replace"))
                service = fault_points.Daemon(host)
                assert logged_since(service, offset, f"Restored host decommission state: {restored}"), \
                    service.log.read_text(errors="replace")[offset:][-3000:]
                system = System(host, service)
                assert system.run(*operation) == ("success", None)
                assert system.decommissioned() == 1 - before
            system.close()
        finally:
            service.stop()
