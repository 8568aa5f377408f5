"""The provider module in a process of its own: its start-up in and out of service mode, the wrapper
that every entry point goes through, the idle shutdown monitor on the shared clock, and the system and
configuration entry points that need no cluster."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import simhost

# Runs before the script's own lines: the clock is frozen before the module starts its timers.
PRELUDE = """
import os, sys, time
import PybrelTesting as testing
testing.FreezeClock()

def outcome(call, *args):
    try:
        return call(*args)
    except Exception as error:
        return f"{type(error).__name__}: {getattr(error, 'message', None) or error}"

def waits(*expected):
    # Whether the liveness checker's wait of each period has begun on the shared clock, once those
    # `expected` have, and a moment later, so that one that is not expected also shows. (Timers of the
    # pool share one wait, for the earliest of them, so the idle monitor's shows in its log instead.)
    for _ in range(1000):
        if all(wait in testing.PendingWaits() for wait in expected):
            break
        time.sleep(0.01)
    time.sleep(0.1)
    pending = testing.PendingWaits()
    return [wait in pending for wait in (120.0, 180.0, 30.0)]
"""

VERBOSE = "<config><log><level>verbose</level></log></config>"


def run(tmp_path, body, script="tool.py", config=None):
    """Runs `body` as the main script `script`, under a root of its own; the script's output and log."""
    root = tmp_path / "root"
    tmp_path.mkdir(exist_ok=True)
    (root / "etc/drumel/xera").mkdir(parents=True, exist_ok=True)
    (root / "var/run/drumel").mkdir(parents=True, exist_ok=True)
    if config is not None:
        (root / "etc/drumel/xera/xeramgmt-config.xml").write_text(config)
    path = tmp_path / script
    path.write_text(PRELUDE + textwrap.dedent(body))
    return subprocess.run([sys.executable, str(path)], env=dict(os.environ, XERA_ROOT=str(root)),
                          capture_output=True, text=True, timeout=120)


def lines(result):
    return result.stdout.splitlines()


LIVENESS = "<PythonLivenessChecker><period>30</period><timedOut>5</timedOut></PythonLivenessChecker>"


@pytest.mark.parametrize("script, liveness, expected", [
    ("tool.py", "", 180.0),
    ("tool.py", LIVENESS, 180.0),
    ("xeraperfsvc.py", "", 120.0),
    ("xeraperfsvc.py", LIVENESS, 30.0),
])
def test_only_the_service_arms_the_idle_monitor_and_checks_liveness_tightly(tmp_path, script, liveness, expected):
    result = run(tmp_path, """
        import PyXeraMOProvider
        print(waits(%r))
    """ % expected, script, f"<config><log><level>verbose</level></log>{liveness}</config>")
    assert result.returncode == 0, result.stderr
    assert lines(result) == [str([wait == expected for wait in (120.0, 180.0, 30.0)])]
    service = script == "xeraperfsvc.py"
    assert ("Task Monitor initialized." in result.stderr) == service
    assert ("Scheduling DRAV monitor." in result.stderr) == service
    assert ("Failed to initialize fennlib!" in result.stderr) == service
    assert f"__main__ is from {tmp_path / script}" in result.stderr
    assert "Use default config. timedOutSec:600, panicOnTimedOut:true" in result.stderr


def test_a_main_module_without_a_file_leaves_no_python_error_and_is_no_service(tmp_path):
    result = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent("""
        import PyXeraMOProvider
        print(waits(180.0), sys.exc_info())
    """)], env=dict(os.environ, XERA_ROOT=str(tmp_path)), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["[False, True, False] (None, None, None)"]
    assert "__main__ is from" not in result.stderr


def test_the_module_settings_come_from_the_configuration_file(tmp_path):
    config = ("<config><PyXeraMOProvider><opTracer><timedOutSec>7</timedOutSec>"
              "<panicOnTimedOut>false</panicOnTimedOut></opTracer>"
              "<xeraSystem><xeraAccessUpdateTime>90</xeraAccessUpdateTime></xeraSystem></PyXeraMOProvider></config>")
    result = run(tmp_path, "import PyXeraMOProvider\n", config=config)
    assert result.returncode == 0, result.stderr
    assert "Loaded config, timedOutSec:7, panicOnTimedOut:false, xeraAccessUpdateTime:90" in result.stderr


