"""The management daemon beside a simulated host: its browser over the pipe and over a port, its SOAP
logins checked at the host agent, its privilege checks, and its exit while clients keep calling."""

import threading
import time
import types

import pytest

import daemon
import simhost
from simhost import element


@pytest.fixture
def host(tmp_path):
    with simhost.Host(tmp_path) as running:
        yield running


def calls_of(host, method, since=0):
    return [call for call in host.calls(since) if call["method"] == method]


def last_sequence(host):
    calls = host.calls()
    return calls[-1]["sequence"] if calls else 0


@pytest.mark.parametrize("arguments", [(), ("--mob-port", 0)], ids=["pipe", "port"])
def test_the_browser_logs_root_in_at_the_agent_and_out_once(host, arguments, unused_port):
    with daemon.Daemon(host, *(arguments and ("--mob-port", unused_port))) as service:
        stranger = service.browser()
        assert stranger.get("/object?id=xeraDebugSystem")[1] == daemon.MOB + "/login"

        # Only root may log in, and the agent never hears of anyone else.
        before = last_sequence(host)
        assert stranger.login("xeramgmtd", host.passwords["xeramgmtd"])[0] == 403
        assert stranger.login("root", "guess")[0] == 403
        assert [call["arguments"]["userName"] for call in calls_of(host, "Login", before)] == ['"root"']

        browser = service.browser()
        assert browser.login("root", host.passwords["root"]) == (303, daemon.MOB + "/")
        status, _, page = browser.get("/object?id=xeraDebugSystem")
        assert status == 200 and "XeraDebugSystem xeraDebugSystem" in page
        assert 'href="/xera/mob/object?id=xera-sessionmgr"' in page
        assert host.passwords["root"] not in page

        # Calls go by POST with the session's token only.
        assert browser.request("POST", "/invoke?id=xeraDebugSystem&name=queryMobStatus", {})[0] == 403
        status, _, page = browser.post("/invoke?id=xeraDebugSystem&name=queryMobStatus", {})
        assert status == 200 and "<pre>&quot;started&quot;</pre>" in page, page
        assert browser.get("/invoke?id=xeraDebugSystem&name=queryMobStatus")[0] == 404

        login = calls_of(host, "Login", before)[-1]
        before = last_sequence(host)
        assert browser.logout()[1] == daemon.MOB + "/login"
        terminated = calls_of(host, "TerminateSessions", before)
        assert len(terminated) == 1 and terminated[0]["refusal"] == ""
        assert terminated[0]["context"] == {"realUser": "root"} and terminated[0]["user"] == "xeramgmtd"
        assert browser.get("/object?id=xeraDebugSystem")[1] == daemon.MOB + "/login"
        assert login["refusal"] == ""
    # Stopping the browser ends no session a second time.
    assert calls_of(host, "TerminateSessions", before) == terminated


@pytest.fixture
def unused_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_soap_logins_are_checked_at_the_agent_and_calls_need_their_privilege(host):
    with daemon.Daemon(host) as service:
        client = service.client()
        with pytest.raises(simhost.Fault) as refused:
            client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem")
        assert refused.value.kind == "NotAuthenticated"
        with pytest.raises(simhost.Fault) as refused:
            client.call("Login", "SessionManager", "xera-sessionmgr",
                        element("userName", "root") + element("password", "guess"))
        assert refused.value.kind == "InvalidLogin"
        client.call("Login", "SessionManager", "xera-sessionmgr",
                    element("userName", "root") + element("password", host.passwords["root"]))
        assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "started"
        client.call("XeraStopMobService", "XeraDebugSystem", "xeraDebugSystem")
        assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "stopped"
        with pytest.raises(simhost.Fault) as refused:
            client.call("TerminateSessions", "SessionManager", "xera-sessionmgr", element("sessionId", "k"))
        assert refused.value.kind == "NoPermission"


def test_a_host_agent_port_outside_the_range_ends_the_daemon_before_it_is_ready(tmp_path):
    with pytest.raises(RuntimeError, match="xeraperfsvc ended before it was ready") as failure:
        daemon.Daemon(types.SimpleNamespace(port=0, root=tmp_path))
    assert "The host agent's port must lie in 1..65535" in str(failure.value)


def test_the_daemon_exits_cleanly_under_load_run_after_run(host):
    for run in range(4):
        service = daemon.Daemon(host)
        stop = threading.Event()
        served = []

        def soap_caller():
            client = service.client()
            try:
                client.call("Login", "SessionManager", "xera-sessionmgr",
                            element("userName", "root") + element("password", host.passwords["root"]))
                while not stop.is_set():
                    client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem")
                    served.append(1)
            except (OSError, simhost.Fault, Exception):  # noqa: BLE001 - the daemon goes away under it
                return

        def browser_caller():
            browser = service.browser()
            try:
                browser.login("root", host.passwords["root"])
                while not stop.is_set():
                    browser.get("/object?id=xeraDebugSystem")
                    served.append(1)
            except Exception:  # noqa: BLE001 - the daemon goes away under it
                return

        threads = [threading.Thread(target=caller) for caller in [soap_caller] * 4 + [browser_caller] * 2]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 10
        while len(served) < 20 and time.monotonic() < deadline:
            time.sleep(0.01)
        status = service.stop()
        stop.set()
        for thread in threads:
            thread.join(30)
        log = service.log.read_text()
        assert status == 0 and served, (run, status, log[-2000:])
        for sign in ("terminate called", "Aborted", "Fatal", "Segmentation"):
            assert sign not in log, (run, log[-2000:])


def test_the_browser_stops_from_its_own_worker_and_starts_again(host):
    with daemon.Daemon(host) as service:
        client = service.client()
        client.call("Login", "SessionManager", "xera-sessionmgr",
                    element("userName", "root") + element("password", host.passwords["root"]))
        for _ in range(3):
            browser = service.browser()
            browser.login("root", host.passwords["root"])
            before = last_sequence(host)
            try:
                browser.post("/invoke?id=xeraDebugSystem&name=stopMOB", {})
            except (ConnectionError, OSError):
                pass  # the browser may close its connections before the page goes out
            deadline = time.monotonic() + 10
            while client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text != "stopped":
                assert time.monotonic() < deadline
                time.sleep(0.01)
            # The stop logged the browser's user out at the agent, once.
            deadline = time.monotonic() + 10
            while len(calls_of(host, "TerminateSessions", before)) < 1:
                assert time.monotonic() < deadline
                time.sleep(0.01)
            client.call("XeraStartMobService", "XeraDebugSystem", "xeraDebugSystem")
            again = service.browser()
            assert again.login("root", host.passwords["root"])[0] == 303
            assert len(calls_of(host, "TerminateSessions", before)) == 1
            again.logout()
