"""The management server module in this process: its life cycle, its SOAP service for Python managed
objects, and its access checks, seen by a client made of http.client and hand-written envelopes."""

import datetime
import os
import pathlib
import tempfile
import threading
import time

ROOT = pathlib.Path(tempfile.mkdtemp(prefix="mgmt-server-"))
os.environ["XERA_ROOT"] = str(ROOT)

import pytest  # noqa: E402

import PybrelServer  # noqa: E402
import _XeraMgmtServer as server  # noqa: E402
import daemon  # noqa: E402
import mgmt_api  # noqa: E402
import pybrel  # noqa: E402
import simhost  # noqa: E402
from simhost import element  # noqa: E402

kiv = pybrel.types.kiv
PASSWORD = "secret"
PIPE = ROOT / "var/run/drumel/xera-mob-pipe"

Reply = pybrel.CreateDataType("xera.test.Reply", "XeraTestReply", "xera.version.version10",
                              fields=[("text", "string"), ("count", "int?")])
ECHO_METHODS = [("echo", "Echo", "System.Read", [("text", "string"), ("times", "int?")], "xera.test.Reply",
                 ["ixdal.fault.InvalidArgument"]),
                ("hello", "Hello", "System.Anonymous", [], "string", [])]
Echo = pybrel.CreateManagedType("xera.test.Echo", "XeraTestEcho", "xera.version.version10", methods=ECHO_METHODS)


class Echoer(Echo):
    def Echo(self, text, times):
        if text == "":
            raise pybrel.types.ixdal.fault.InvalidArgument(invalidProperty="text")
        return Reply(text=text * (times or 1), count=times)

    def Hello(self):
        return "hello"


class Sessions(kiv.SessionManager):
    def Login(self, userName, password, locale):
        if password != PASSWORD:
            raise kiv.fault.InvalidLogin()
        PybrelServer.LoginSession(userName)
        return kiv.UserSession(key="k", userName=userName, loginTime=datetime.datetime.now(datetime.timezone.utc))

    def Logout(self):
        PybrelServer.LogoutSession()


class Debug(kiv.xera.XeraDebugSystem):
    entity = []

    def QueryMobStatus(self):
        return server.QueryMobStatus()


OBJECTS = [Echoer("echo"), Sessions("sessions"), Debug("xeraDebugSystem")]


def refuse_everything(target, method, args):
    raise kiv.fault.NoPermission(object=target, privilegeId="nobody")


def test_before_init_every_method_answers_none_and_keeps_nothing():
    assert [server.Exit(), server.StartMobServer(force=True), server.StartMobServer(1, 2, bogus=3),
            server.StopMobServer(), server.QueryMobStatus(), server.LoadManagedObjects(),
            server.GetCallerCookieId(), server.RegisterObject(object()), server.UnregisterObject("echo"),
            server.RegisterValidator(refuse_everything)] == [None] * 10
    with pytest.raises(TypeError):
        server.RegisterValidator(42)
    assert not PIPE.exists()


@pytest.mark.parametrize("agent_port", [0, -1, 65536])
def test_init_refuses_a_host_agent_port_outside_the_range_and_stays_uninitialised(agent_port):
    with pytest.raises(pybrel.MethodFault, match="The host agent's port must lie in 1..65535"):
        server.Init("xeramgmtd-test", httpPort=agent_port)
    assert server.QueryMobStatus() is None


@pytest.fixture(scope="module")
def port():
    pybrel.GetMoManager().RegisterObjects(OBJECTS)
    assert server.Init("xeramgmtd-test", httpPort=1) is None
    assert server.Init("twice", "/no/such/config.xml") is None  # a second Init does nothing
    bound = PybrelServer.StartSoapListener()
    yield bound
    PybrelServer.StopSoapListener()


def logged_in(port):
    client = simhost.Client(port)
    client.call("Login", "SessionManager", "sessions", element("userName", "ops") + element("password", PASSWORD))
    return client


def echo(client, text, times=None, target="echo"):
    arguments = element("text", text) + (element("times", times) if times is not None else "")
    return client.call("Echo", "XeraTestEcho", target, arguments)


def fault_of(call):
    with pytest.raises(simhost.Fault) as raised:
        call()
    return raised.value


def test_python_objects_answer_with_results_and_faults(port):
    client = logged_in(port)
    # A validator registered before Init was dropped: nothing refuses this login's calls.
    assert echo(client, "ab", 3).findtext("{*}text") == "ababab"
    assert fault_of(lambda: echo(client, "")).kind == "InvalidArgument"
    assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "stopped"
    assert fault_of(lambda: simhost.Client(port).call(
        "Login", "SessionManager", "sessions", element("userName", "ops") + element("password", "guess"))
    ).kind == "InvalidLogin"