# The service's daemon after 300 idle seconds on the shared clock: a counted call in a period keeps it
# for one more, a refresh does not, and once it has decided every call is refused.
IDLE_SERVICE = """
    import signal
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    with open(os.environ["XERA_ROOT"] + "/var/run/drumel/xeramgmtd.pid", "w") as pid:
        pid.write(str(os.getpid()))
    import PyXeraMOProvider as provider
    testing.CaptureLogs()

    def logged(text):
        return sum(text in line for line in testing.LogLines())

    def period():
        # Ends once the check has stopped the daemon or armed the next one.
        rescheduled = logged("Rescheduling DRAV monitor thread.")
        testing.AdvanceClock(300)
        for _ in range(3000):
            if stopped or logged("Rescheduling DRAV monitor thread.") > rescheduled:
                break
            time.sleep(0.01)
        return bool(stopped)

    waits(120.0)
    outcome(provider.QueryHostStatus)
    print("first period stops:", period())
    provider.RefreshXeraSystem()
    print("second period stops:", period())
    print(outcome(provider.QueryHostStatus))
    print(outcome(provider.FetchXeraSharedSecret))
    print(logged("XERA API called 1 times within 300 seconds. Rescheduling DRAV monitor thread."),
          logged("Shutting XERA  managment daemon down"),
          logged("Return error for API QueryHostStatus, DRAV is going down!"))
"""


def test_the_idle_monitor_stops_the_service_after_an_idle_period(tmp_path):
    result = run(tmp_path, IDLE_SERVICE, "xeraperfsvc.py")
    assert result.returncode == 0, result.stderr
    assert lines(result) == [
        "first period stops: False",
        "second period stops: True",
        "RuntimeFault: DRAV is going down",
        "RuntimeFault: DRAV is going down",
        "1 1 1",
    ]


@pytest.mark.parametrize("script", ["tool.py", "xeraperfsvc.py"])
def test_wrong_arguments_give_python_errors_and_ignored_arguments_are_ignored(tmp_path, script):
    result = run(tmp_path, """
        import PyXeraMOProvider as provider
        cases = [
            ("QueryHostStatus", (1,)), ("GetConfig", (None,)), ("GetXeraRuntimeInfo", ("x",)),
            ("GetResyncIops", (None,)), ("RefreshXeraSystem", (0,)),
            ("XeraAsyncTaskCancelledCB", ()), ("XeraAsyncTaskCancelledCB", (None,)),
            ("XeraAsyncTaskCancelledCB", (7,)), ("XeraAsyncTaskCancelledCB", ("a", "b")),
            ("QueryXeraAwsCredentials", ()), ("QueryXeraAwsCredentials", (None, 1, "x")),
        ]
        for name, args in cases:
            print(name, outcome(getattr(provider, name), *args).split(":")[0])
        secret = provider.FetchXeraSharedSecret(None, 1, "x")
        print(secret == provider.FetchXeraSharedSecret(), len(secret) > 0)
    """, script)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [
        "QueryHostStatus TypeError", "GetConfig TypeError", "GetXeraRuntimeInfo TypeError",
        "GetResyncIops TypeError", "RefreshXeraSystem TypeError",
        "XeraAsyncTaskCancelledCB TypeError", "XeraAsyncTaskCancelledCB TypeError",
        "XeraAsyncTaskCancelledCB TypeError", "XeraAsyncTaskCancelledCB TypeError",
        "QueryXeraAwsCredentials NotImplemented", "QueryXeraAwsCredentials NotImplemented",
        "True True",
    ]


COUNTING = """
    import PyXeraMOProvider as provider
    testing.CaptureLogs()
    for _ in range(11):
        outcome(provider.QueryHostStatus)
    outcome(provider.GetConfig)
    secret = provider.FetchXeraSharedSecret()
    print(provider.XeraAsyncTaskCancelledCB("task-7"))
    logged = testing.LogLines()
    print(sum(line.endswith("PyQueryHostStatus is called 0 times") for line in logged),
          sum(line.endswith("PyQueryHostStatus is called 10 times") for line in logged),
          sum(line.endswith(" times") and "PyQueryHostStatus is called" in line for line in logged),
          sum(line.endswith("PyQueryHostStatus is called 10 times without XERA enabled") for line in logged))
    dump = [line.split("] ", 1)[1] for line in logged if "PyFetchXeraSharedSecret - " in line]
    print(len(dump))
    print("\\n".join(dump[:1] + [line for line in dump if line.endswith(("[6] = 11", "[15] = 1", "[23] = 1"))] + dump[-1:]))
    print(sum("taskMOId: task-7" in line for line in logged), sum(secret in line for line in logged))
"""


