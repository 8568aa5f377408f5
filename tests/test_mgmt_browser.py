"""The browser of the management server in this process, beside a simulated host: what Python code that
serves a browser call sees of its caller, the browser's calls passing the validator, the arguments that
its forms give (checked as a SOAP call's), the page of a task that a method started at the host agent,
and a start or stop while a stop waits for a busy worker."""

import ctypes
import html
import os
import pathlib
import re
import tempfile
import threading
import time

ROOT = pathlib.Path(tempfile.mkdtemp(prefix="mgmt-browser-"))
os.environ["XERA_ROOT"] = str(ROOT)

import pytest  # noqa: E402

import _XeraMgmtServer as server  # noqa: E402
import daemon  # noqa: E402
import fault_points  # noqa: E402
import pybrel  # noqa: E402
import simhost  # noqa: E402

kiv = pybrel.types.kiv
PIPE = ROOT / "var/run/drumel/xera-mob-pipe"
COOKIES = []


class Debug(kiv.xera.XeraDebugSystem):
    entity = []

    def QueryMobStatus(self):
        COOKIES.append(server.GetCallerCookieId())
        return server.QueryMobStatus()


class Storage(kiv.host.XeraSystem):
    """Notes what each call is given; a task method starts a task at the host agent as root."""
    calls = []
    agent = None

    def UpdateXera(self, config):
        Storage.calls.append(("UpdateXera", config))
        return kiv.Task(simhost.new_task(Storage.agent))

    def AddDisks(self, disk):
        Storage.calls.append(("AddDisks", disk))
        return kiv.Task(simhost.new_task(Storage.agent))

    def QueryDisksForXera(self, canonicalName):
        Storage.calls.append(("QueryDisksForXera", canonicalName))
        return []


class Held:
    """What the held browser call does and saw: it may stop the browser first, then waits for `go` and
    tries a start of its own."""

    def __init__(self, stop_first, start_after=True):
        self.stop_first = stop_first
        self.start_after = start_after
        self.entered = threading.Event()
        self.go = threading.Event()
        self.returned = threading.Event()
        self.own_stop = None
        self.own_start = None


HELD = []


class Holding(kiv.xera.XeraDebugSystem):
    entity = []

    def QueryMemoryStats(self):
        held = HELD[-1]
        held.entered.set()
        if held.stop_first:
            # Returns at once: the stop waits for this very call.
            held.own_stop = outcome_of(server.StopMobServer)
        assert held.go.wait(30)
        if held.start_after:
            held.own_start = outcome_of(lambda: server.StartMobServer(force=True))
        held.returned.set()
        return "done"


def outcome_of(call):
    try:
        call()
        return "done"
    except pybrel.types.ixdal.RuntimeFault as refused:
        return str(refused)


@pytest.fixture(scope="module")
def host():
    (ROOT / "host").mkdir()
    with simhost.Host(ROOT / "host") as running:
        # The daemon's account logs in at the agent with its password from the agent's users file, which
        # a host keeps under the root that both share.
        users = ROOT / "etc/drumel/plend/users.json"
        users.parent.mkdir(parents=True)
        users.write_text((ROOT / "host" / "etc/drumel/plend/users.json").read_text())
        users.chmod(0o600)
        Storage.agent = running.client()
        Storage.agent.login("root", running.passwords["root"])
        pybrel.GetMoManager().RegisterObjects([Debug("xeraDebugSystem"), Holding("holdingDebug"),
                                               Storage("browserSystem")])
        server.Init("xeramgmtd-test", httpPort=running.port)
        server.StartMobServer(force=True)
        yield running
        server.StopMobServer()


def last_sequence(host):
    calls = host.calls()
    return calls[-1]["sequence"] if calls else 0


def logged_in(host):
    browser = daemon.Browser(daemon.PipeConnection(str(PIPE)))
    assert browser.login("root", host.passwords["root"])[0] == 303
    return browser


def test_a_browser_call_sees_its_users_cookie_at_the_agent(host):
    assert server.GetCallerCookieId() == ""  # this thread serves no request
    browser = logged_in(host)
    status, _, page = browser.post("/invoke?id=xeraDebugSystem&name=queryMobStatus", {})
    assert status == 200 and "&quot;started&quot;" in page, page
    assert len(COOKIES) == 1 and len(COOKIES[0]) == 32 and COOKIES[0] not in page
    # The browser published itself at the agent, logged in as the daemon.
    endpoints = [call for call in host.calls() if call["method"] == "AddProxyEndpoint"]
    assert len(endpoints) == 1 and endpoints[0]["user"] == "xeramgmtd" and endpoints[0]["refusal"] == ""


def test_the_browsers_calls_pass_the_validator(host):
    seen = []

    def refuse_queries(target, method, args):
        seen.append(method)
        if method == "QueryMobStatus":
            raise kiv.fault.NoPermission(object=target, privilegeId="System.Read")

    browser = logged_in(host)
    server.RegisterValidator(refuse_queries)
    try:
        status, _, page = browser.post("/invoke?id=xeraDebugSystem&name=queryMobStatus", {})
        assert status == 200 and 'class="fault"' in page and "NoPermission" in page, page
        assert browser.get("/object?id=xeraDebugSystem")[0] == 200
    finally:
        server.RegisterValidator(None)
    assert seen == ["QueryMobStatus", "Entity"]


