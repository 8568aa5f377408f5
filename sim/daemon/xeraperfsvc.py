"""The management daemon of the simulated host: serves its managed objects over SOAP through
_XeraMgmtServer, checks every logged-in call's privilege, and runs the managed-object browser. Its storage
objects ("xeraSystem", "xeraSystemEx", storage.py) call PyXeraMOProvider, which runs in service mode here;
the daemon follows the tasks that they start at the host agent and tells the module of a cancellation. Its
performance manager ("xera-perf-manager", performance.py) samples the disks and answers metric queries
through XeraPerfQuery and component health through pyXeraHealth.

    xeraperfsvc.py --agent-port N [--soap-port N] [--mob-port N] [--log-dir DIR] [--provider-first]

The host agent is the one on the loopback port given; the daemon's own account ("xeramgmtd") logs in there
with its password from the agent's users file, which the host keeps under the same root. Paths of the host
lie under XERA_ROOT when it is set. The management server's module is loaded before the provider module, or
after it with --provider-first; whichever comes first sets up the core runtime, each from its own
configuration file. Once it serves, it prints one "name value" line each:
    soap 127.0.0.1 <port>
    mob <port or pipe path>
    ready
and runs until SIGINT or SIGTERM, then stops the browser and the listener and exits 0.
"""

import argparse
import datetime
import importlib
import os
import pathlib
import resource
import signal
import sys
from xml.sax.saxutils import escape

STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}
# Native threads inherit the mask, so only the main thread's sigwait takes the stop signals.
signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

import pybrel  # noqa: E402  (after the mask, before any native thread)
import PybrelServer  # noqa: E402
import performance  # noqa: E402
import simhost  # noqa: E402
import storage  # noqa: E402

kiv = pybrel.types.kiv

PRODUCT = "xeramgmtd"
CONFIG_PATH = "/etc/drumel/xera/xeramgmtd-config.xml"
# The provider module's own configuration, which it reads when it is the first to set up the runtime.
PROVIDER_CONFIG_PATH = "/etc/drumel/xera/xeramgmt-config.xml"
MOB_PIPE = "/var/run/drumel/xera-mob-pipe"
SESSION_MANAGER_ID = "xera-sessionmgr"
DEBUG_SYSTEM_ID = "xeraDebugSystem"

# The privilege that each method of the daemon's objects needs, by the wire name of the object's type and
# the method's Python name. A method that is not listed is refused.
PRIVILEGES = {
    "SessionManager": {"Login": "System.Anonymous", "Logout": "System.View", "Terminate": "Sessions.Terminate"},
    "XeraDebugSystem": {"Entity": "System.Read", "QueryMobStatus": "System.Read", "QueryMemoryStats": "System.Read",
                        "StartMOB": "Global.Settings", "StopMOB": "Global.Settings"},
    **storage.PRIVILEGES,
    **performance.PRIVILEGES,
}
# What a logged-in user of this host holds. Ending other users' sessions is the host agent's business.
GRANTED = frozenset({"System.Anonymous", "System.View", "System.Read", "Global.Settings", "Host.Config.Storage"})


def host_path(path):
    """Where a path of the host lies: under XERA_ROOT when it is set."""
    return pathlib.Path(os.environ.get("XERA_ROOT", "") + path)


def write_private(path, text):
    target = host_path(path)
    target.parent.mkdir(parents=True, exist_ok=True)
    descriptor = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(text)
    os.chmod(target, 0o600)


def write_config(arguments):
    """Writes the daemon's configuration into both modules' files, so that the runtime is set up alike
    whichever module loads first."""
    browser = (f"<port>{arguments.mob_port}</port>" if arguments.mob_port else
               f"<pipeName>{escape(pathlib.PurePath(MOB_PIPE).name)}</pipeName>")
    text = ("<config>"
            f"<log><level>{escape(arguments.log_level)}</level></log>"
            f"<plend><httpPort>{arguments.agent_port}</httpPort></plend>"
            f"<XeraMobServer><enable>true</enable>{browser}</XeraMobServer>"
            "</config>\n")
    for path in (CONFIG_PATH, PROVIDER_CONFIG_PATH):
        write_private(path, text)


def validate(target, methodName, args):
    """Lets a logged-in caller run a method only when it holds the method's privilege."""
    privilege = PRIVILEGES.get(getattr(type(target), "_wireName", ""), {}).get(methodName)
    if privilege not in GRANTED:
        raise kiv.fault.NoPermission(object=target, privilegeId=privilege or "")