def test_calls_are_counted_and_the_counters_written_only_at_the_verbose_level(tmp_path):
    result = run(tmp_path, COUNTING, config=VERBOSE)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [
        "None",
        "1 1 2 1",
        "30",
        "PyFetchXeraSharedSecret - Dumping XeraSystem APIs calling counter:",
        "PyFetchXeraSharedSecret - callCounter[6] = 11",
        "PyFetchXeraSharedSecret - callCounter[15] = 1",
        "PyFetchXeraSharedSecret - callCounter[23] = 1",
        "PyFetchXeraSharedSecret - Complete dumping XeraSystem APIs calling counter",
        "1 0",
    ]

    quiet = run(tmp_path / "quiet", COUNTING)
    assert quiet.returncode == 0, quiet.stderr
    assert lines(quiet)[:3] == ["None", "0 0 0 0", "0"]


def test_the_liveness_probe_takes_the_interpreter_lock_each_period(tmp_path):
    result = run(tmp_path, """
        import PyXeraMOProvider
        testing.CaptureLogs()
        waits(30.0)
        alive = lambda: sum("[DoCheckPythonLiveness] I am Alive!" in line for line in testing.LogLines())
        for expected in (1, 2):
            testing.AdvanceClock(30)
            for _ in range(1000):
                if alive() >= expected:
                    break
                time.sleep(0.01)
        print(alive())
    """, "xeraperfsvc.py", f"<config><log><level>verbose</level></log>{LIVENESS}</config>")
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["2"]


HOST = {
    "nodeUuid": "52a3c1f0-0000-4000-8000-0000000000aa", "hostName": "host-1.example",
    "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
    "disks": [{"name": "naa.ssd1", "ssd": True, "capacityBytes": 400000000000},
              {"name": "naa.hdd1", "capacityBytes": 4000000000000}],
}


@pytest.fixture
def host(tmp_path):
    """A simulated host under the root that `run` gives the module."""
    root = tmp_path / "root"
    (root / "etc/drumel").mkdir(parents=True)
    (root / "etc/drumel/host.json").write_text(json.dumps(HOST))
    with simhost.Host(root) as running:
        yield running


def test_the_status_queries_answer_from_the_host_under_the_provider_lock(tmp_path, host):
    config = f"<config><log><level>trivia</level></log><plend><httpPort>{host.port}</httpPort></plend></config>"
    result = run(tmp_path, """
        import PyXeraMOProvider as provider
        status = provider.QueryHostStatus()
        print(type(status).__name__, status.nodeState.state, status.health)
        info = provider.GetXeraRuntimeInfo()
        print(type(info).__name__, info.accessGenNo)
        print(provider.GetResyncIops())
        config = provider.GetConfig()
        print(config.enabled, config.hostSystem._moId)
    """, config=config)
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["ClusterStatus disabled unknown", "XeraRuntimeInfo 0", "None", "False ha-host"]
    assert "PyGetResyncIops: (null)" in result.stderr
    # The configuration is logged in its text form, which masks secrets, never as SOAP.
    logged = [line for line in result.stderr.splitlines() if "PyGetConfig - config:" in line]
    assert len(logged) == 1 and "config:(kiv.xera.host.ConfigInfo" in logged[0] and "<" not in logged[0]


def test_the_process_exits_cleanly_while_calls_are_under_way(tmp_path):
    for attempt in range(5):
        result = run(tmp_path / str(attempt), """
            import threading
            import PyXeraMOProvider as provider
            def call():
                while True:
                    outcome(provider.QueryHostStatus)
                    outcome(provider.RefreshXeraSystem)
                    outcome(provider.GetAssociatedRotkProfile, [])
                    outcome(provider.GetZobClientRoleStats)
                    # Past the going-down mark every call raises; a traceback printed while the
                    # interpreter finalises would stop it on the standard error's lock.
                    outcome(provider.FetchXeraSharedSecret)
            for _ in range(4):
                threading.Thread(target=call, daemon=True).start()
            time.sleep(0.2)
            print("leaving")
        """, "xeraperfsvc.py")
        assert (result.returncode, lines(result)) == (0, ["leaving"]), result.stderr[-3000:]