def test_objects_only_the_python_manager_knows_are_found_and_unknown_ones_are_not(host):
    pybrel.GetMoManager().RegisterObjects([Debug("unregisteredDebug")])
    browser = logged_in(host)
    assert browser.get("/object?id=unregisteredDebug")[0] == 200
    status, _, page = browser.get("/object?id=nothing-here")
    assert status == 404 and "nothing-here" in page


XSI = 'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
DISK = "<deviceName>sda</deviceName><deviceType>disk</deviceType><uuid>0100</uuid><lunType>disk</lunType>"


def invoke(browser, method, form):
    """Posts the method's form of the storage object; the page, with what the object was given."""
    Storage.calls.clear()
    status, _, page = browser.post(f"/invoke?id=browserSystem&name={method}", form)
    assert status == 200, page
    return page, list(Storage.calls)


def refusal(page):
    found = re.search(r'<p class="fault">(.*?)</p>', page, re.S)
    return html.unescape(found.group(1)) if found else None


# A form's data object is read as a SOAP call's argument: one that lacks a required field is refused
# before the object is called, at any depth, as a foreign client's forms are taken.
@pytest.mark.parametrize("config, refused", [
    ("<config><networkInfo><port><ipConfig><upstreamIpAddress>224.1.2.3</upstreamIpAddress>"
     "<downstreamIpAddress>224.2.3.4</downstreamIpAddress></ipConfig></port></networkInfo></config>",
     "kiv.xera.host.ConfigInfo.NetworkInfo.PortConfig lacks its required field device"),
    ("<config><networkInfo><port><device>vmk1</device><ipConfig><upstreamIpAddress>224.1.2.3"
     "</upstreamIpAddress></ipConfig></port></networkInfo></config>",
     "kiv.xera.host.IpConfig lacks its required field downstreamIpAddress"),
    ("<config><faultDomainInfo/></config>", "kiv.xera.host.ConfigInfo.FaultDomainInfo lacks its required field name"),
    ("<config><networkInfo><port><device>vmk1</device></port></networkInfo></config>", None),
    (f'<config {XSI} xsi:type="XeraHostConfigInfo"><enabled>true</enabled></config>', None),
    ('<v:config xmlns:v="urn:kiv"><v:faultDomainInfo><v:name></v:name></v:faultDomainInfo></v:config>', None),
], ids=["port-without-device", "deep", "empty-object", "whole", "typed", "prefixed"])
def test_a_forms_data_object_passes_the_check_of_a_soap_call(host, config, refused):
    page, calls = invoke(logged_in(host), "updateXera", {"config": config})
    if refused:
        assert refused in (refusal(page) or ""), page
        assert calls == []
    else:
        assert refusal(page) is None, page
        assert [name for name, _ in calls] == ["UpdateXera"]


def test_an_array_of_data_objects_is_one_or_more_elements_and_one_of_scalars_a_line_each(host):
    browser = logged_in(host)
    _, calls = invoke(browser, "addDisks", {"disk": f"<disk>{DISK}</disk>"})
    assert [[disk.uuid for disk in disks] for _, disks in calls] == [["0100"]]
    two = (f'<disk {XSI} xsi:type="HostScsiDisk">{DISK}</disk>\n'
           f'<disk>{DISK.replace("0100", "0200").replace("sda", "sdb")}</disk>')
    _, calls = invoke(browser, "addDisks", {"disk": two})
    assert [(disk.deviceName, disk.uuid) for disk in calls[0][1]] == [("sda", "0100"), ("sdb", "0200")]

    for disks, refused in [(f"<disk>{DISK}</disk><disk><deviceName>sdb</deviceName></disk>",
                            "kiv.host.ScsiDisk lacks its required field deviceType"),
                           (f"<disk>{DISK}</disk> sdb", "Text is not allowed"),
                           ("sda\nsdb", "Text is not allowed")]:
        page, calls = invoke(browser, "addDisks", {"disk": disks})
        assert refused in (refusal(page) or ""), page
        assert calls == []

    page, calls = invoke(browser, "queryDisksForXera", {"canonicalName": "naa.1\r\n\nnaa.2\n"})
    assert calls == [("QueryDisksForXera", ["naa.1", "naa.2"])], page
    # A field without items is an absent list, as a SOAP call without them gives it.
    for names in ["", "\r\n\n"]:
        _, calls = invoke(browser, "queryDisksForXera", {"canonicalName": names})
        assert calls == [("QueryDisksForXera", None)], names
    for disks in [" \n", f'<disk {XSI} xsi:nil="true"/>']:
        _, calls = invoke(browser, "addDisks", {"disk": disks})
        assert calls == [("AddDisks", None)], disks
    _, calls = invoke(browser, "addDisks", {"disk": f'<disk>{DISK}</disk><disk xsi:nil="true"/>'})
    assert [[disk.uuid for disk in disks] for _, disks in calls] == [["0100"]]
    form = browser.get("/method?id=browserSystem&name=addDisks")[2]
    assert "kiv.host.ScsiDisk[]" in form and "One or more elements" in form, form


