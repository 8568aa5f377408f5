"""The simulated host agent over SOAP, spoken to with hand-written envelopes as its peers would."""

import http.client
import json
import os
import stat
import subprocess

import pytest

import simhost
from simhost import element

CONTEXT = {"realUser": "xeramgmtd"}


@pytest.fixture
def host(tmp_path):
    with simhost.Host(tmp_path) as running:
        yield running


def logged_in(host, user="root"):
    client = host.client()
    session = client.login(user, host.passwords[user])
    return client, session


def fields(returnval):
    return {simhost.local_name(field.tag): field for field in returnval}


def task_info(client, task):
    return fields(client.call("info", "Task", task, context=CONTEXT))


def fault_of(call):
    with pytest.raises(simhost.Fault) as raised:
        call()
    return raised.value


def test_a_client_logs_in_runs_a_task_and_terminates(host):
    stranger = host.client()
    content = fields(stranger.call("RetrieveContent", "ServiceInstance", "ServiceInstance"))
    assert content["sessionManager"].text == "ha-sessionmgr"
    assert content["sessionManager"].get("type") == "SessionManager"
    assert content["taskManager"].text == "ha-taskmgr"
    assert content["proxyService"].text == "ha-proxysvc"
    assert fault_of(lambda: stranger.login("root", "guess")).kind == "InvalidLogin"
    assert fault_of(lambda: stranger.call("CreateTask", "TaskManager", "ha-taskmgr",
                                          element("descriptionId", "x"))).kind == "NotAuthenticated"

    client, session = logged_in(host)
    assert session["userName"] == "root" and len(session["key"]) == 32
    created = fields(client.call("CreateTask", "TaskManager", "ha-taskmgr",
                                 element("descriptionId", "host.XeraSystem.evacuateNode"), CONTEXT))
    task = created["key"].text
    assert created["state"].text == "running"

    client.call("UpdateTaskProgress", "Task", task, element("percentDone", 40), CONTEXT)
    client.call("UpdateTaskDescription", "Task", task,
                "<description><key>xera.task.evacuating</key></description>", CONTEXT)
    info = task_info(client, task)
    assert info["progress"].text == "40"
    assert info["description"].findtext("{*}key") == "xera.task.evacuating"
    assert fault_of(lambda: client.call("UpdateTaskProgress", "Task", task, element("percentDone", 101),
                                        CONTEXT)).kind == "InvalidArgument"

    client.call("SetTaskState", "Task", task,
                element("state", "error") + '<result xsi:type="xsd:string"></result>'
                + '<fault xsi:type="InvalidState"></fault>', CONTEXT)
    info = task_info(client, task)
    assert info["state"].text == "error"
    assert info["error"].get("{http://www.w3.org/2001/XMLSchema-instance}type") == "InvalidState"
    second = fields(client.call("CreateTask", "TaskManager", "ha-taskmgr", element("descriptionId", "x")))
    recent = client.call_list("recentTask", "TaskManager", "ha-taskmgr")
    assert [(reference.get("type"), reference.text) for reference in recent] == [
        ("Task", task), ("Task", second["key"].text)]

    # The daemon's own login ends the user's session by its key; the user's cookie is then worth nothing.
    daemon, _ = logged_in(host, "xeramgmtd")
    daemon.call("TerminateSessions", "SessionManager", "ha-sessionmgr", element("sessionId", session["key"]))
    assert fault_of(lambda: task_info(client, task)).kind == "NotAuthenticated"
    assert fault_of(lambda: daemon.call("TerminateSessions", "SessionManager", "ha-sessionmgr",
                                        element("sessionId", session["key"]))).kind == "NotFound"


def test_the_record_holds_the_calls_in_order_with_their_context(host):
    client, _ = logged_in(host)
    created = fields(client.call("CreateTask", "TaskManager", "ha-taskmgr",
                                 element("descriptionId", "HostSystem.enterMaintenanceMode"), CONTEXT))
    task = created["key"].text
    client.call("UpdateTaskProgress", "Task", task, element("percentDone", 7), CONTEXT)
    client.call("UpdateXeraProperty", "PlendPlendsvcManager", "ha-internalsvc-plendsvcmgr",
                element("propertyPath", "xera.enabled") + '<property xsi:type="xsd:boolean">true</property>',
                CONTEXT)

    calls = host.calls()
    assert [(call["method"], call["targetId"]) for call in calls] == [
        ("Login", "ha-sessionmgr"),
        ("CreateTask", "ha-taskmgr"),
        ("UpdateTaskProgress", task),
        ("UpdateXeraProperty", "ha-internalsvc-plendsvcmgr"),
    ]
    assert [call["sequence"] for call in calls] == [1, 2, 3, 4]
    login, _, progress, pushed = calls
    assert login["arguments"]["password"] == "(secret)"
    assert host.passwords["root"] not in json.dumps(calls)
    assert login["user"] == "" and login["context"] == {}
    assert progress == {"sequence": 3, "targetType": "Task", "targetId": task, "method": "UpdateTaskProgress",
                        "arguments": {"percentDone": "7"}, "context": CONTEXT, "user": "root", "refusal": ""}
    assert pushed["arguments"]["propertyPath"] == '"xera.enabled"'
    assert [call["sequence"] for call in host.calls(since=3)] == [4]