# The disk, maintenance-mode, decommission, network and update entry points with wrong arguments and None,
# in and out of service mode, with no host agent behind them: a Python error before anything is posted,
# or None for a call whose task then fails to reach the agent.
TASK_CALLS = [
    ("RemoveDisk", (), "TypeError"), ("RemoveDisk", ([], None, "0", "task"), "TypeError"),
    ("RemoveDisk", ([], None, 0, None), "TypeError"), ("RemoveDisk", (5, None, 0, "task"), "RuntimeFault"),
    ("RemoveDisk", (None, 5, 0, "task"), "RuntimeFault"), ("RemoveDisk", (None, None, 0, "task"), "None"),
    ("QueryDisksForXera", (), "TypeError"), ("QueryDisksForXera", (5,), "RuntimeFault"),
    ("QueryDisksForXera", ([5],), "RuntimeFault"),
    ("AddDisks", ("x",), "TypeError"), ("AddDisks", (None, None), "TypeError"),
    ("AddDisks", ("disk", "task"), "RuntimeFault"), ("AddDisks", (None, "task"), "None"),
    ("InitializeDisks", (5, "task"), "RuntimeFault"), ("InitializeDisks", (None, "task"), "None"),
    ("RemoveDiskMapping", ([5], None, 0, "task"), "RuntimeFault"),
    ("RemoveDiskMapping", (None, None, 0, "task"), "None"),
    ("UnmountDiskMapping", (None,), "TypeError"), ("UnmountDiskMapping", (None, "task"), "None"),
    ("UnmountDiskMappingEx", (None, None, "0", "task"), "TypeError"),
    ("UnmountDiskMappingEx", (None, [], 0, "task"), "None"),
    ("EnterMaintenanceMode", (None, 0), "TypeError"), ("EnterMaintenanceMode", (5, 0, "task"), "RuntimeFault"),
    ("EnterMaintenanceMode", (None, 0, "task"), "None"),
    ("ExitMaintenanceMode", ("0", "task"), "TypeError"), ("ExitMaintenanceMode", (0, "task"), "None"),
    ("EvacuateNode", (None, None, "task"), "TypeError"), ("EvacuateNode", ("x", 0, "task"), "RuntimeFault"),
    ("EvacuateNode", (None, 0, "task"), "None"),
    ("RecommissionNode", (), "TypeError"), ("RecommissionNode", (None,), "TypeError"),
    ("RecommissionNode", ("task",), "None"),
    ("GetXeraNicConfigs", (None,), "TypeError"), ("GetXeraNicConfigs", ("XERA",), "InvalidArgument"),
    ("RefreshXeraNuknics", (5,), "TypeError"), ("RefreshXeraNuknics", ("vmk9",), "None"),
    ("Update", (None, "task"), "TypeError"), ("Update", (None, "task", []), "TypeError"),
    ("Update", (None, None, {}), "TypeError"), ("Update", (None, "task", {"port": 5}), "TypeError"),
    ("Update", (None, "task", {"port": [{"nuknicName": "vmk1", "upstreamPort": None}]}), "TypeError"),
    ("Update", (5, "task", {}), "RuntimeFault"), ("Update", (None, "task", {}), "None"),
]


@pytest.mark.parametrize("script", ["tool.py", "xeraperfsvc.py"])
def test_task_entry_points_take_wrong_arguments_and_none_in_either_mode(tmp_path, script):
    result = run(tmp_path, """
        import PyXeraMOProvider as provider
        for name, args, _ in %r:
            print(name, str(outcome(getattr(provider, name), *args)).split(":")[0])
        print("leaving")
    """ % (TASK_CALLS,), script)
    assert result.returncode == 0, result.stderr[-3000:]
    assert lines(result) == [f"{name} {expected}" for name, _, expected in TASK_CALLS] + ["leaving"]