# A task lives at the host agent: its link names its type, and its page reads it there in the browser
# user's own session.
def test_a_task_result_links_to_the_tasks_page_read_at_the_agent_as_the_user(host):
    browser = logged_in(host)
    page, _ = invoke(browser, "updateXera", {"config": "<config><enabled>true</enabled></config>"})
    found = re.search(r'<a href="/xera/mob/object\?id=([^&"]+)&amp;type=Task">', page)
    assert found, page
    task = found.group(1)
    before = last_sequence(host)
    status, _, page = browser.get(f"/object?id={task}&type=Task")
    assert status == 200 and f"Task {task}" in page and "running" in page, page
    reads = [call for call in host.calls(before) if call["targetId"] == task]
    assert reads and {call["user"] for call in reads} == {"root"} and not reads[0]["refusal"], reads
    assert f'/xera/mob/method?id={task}&amp;type=Task&amp;name=cancel"' in page, page
    # Its methods are the agent's to check and run, in the user's name too.
    status, _, page = browser.post(f"/invoke?id={task}&type=Task&name=cancel", {})
    assert status == 200 and refusal(page) is None, page
    assert "cancelled = true" in browser.get(f"/object?id={task}&type=Task")[2]
    assert {call["user"] for call in host.calls(before) if call["method"] == "CancelTask"} == {"root"}
    # Without its type, or with a type that names no managed type, there is no such object here.
    assert browser.get(f"/object?id={task}")[0] == 404
    assert browser.get(f"/object?id={task}&type=TaskInfo")[0] == 404


@pytest.fixture
def faults():
    with fault_points.in_this_process() as points:
        yield points


def call_held(browser):
    try:
        browser.post("/invoke?id=holdingDebug&name=queryMemoryStats", {})
    except OSError:
        pass  # the stop cuts the connection under the answer


def in_thread(work):
    thread = threading.Thread(target=work, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("stop_first", [False, True], ids=["stop-elsewhere", "stop-from-the-worker"])
def test_a_start_while_a_stop_waits_for_a_busy_worker_starts_once_that_stop_has_ended(host, stop_first):
    held = Held(stop_first)
    HELD.append(held)
    browser = logged_in(host)
    before = last_sequence(host)

    caller = in_thread(lambda: call_held(browser))
    assert held.entered.wait(30)
    stopper = None if stop_first else in_thread(server.StopMobServer)
    deadline = time.monotonic() + 30
    while not [call for call in host.calls(before) if call["method"] == "RemoveProxyEndpoint"]:
        assert time.monotonic() < deadline
        time.sleep(0.01)

    started = {}

    def start():
        try:
            server.StartMobServer(force=True)
            started["after the held call"] = held.returned.is_set()
        except Exception as failure:  # noqa: BLE001 - the test reads the failure
            started["failure"] = repr(failure)

    starter = in_thread(start)
    # Time for the start to reach its wait: one that is refused, or does not wait, ends meanwhile.
    starter.join(0.2)
    assert starter.is_alive(), started
    # The browser is stopping, not stopped, for as long as its worker holds the stop.
    assert {server.QueryMobStatus() for _ in range(50)} == {"started"}
    held.go.set()
    for thread in [caller, starter] + ([stopper] if stopper else []):
        thread.join(30)
        assert not thread.is_alive()
    # The held call could not wait for the stop that waited for it, and was told so.
    assert held.own_stop == ("done" if stop_first else None) and "stopping" in held.own_start
    assert started == {"after the held call": True}
    assert server.QueryMobStatus() == "started"
    status, _, page = logged_in(host).get("/object?id=xeraDebugSystem")
    assert status == 200 and "XeraDebugSystem xeraDebugSystem" in page
    published = [call["method"] for call in host.calls(before) if call["method"].endswith("ProxyEndpoint")]
    assert published == ["RemoveProxyEndpoint", "AddProxyEndpoint"]


def test_a_stop_from_a_worker_that_the_pool_cannot_take_fails_and_leaves_the_browser_running(host, faults):
    held = Held(stop_first=True, start_after=False)
    HELD.append(held)
    browser = logged_in(host)
    before = last_sequence(host)
    faults.XeraFaults_Fail(b"lindrel.ThreadPool.QueueWorkItem", ctypes.c_uint64(1), ctypes.c_uint32(1),
                           ctypes.c_uint64(1))
    caller = in_thread(lambda: call_held(browser))
    assert held.entered.wait(30)
    held.go.set()
    caller.join(30)
    assert faults.XeraFaults_Fired() == 1 and "queue a work item" in held.own_stop
    assert server.QueryMobStatus() == "started"
    assert logged_in(host).get("/object?id=xeraDebugSystem")[0] == 200
    assert not [call for call in host.calls(before) if call["method"].endswith("ProxyEndpoint")]