class Sessions(kiv.SessionManager):
    """Logins of SOAP clients, checked at the host agent: a user that the agent accepts is logged in here."""

    def __init__(self, moId, agent_port):
        super().__init__(moId)
        self.agent_port = agent_port

    def Login(self, userName, password, locale):
        agent = simhost.Client(self.agent_port)
        try:
            session = agent.login(userName, password)
            # The agent's session only vouched for the password; this service keeps its own.
            agent.call("Logout", "SessionManager", "ha-sessionmgr")
        except simhost.Fault as refused:
            if refused.kind == "InvalidLogin":
                raise kiv.fault.InvalidLogin() from None
            raise
        finally:
            agent.close()
        PybrelServer.LoginSession(userName)
        return kiv.UserSession(key=session["key"], userName=userName,
                               loginTime=datetime.datetime.now(datetime.timezone.utc))

    def Logout(self):
        PybrelServer.LogoutSession()

    def Terminate(self, sessionId):
        raise kiv.fault.NotFound()


class DebugSystem(kiv.xera.XeraDebugSystem):
    """The browser's root: its state and switch, the daemon's memory, and the objects it serves."""

    @property
    def entity(self):
        return [kiv.SessionManager(SESSION_MANAGER_ID), kiv.xera.XeraDebugSystem(DEBUG_SYSTEM_ID),
                kiv.host.XeraSystem(storage.SYSTEM_ID), kiv.host.XeraSystemEx(storage.SYSTEM_EX_ID),
                kiv.cluster.XeraPerformanceManager(performance.MANAGER_ID)]

    def QueryMobStatus(self):
        return server.QueryMobStatus()

    def QueryMemoryStats(self):
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return f"maxrss={usage.ru_maxrss} KiB minflt={usage.ru_minflt} majflt={usage.ru_majflt}"

    def StartMOB(self):
        server.StartMobServer(force=True)

    def StopMOB(self):
        server.StopMobServer()


def parse(argv):
    parser = argparse.ArgumentParser(description="The simulated host's management daemon.")
    parser.add_argument("--agent-port", type=int, required=True)
    parser.add_argument("--soap-port", type=int, default=0)
    parser.add_argument("--mob-port", type=int, default=0, help="serve the browser on this port, not the pipe")
    parser.add_argument("--log-dir")
    parser.add_argument("--log-level", default="info")
    parser.add_argument("--provider-first", action="store_true",
                        help="load the provider module before the management server's")
    return parser.parse_args(argv)


def load_modules(provider_first):
    """Imports the management server's module and the provider module in the order asked for."""
    global server
    if provider_first:
        importlib.import_module("PyXeraMOProvider")  # its start-up sets up the runtime
    import _XeraMgmtServer as server


def main(argv):
    arguments = parse(argv)
    write_config(arguments)
    load_modules(arguments.provider_first)
    pybrel.GetMoManager().RegisterObjects([Sessions(SESSION_MANAGER_ID, arguments.agent_port),
                                           DebugSystem(DEBUG_SYSTEM_ID)])
    # An absent log directory is left out: the module takes a path or nothing.
    log_dir = {"logDir": arguments.log_dir} if arguments.log_dir else {}
    server.Init(PRODUCT, customizedConfig=CONFIG_PATH, httpPort=arguments.agent_port, **log_dir)
    server.RegisterValidator(validate)
    # Unless it came first, the provider module is loaded here, after the server's start-up, so that it
    # finds the runtime set up with this daemon's configuration.
    tasks = storage.tasks(arguments.agent_port)
    served = storage.objects(tasks)
    manager = performance.PerformanceManager(performance.MANAGER_ID, served[0].provider)
    served.append(manager)
    pybrel.GetMoManager().RegisterObjects(served)
    for managed in served:
        server.RegisterObject(managed)
    soap_port = PybrelServer.StartSoapListener(port=arguments.soap_port)
    server.StartMobServer()
    print(f"soap 127.0.0.1 {soap_port}")
    print(f"mob {arguments.mob_port or host_path(MOB_PIPE)}")
    print("ready", flush=True)
    signal.sigwait(STOP_SIGNALS)
    manager.close()
    tasks.close()
    server.StopMobServer()
    PybrelServer.StopSoapListener()
    server.Exit()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