def test_the_extended_system_entry_points_pass_their_arguments_and_return_python_values(tmp_path, host):
    # An empty directory: placeholders and empty pages show that each argument reached the object.
    config = f"<config><plend><httpPort>{host.port}</httpPort></plend></config>"
    result = run(tmp_path, """
        import uuid
        import PyXeraMOProvider as provider
        unknown = str(uuid.uuid4())
        print(list(provider.GetZobObjects()))
        [info] = provider.GetAssociatedRotkProfile([unknown])
        print(info.xeraObjectUuid == unknown, repr(info.rotkProfileId), info.rotkProfileGenerationNum)
        page = provider.GetAssociatedObjects("gold", None, 7, 0)
        [element] = page.data
        print(element.rotkProfileId, element.rotkProfileGenerationNum, element.xeraObjects, page.offset, page.limit)
        page = provider.GetAssociatedObjects("gold", 3, None, None)
        print(page.data[0].rotkProfileGenerationNum, page.offset, page.limit)
        syncing = provider.QuerySyncingXeraObjects(None, 0, 0, True)
        print(syncing.objects, syncing.totalObjectsToSync, syncing.totalBytesToSync, syncing.totalRecoveryETA)
        syncing = provider.QuerySyncingXeraObjects([unknown], 0, 5, False)
        print(syncing.objects, syncing.totalObjectsToSync)
        print(outcome(provider.QuerySyncingXeraObjects, None, -1))
        print(outcome(provider.SetXeraObjectPolicy, unknown, "[]"))
    """, "xeraperfsvc.py", config)
    assert result.returncode == 0, result.stderr
    out = lines(result)
    assert out[:6] == ["[]", "True '' -1", "gold -1 None 8 0", "3 -1 1024", "None Long(0) Long(0) Long(0)",
                       "None None"]
    assert out[6] == "InvalidArgument: (ixdal.fault.InvalidArgument) {invalidProperty='start'}"
    assert out[7].startswith("SystemError: ") and "not found" in out[7]
    assert "[PySetXeraObjectPolicy] Failed to update policy for object " in result.stderr


# Every method once with an argument of the wrong kind and once with None where it takes something (or
# an extra None where it takes nothing), with no host and no directory behind it: a Python error or the
# stated result. The last column is the Python type of the answer or the error's name.
ACCESSIBILITY = "kiv.host.DatastoreSystem.VmFileAccessibilityResult[]"
EVERY_METHOD = [
    ("QueryHostStatus", (None,), "TypeError", (), "ClusterStatus"),
    ("RemoveDisk", ("x", None, 0, None), "TypeError", (None, None, None, None), "TypeError"),
    ("QueryDisksForXera", (None, None), "TypeError", (None,), "SystemError"),
    ("AddDisks", (None, 5), "TypeError", (None, None), "TypeError"),
    ("XeraAsyncTaskCancelledCB", (5,), "TypeError", (None,), "TypeError"),
    ("EnterMaintenanceMode", (None, "0", "task"), "TypeError", (None, None, None), "TypeError"),
    ("ExitMaintenanceMode", ("0", "task"), "TypeError", (None, None), "TypeError"),
    ("QueryObjectsAccessibility", ("x",), "RuntimeFault", (None,), ACCESSIBILITY),
    ("QueryVmsAccessibility", (5,), "RuntimeFault", (None,), ACCESSIBILITY),
    ("QueryVmMetadata", (None, 5), "TypeError", (None, None), "SystemError"),
    ("UpdateVmMetadata", (None, "x"), "TypeError", (None, 0), "kiv.vm.MetadataManager.VmMetadataResult[]"),
    ("ClearVmMetadata", ("x",), "TypeError", (None,), "TypeError"),
    ("GetTopLevelDirectories", (5,), "RuntimeError", (None,), "SystemError"),
    ("GetXeraNicConfigs", (5,), "TypeError", (None,), "TypeError"),
    ("RefreshXeraSystem", (5,), "TypeError", (None,), "TypeError"),
    ("GetXeraRuntimeInfo", (5,), "TypeError", (None,), "TypeError"),
    ("GetConfig", (5,), "TypeError", (None,), "TypeError"),
    ("GetResyncIops", (5,), "TypeError", (None,), "TypeError"),
    ("InitializeDisks", (None, 5), "TypeError", (None, None), "TypeError"),
    ("RemoveDiskMapping", (None, None, "0", "task"), "TypeError", (None, None, None, None), "TypeError"),
    ("UnmountDiskMapping", (None, 5), "TypeError", (None, None), "TypeError"),
    ("UnmountDiskMappingEx", (None, None, 0, 5), "TypeError", (None, None, None, None), "TypeError"),
    ("Update", (None, "task", []), "TypeError", (None, None, None), "TypeError"),
    ("EvacuateNode", (None, "0", "task"), "TypeError", (None, None, None), "TypeError"),
    ("RecommissionNode", (5,), "TypeError", (None,), "TypeError"),
    ("FetchXeraSharedSecret", (5,), "str", (None,), "str"),
    ("VmMonitorWatchObjects", ("x",), "RuntimeFault", (None,), "NoneType"),
    ("VmMonitorUnwatchObjects", (5,), "RuntimeFault", (None,), "NoneType"),
    ("GetZobObjects", (5,), "string[]", (None,), "string[]"),
    ("GetZobObjectStats", (5,), "TypeError", (None,), "TypeError"),
    ("GetZobClientRoleStats", (5,), "kiv.KeyValue[]", (None,), "kiv.KeyValue[]"),
    ("RefreshXeraNuknics", (5,), "TypeError", (None,), "NoneType"),
    ("QueryWhatIfDecommission", (5,), "TypeError", (None,), "TypeError"),
    ("SetObjStatusCallback", (5,), "RuntimeError", (None,), "bool"),
    ("QuerySyncingXeraObjects", ("x", 0, 0, True), "RuntimeFault", (None, None, None, None), "SystemError"),
    ("QueryXeraLmqStats", ([], 5), "TypeError", (None, None), "TypeError"),
    ("QueryXeraAwsCredentials", (5,), "NotImplemented", (None,), "NotImplemented"),
    ("GetAssociatedObjects", (5, None, None, None), "TypeError", (None, None, None, None), "TypeError"),
    ("GetAssociatedRotkProfile", ("x",), "RuntimeFault", (None,), "NoneType"),
    ("SetXeraObjectPolicy", (5, "[]"), "TypeError", (None, None), "TypeError"),
]