@pytest.mark.parametrize("target, type_name, members", [
    ("echo", "XeraTestEcho", [(wire, privilege) for _, wire, privilege, *_ in ECHO_METHODS]),
    ("sessions", "SessionManager", mgmt_api.members("kiv", "SessionManager")),
    ("xeraDebugSystem", "XeraDebugSystem", mgmt_api.members("kiv.xera", "XeraDebugSystem")),
])
def test_without_a_login_only_anonymous_methods_run(port, target, type_name, members):
    stranger = simhost.Client(port)
    for wire, privilege in members:
        try:
            stranger.call(wire, type_name, target)
            outcome = None
        except simhost.Fault as fault:
            outcome = fault.kind
        if privilege == "System.Anonymous":
            assert outcome != "NotAuthenticated", wire
        else:
            assert outcome == "NotAuthenticated", wire


def test_the_validator_sees_each_call_and_only_raising_refuses(port):
    seen = []

    def record(target, method, args):
        seen.append((type(target).__name__, target._moId, method, args, server.GetCallerCookieId()))
        return False

    client = logged_in(port)
    try:
        server.RegisterValidator(record)
        assert echo(client, "ab").findtext("{*}text") == "ab"
        assert seen == [("Echo", "echo", "Echo", {"text": "ab"}, "")]

        server.RegisterValidator(refuse_everything)
        refused = fault_of(lambda: echo(client, "ab"))
        assert refused.kind == "NoPermission"
        # Without a login the checker answers before the validator does.
        assert fault_of(lambda: echo(simhost.Client(port), "ab")).kind == "NotAuthenticated"
        assert simhost.Client(port).call("Hello", "XeraTestEcho", "echo").text == "hello"

        def broken(target, method, args):
            raise ValueError("the table is gone")

        server.RegisterValidator(broken)
        assert "the table is gone" in fault_of(lambda: echo(client, "ab")).text
    finally:
        server.RegisterValidator(None)
    assert echo(client, "ab").findtext("{*}text") == "ab"


def test_swapping_the_validator_under_load_is_race_free(port):
    outcomes = {"ok": 0, "NoPermission": 0}
    failures = []
    stop = threading.Event()
    lock = threading.Lock()

    def caller():
        client = logged_in(port)
        while not stop.is_set():
            try:
                assert echo(client, "x").findtext("{*}text") == "x"
                kind = "ok"
            except simhost.Fault as fault:
                kind = fault.kind
            except Exception as error:  # noqa: BLE001 - any other failure fails the test
                failures.append(repr(error))
                return
            with lock:
                if kind not in outcomes:
                    failures.append(kind)
                    return
                outcomes[kind] += 1

    threads = [threading.Thread(target=caller) for _ in range(6)]
    for thread in threads:
        thread.start()
    try:
        for turn in range(300):
            server.RegisterValidator([None, refuse_everything, lambda *call: None][turn % 3])
            time.sleep(0.001)
    finally:
        server.RegisterValidator(None)
        stop.set()
        for thread in threads:
            thread.join(60)
    assert not failures and outcomes["ok"] and outcomes["NoPermission"], (failures, outcomes)


def test_a_failed_browser_start_is_rolled_back_and_can_be_retried(port):
    # A directory where the pipe belongs cannot be replaced by a socket.
    PIPE.mkdir(parents=True)
    with pytest.raises(pybrel.types.ixdal.RuntimeFault):
        server.StartMobServer(force=True)
    assert server.QueryMobStatus() == "stopped"
    PIPE.rmdir()
    server.StartMobServer(force=True)
    try:
        assert server.QueryMobStatus() == "started" and PIPE.is_socket()
        server.StartMobServer(force=True)  # running already: nothing happens
    finally:
        server.StopMobServer()
    assert server.QueryMobStatus() == "stopped" and not PIPE.exists()
    server.StopMobServer()
    server.StartMobServer()  # not enabled and not forced
    assert server.QueryMobStatus() == "stopped"


def test_exit_unregisters_and_leaves_the_browser_running(port):
    client = logged_in(port)
    server.RegisterObject(Echoer("extra"))
    server.RegisterObject(Echoer("extra"))  # registered already: no error
    assert echo(client, "a", target="extra").findtext("{*}text") == "a"
    server.StartMobServer(force=True)
    try:
        server.Exit()
        assert server.QueryMobStatus() is None
        debug = fault_of(lambda: client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem"))
        assert debug.kind == "ManagedObjectNotFound"
        # The Python side's types went with the objects.
        assert "Unknown managed type XeraTestEcho" in str(fault_of(lambda: echo(client, "a", target="extra")))
        page = daemon.Browser(daemon.PipeConnection(str(PIPE)))
        assert page.get("/login")[0] == 200

        server.Init("xeramgmtd-test", httpPort=1)
        assert server.QueryMobStatus() == "started"
        # Init registers the manager's objects again; what was registered by hand stays away.
        client = logged_in(port)
        assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "started"
        assert echo(client, "b").findtext("{*}text") == "b"
        assert fault_of(lambda: echo(client, "a", target="extra")).kind == "ManagedObjectNotFound"
    finally:
        server.StopMobServer()
    server.UnregisterObject("no-such-object")
    server.UnregisterObject("xeraDebugSystem")
    unregistered = fault_of(lambda: client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem"))
    assert unregistered.kind == "ManagedObjectNotFound"
    server.LoadManagedObjects()
    assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "stopped"