@pytest.mark.parametrize("method, target, status", [
    ("GET", "/sim/calls?since=x", 400), ("GET", "/sim/calls?after=1", 400), ("POST", "/sim/calls", 405)])
def test_the_record_refuses_what_it_does_not_answer(host, method, target, status):
    connection = http.client.HTTPConnection("127.0.0.1", host.port, timeout=30)
    connection.request(method, target)
    assert connection.getresponse().status == status
    connection.close()


def test_a_task_that_is_gone_is_no_managed_object(tmp_path):
    with simhost.Host(tmp_path, "--task-retention", 0) as host:
        client, _ = logged_in(host)
        task = fields(client.call("CreateTask", "TaskManager", "ha-taskmgr", element("descriptionId", "x")))["key"].text
        client.call("SetTaskState", "Task", task, element("state", "success"))
        gone = fault_of(lambda: task_info(client, task))
        assert gone.kind == "ManagedObjectNotFound"
        assert fault_of(lambda: task_info(client, "haTask-404")).kind == "ManagedObjectNotFound"


def test_the_advanced_options_are_the_descriptions_with_their_types(tmp_path):
    mode = "XERA.DefaultHostDecommissionMode"
    simhost.describe(tmp_path, {"advancedOptions": {mode: "noAction", "Net.TcpipHeapMax": 1536,
                                                    "Misc.Verbose": True, "Misc.Unset": None}})
    with simhost.Host(tmp_path) as host:
        client, _ = logged_in(host)

        def options(name=None):
            arguments = element("name", name) if name is not None else ""
            found = client.call_list("QueryOptions", "OptionManager", "ha-adv-options", arguments, CONTEXT)
            return [(option.findtext("{*}key"), option.find("{*}value").get(simhost.XSI),
                     option.findtext("{*}value")) if option.find("{*}value") is not None
                    else (option.findtext("{*}key"),) for option in found]

        assert options() == [("Misc.Unset",), ("Misc.Verbose", "xsd:boolean", "true"),
                             ("Net.TcpipHeapMax", "xsd:long", "1536"), (mode, "xsd:string", "noAction")]
        assert options(mode) == [(mode, "xsd:string", "noAction")]
        assert fault_of(lambda: options("Net.Missing")).kind == "NotFound"
        assert fault_of(lambda: host.client().call("QueryOptions", "OptionManager", "ha-adv-options")).kind == \
            "NotAuthenticated"
    # Options that the agent could not serve keep the host from starting.
    simhost.describe(tmp_path, {"advancedOptions": {"Net.Sizes": [1, 2]}})
    with pytest.raises(RuntimeError, match="ended before it was ready") as failure:
        simhost.Host(tmp_path)
    described = tmp_path / "etc/drumel/host.json"
    assert f'invalid host description {described}: advanced option "Net.Sizes"' in str(failure.value)


def test_the_program_starts_and_stops_cleanly(tmp_path):
    host = simhost.Host(tmp_path)
    try:
        users = host.root / "etc/drumel/plend/users.json"
        assert host.where["users"] == str(users)
        assert stat.S_IMODE(users.stat().st_mode) == 0o600
        assert set(host.passwords) == {"root", "xeramgmtd"}
        assert stat.S_ISSOCK(os.stat(host.where["directory"]).st_mode)
        assert host.where["dpd"] == str(host.root / "var/run/drumel/xeradpd")
        assert stat.S_ISSOCK(os.stat(host.where["dpd"]).st_mode)
        # A client that keeps its connection open does not hold the stop up.
        client, _ = logged_in(host)
    finally:
        assert host.stop() == 0
    client.close()

    # A second run of the same root keeps the users; the caller may write its own before the start.
    with simhost.Host(tmp_path) as again:
        again.client().login("root", host.passwords["root"])
    users.write_text(json.dumps({"root": "from the caller"}))
    with simhost.Host(tmp_path) as again:
        again.client().login("root", "from the caller")
        assert set(again.passwords) == {"root"}


def users_file(root, text, mode=0o600):
    users = root / "etc/drumel/plend/users.json"
    users.parent.mkdir(parents=True, exist_ok=True)
    users.write_text(text)
    users.chmod(mode)


@pytest.mark.parametrize("arguments, users, why", [
    (["--port"], None, "usage"),
    (["--port", "70000"], None, "usage"),
    (["--task-retention", "-1"], None, "usage"),
    (["--bogus", "1"], None, "usage"),
    ([], ('{"root": "x"}', 0o644), "others may read it"),
    ([], ('{"root": ""}', 0o600), "has no password"),
    ([], ('{"root": "x", "root": "y"}', 0o600), "duplicate"),
    ([], ("[]", 0o600), "not an object"),
    ([], ("{}", 0o600), "no users"),
])
def test_a_bad_start_says_why(tmp_path, arguments, users, why):
    if users:
        users_file(tmp_path, *users)
    result = subprocess.run([simhost.program(), *arguments], env=dict(os.environ, XERA_ROOT=str(tmp_path)),
                            capture_output=True, text=True, timeout=30)
    assert result.returncode in (1, 2) and not result.stdout
    assert why in result.stderr
