"""`make demo`: a simulated host and its management daemon under a temporary root, driven end to end by
one SOAP client of the daemon, a line of output a step. Each step checks its result; a wrong one ends the
demo with exit status 1. The tasks that the daemon starts run at the host agent, where the client follows
them. Everything started and written is gone when it ends."""

import json
import pathlib
import sys
import tempfile
import time
import uuid

import daemon
import simhost
from simhost import PERF, SYSTEM, SYSTEM_EX, XSI, element, local_name, maintenance_spec, plain

# The demo's host, which `make serve` also starts by default: one flash disk for the cache, two for capacity.
HOST = json.loads(pathlib.Path(__file__).with_name("hosts").joinpath("demo.json").read_text())
NODE = HOST["nodeUuid"]


class Wrong(Exception):
    pass


def step(text, ok, detail=""):
    print(f"{'ok ' if ok else 'BAD'} {text}{': ' + detail if detail else ''}", flush=True)
    if not ok:
        raise Wrong(text)


def follow(host, agent, task, show=False):
    """Waits for the task at the host agent; its final state, its fault's type and each change of its
    progress in the order that the agent took them, from the agent's call record, so that a change is
    never missed between two reads. With `show`, a line a change as it comes."""
    progress = []
    since = 0
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        # The task first, then its calls: a task found finished had all its progress recorded before.
        info = {local_name(field.tag): field for field in agent.call("info", "Task", task)}
        for call in host.calls(since):
            since = call["sequence"]
            if call["targetId"] == task and call["method"] == "UpdateTaskProgress" and not call["refusal"]:
                percent = int(call["arguments"]["percentDone"])
                if not progress or progress[-1] != percent:
                    progress.append(percent)
                    if show:
                        print(f"    {task} progress {percent}%", flush=True)
        state = info["state"].text
        if state in ("success", "error"):
            error = info.get("error")
            return state, (error.get(XSI) if error is not None else None), progress
        time.sleep(0.02)
    return "running", None, progress


def rising(figures):
    """Whether each figure is above the one before: a task's progress never falls back."""
    return all(earlier < later for earlier, later in zip(figures, figures[1:]))


def disks(client):
    results = client.call_list("QueryDisksForXera", *SYSTEM)
    return [(result.find("{*}disk"), result.findtext("{*}state")) for result in results]


def run(root):
    (root / "etc/drumel").mkdir(parents=True)
    (root / "etc/drumel/host.json").write_text(json.dumps(HOST))
    with simhost.Host(root) as host, daemon.Daemon(host) as service:
        client = service.client()
        agent = host.client()
        agent.login("root", host.passwords["root"])
        password = host.passwords["root"]
        try:
            client.call("QueryHostStatus", *SYSTEM)
            refused = None
        except simhost.Fault as fault:
            refused = fault.kind
        step("a call without a login is refused", refused == "NotAuthenticated", refused or "answered")

        session = client.call("Login", "SessionManager", "xera-sessionmgr",
                              element("userName", "root") + element("password", password))
        step("root logs in", session.findtext("{*}userName") == "root")

        join = '<config xsi:type="XeraHostConfigInfo"><enabled>true</enabled></config>'
        task = client.call("UpdateXera_Task", *SYSTEM, join).text
        state, _, _ = follow(host, agent, task)
        members = [member.text for member in client.call("QueryHostStatus", *SYSTEM).findall("{*}memberUuid")]
        step("the host joins a storage cluster", state == "success" and members == [NODE],
             f"task {task} {state}, members {members}")

        listed = disks(client)
        step("its disks are listed", [state for _, state in listed] == ["eligible"] * 3,
             ", ".join(f"{disk.findtext('{*}canonicalName')} {state}" for disk, state in listed))

        claim = "".join(plain(disk).replace("<disk>", '<disk xsi:type="HostScsiDisk">', 1)
                        if disk.get(XSI) is None else plain(disk) for disk, _ in listed)
        task = client.call("AddDisks_Task", *SYSTEM, claim).text
        state, _, progress = follow(host, agent, task, show=True)
        # A step for each disk written, which stays below 100 until the provider has the result.
        step("they are claimed with the task's progress shown",
             state == "success" and rising(progress) and progress[-1:] == [99] and set(progress) <= {33, 66, 99},
             f"task {task} {state}, progress {' '.join(map(str, progress)) or '-'}")

        used = [state for _, state in disks(client)]
        step("they are in use", used == ["inUse"] * 3, ", ".join(used))

        object_uuid = str(uuid.uuid4())
        answer = client.call_list("QueryObjectsAccessibility", *SYSTEM_EX, element("objectUUIDs", object_uuid))
        accessible = [(result.findtext("{*}name"), result.findtext("{*}accessible")) for result in answer]
        step("an unknown object is not accessible", accessible == [(object_uuid, "false")], str(accessible))

        spec = maintenance_spec("ensureObjectAccessibility")
        task = client.call("XeraEnterMaintenanceMode_Task", *SYSTEM_EX, spec + element("timeout", 0)).text
        state, _, _ = follow(host, agent, task)
        step("the host enters maintenance mode", state == "success", f"task {task} {state}")
        task = client.call("XeraExitMaintenanceMode_Task", *SYSTEM_EX, element("timeout", 0)).text
        state, _, _ = follow(host, agent, task)
        step("and leaves it", state == "success", f"task {task} {state}")

        health = client.call_list("XeraPerfQueryClusterHealth", *PERF, '<cluster type="ClusterComputeResource">domain-c1</cluster>')
        unhealthy = [(item.findtext("{*}key"), item.findtext("{*}value")) for item in health]
        step("component health reads no unhealthy component", unhealthy == [], str(unhealthy) if unhealthy else "none")

        started = client.call("XeraPerfStartStatsCollector", *PERF).text
        series = {}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            query = f"<querySpecs><entityRefId>disks:{NODE}</entityRefId><group>disks</group></querySpecs>"
            records = client.call_list("XeraPerfQueryPerf", *PERF, query)
            series = {value.findtext("{*}metricId/{*}label"): (value.findtext("{*}values") or "").split(",")
                      for record in records for value in record.findall("{*}value")}
            if series.get("inUse", [""])[-1]:
                break
            time.sleep(0.1)
        step("a metrics query reads the disks in use", started == "true" and series.get("inUse", [""])[-1] == "3",
             ", ".join(f"{label} {values[-1]}" for label, values in series.items()) or "no samples")
        stopped = client.call("XeraPerfStopStatsCollector", *PERF).text
        step("the statistics collector stops", stopped == "true", stopped or "no answer")

        client.call("Logout", "SessionManager", "xera-sessionmgr")
        client.close()
        agent.close()


def main():
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="xera-demo-") as root:
        try:
            run(pathlib.Path(root))
        except (Wrong, simhost.Fault, RuntimeError, OSError) as failure:
            print(f"demo failed: {failure}", flush=True)
            return 1
    print(f"demo done in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