@pytest.mark.parametrize("script", ["tool.py", "xeraperfsvc.py"])
def test_every_method_takes_wrong_arguments_and_none_in_either_mode(tmp_path, script):
    (tmp_path / "root/dev").mkdir(parents=True)
    result = run(tmp_path, """
        import PyXeraMOProvider as provider
        def kind(call, *args):
            try:
                return type(call(*args)).__name__
            except Exception as error:
                return type(error).__name__
        print(sorted(name for name in dir(provider) if not name.startswith("_")))
        for name, wrong, _, none, _ in %r:
            print(name, kind(getattr(provider, name), *wrong), kind(getattr(provider, name), *none))
        print("leaving")
    """ % (EVERY_METHOD,), script)
    assert result.returncode == 0, result.stderr[-3000:]
    out = lines(result)
    assert out[0] == str(sorted(name for name, *_ in EVERY_METHOD)) and len(EVERY_METHOD) == 40
    assert out[1:] == [f"{name} {wrong} {none}" for name, _, wrong, _, none in EVERY_METHOD] + ["leaving"]


# Threads that keep calls, host-agent tasks and object-monitor callbacks going while the main thread leaves.
BUSY_EXIT = """
    import threading, uuid
    import simhost
    import PyXeraMOProvider as provider
    agent = simhost.Client(%d)
    agent.login("root", %r)
    tasks = [agent.call("CreateTask", "TaskManager", "ha-taskmgr", simhost.element("descriptionId", "x"))
             .find("./{*}key").text for _ in range(60)]
    heard = []
    provider.SetObjStatusCallback(heard.append)

    def calls():
        while True:
            outcome(provider.QueryHostStatus)
            outcome(provider.RefreshXeraSystem)
            outcome(provider.GetConfig)

    def work():
        while tasks:
            task = tasks.pop()
            outcome(provider.AddDisks, None, task)
            outcome(provider.EnterMaintenanceMode, None, 0, task)

    def watch():
        while True:
            outcome(provider.VmMonitorWatchObjects, [str(uuid.uuid4()) for _ in range(5)])

    for target in (calls, calls, work, work, watch):
        threading.Thread(target=target, daemon=True).start()
    for _ in range(1000):
        if heard:
            break
        time.sleep(0.01)
    time.sleep(0.1)
    print("leaving", bool(heard))
"""


@pytest.mark.parametrize("script", ["tool.py", "xeraperfsvc.py"])
def test_the_process_exits_cleanly_while_calls_tasks_and_callbacks_are_under_way(tmp_path, host, script):
    config = f"<config><plend><httpPort>{host.port}</httpPort></plend></config>"
    for attempt in range(5):
        result = run(tmp_path, BUSY_EXIT % (host.port, host.passwords["root"]), script, config)
        assert (result.returncode, lines(result)) == (0, ["leaving True"]), (attempt, result.stderr[-3000:])
