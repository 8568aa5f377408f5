"""The simulated host for tests: starts `host-sim` under a root of its own and speaks to its host agent.

The client is Python's http.client with envelopes written by hand, so a test sees the bytes that a SOAP
peer would send. Use it as a context manager:

    with simhost.Host(root) as host:
        agent = host.client()
        agent.login("root", host.passwords["root"])
"""

import contextlib
import ctypes
import http.client
import json
import os
import pathlib
import selectors
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
    ' xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
    "<soapenv:Header>{header}</soapenv:Header>"
    "<soapenv:Body>{body}</soapenv:Body>"
    "</soapenv:Envelope>"
)
NAMESPACE = "urn:kiv"
COOKIE = "drumel_soap_session"
START_SECONDS = 30
STOP_SECONDS = 30
# The type attribute of an element, as ElementTree names it.
XSI = "{http://www.w3.org/2001/XMLSchema-instance}type"
# The daemon's managed objects, as (type, identifier).
SYSTEM = ("HostXeraSystem", "xeraSystem")
SYSTEM_EX = ("XeraSystemEx", "xeraSystemEx")
PERF = ("XeraPerformanceManager", "xera-perf-manager")
# prctl's request for a signal when the parent ends (linux/prctl.h).
PR_SET_PDEATHSIG = 1


def build():
    """The build folder that the simulated programs come from: XERA_BUILD."""
    folder = os.environ.get("XERA_BUILD")
    if not folder:
        raise RuntimeError("XERA_BUILD is not set: set it to the build folder, the one that holds bin/host-sim "
                           "(XERA_BUILD=$PWD/build from the checkout, as `make serve` does)")
    return pathlib.Path(folder)


def program():
    return build() / "bin" / "host-sim"


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def element(name, text):
    """An element whose text is escaped: <name>text</name>."""
    return f"<{name}>{escape(str(text))}</{name}>"


def plain(node, name=None, kind=None):
    """A received element as XML without namespace prefixes, as a client sends a value back: under `name`
    and with the type `kind` when they are given, else under its own."""
    name = name or local_name(node.tag)
    kind = kind or node.get(XSI)
    attributes = f' xsi:type="{kind}"' if kind else ""
    inner = "".join(plain(child) for child in node) if len(node) else escape(node.text or "")
    return f"<{name}{attributes}>{inner}</{name}>"


def maintenance_spec(action):
    """A maintenance specification whose data action is `action`."""
    return f"<maintenanceSpec><xeraMode><objectAction>{action}</objectAction></xeraMode></maintenanceSpec>"


class Fault(Exception):
    """A SOAP fault: its fault code, string and the type of its detail."""

    def __init__(self, code, text, kind):
        super().__init__(f"{kind or code}: {text}")
        self.code, self.text, self.kind = code, text, kind


class Client:
    """One caller of the agent, with the session cookie that its login got."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.cookie = None

    def close(self):
        self.connection.close()

    def call(self, method, this_type, this_id, arguments="", context=None):
        """Calls `method` on (this_type, this_id) with the arguments' XML; returns the "returnval"
        element or None, and raises Fault for a fault."""
        return self.response(method, this_type, this_id, arguments, context).find("./{*}returnval")

    def call_list(self, method, this_type, this_id, arguments="", context=None):
        """The same, for a method whose result is an array: its "returnval" elements."""
        return self.response(method, this_type, this_id, arguments, context).findall("./{*}returnval")

    def response(self, method, this_type, this_id, arguments, context):
        header = "".join(element(key, value) for key, value in (context or {}).items())
        body = (f'<{method} xmlns="{NAMESPACE}"><_this type="{this_type}">{escape(this_id)}</_this>'
                f"{arguments}</{method}>")
        status, reply = self.post(ENVELOPE.format(header=header, body=body))
        response = reply.find("./{*}Body/*")
        if local_name(response.tag) == "Fault":
            detail = response.find("./detail/*")
            kind = local_name(detail.tag).removesuffix("Fault") if detail is not None else None
            raise Fault(response.findtext("faultcode"), response.findtext("faultstring"), kind)
        assert status == 200, status
        return response

    def post(self, document):
        headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": "urn:kiv"}
        if self.cookie:
            headers["Cookie"] = f"{COOKIE}={self.cookie}"
        self.connection.request("POST", "/sdk", body=document.encode(), headers=headers)
        response = self.connection.getresponse()
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and value.startswith(COOKIE + "="):
                self.cookie = value.split(";", 1)[0].split("=", 1)[1]
        return response.status, ElementTree.fromstring(response.read())

    def login(self, user, password):
        """Logs in; returns the session as a dict of its fields."""
        session = self.call("Login", "SessionManager", "ha-sessionmgr",
                            element("userName", user) + element("password", password))
        return {local_name(field.tag): field.text for field in session}


def new_task(agent):
    """A new task of the host agent's task manager, for a task-based call; its managed-object id."""
    created = agent.call("CreateTask", "TaskManager", "ha-taskmgr", element("descriptionId", "x"))
    return created.find("./{*}key").text


def task_outcome(agent, task, seconds=30):
    """Waits for the task to end: its final state and, for an error, its fault's type; ("running", None)
    when it has not ended within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        info = {local_name(field.tag): field for field in agent.call("info", "Task", task)}
        if info["state"].text in ("success", "error"):
            error = info.get("error")
            return info["state"].text, error.get(XSI) if error is not None else None
        time.sleep(0.05)
    return "running", None


def run_task(agent, call, *arguments):
    """Runs a task-based call, `call(*arguments, task)`, which returns None at once, to its task's end."""
    task = new_task(agent)
    returned = call(*arguments, task)
    if returned is not None:
        raise AssertionError(f"a task-based call returned {returned!r}")
    return task_outcome(agent, task)


def ending_with_parent():
    """A function for the child between fork and exec, so that the program gets SIGTERM when the process
    that started it ends, even by SIGKILL. A parent that ended before the request was made is seen by the
    child's parent no longer being it, and the child ends at once. Only for a parent without other threads:
    the function runs Python in the forked child. The signal goes when the starting thread ends, so that
    thread must outlive the program."""
    parent = os.getpid()
    prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before the fork, not in the child
    stop = int(signal.SIGTERM)

    def tie():
        if prctl(PR_SET_PDEATHSIG, stop, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(1)

    return tie


class Process:
    """A simulated program run under `root` until stopped, with the "name value" lines that it printed
    before "ready" (`where`). Its log goes to a file, where it cannot fill a pipe that nobody reads. With
    `end_with_parent` the program also gets SIGTERM when this process ends (`ending_with_parent`)."""

    def __init__(self, name, command, root, end_with_parent=False):
        self.name = name
        self.root = pathlib.Path(root)
        self.log = self.root / f"{name}.log"
        environment = dict(os.environ, XERA_ROOT=str(self.root))
        tie = ending_with_parent() if end_with_parent else None
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=log,
                                            preexec_fn=tie)
        self.where = {}
        try:
            self.read_addresses()
        except BaseException:
            self.stop()
            raise

    def read_addresses(self):
        """Reads the "name value" lines up to "ready", unbuffered, so that waiting sees every byte."""
        deadline = time.monotonic() + START_SECONDS
        fd = self.process.stdout.fileno()
        pending = b""
        with selectors.DefaultSelector() as waiting:
            waiting.register(fd, selectors.EVENT_READ)
            while True:
                if not waiting.select(max(0, deadline - time.monotonic())):
                    raise RuntimeError(f"{self.name} was not ready in time")
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RuntimeError(f"{self.name} ended before it was ready: {self.log.read_text()}")
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    name, _, value = line.decode().partition(" ")
                    if name == "ready":
                        return
                    self.where[name] = value

    def stop(self):
        """Sends SIGTERM and returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()


class Host(Process):
    """`host-sim` running under `root` until stopped: the addresses that it printed (`where`), the agent's
    port and the users' passwords."""

    def __init__(self, root, *arguments, end_with_parent=False):
        super().__init__("host-sim", [program(), *map(str, arguments)], root, end_with_parent)
        self.port = int(self.where["agent"].split()[1])
        self.passwords = json.loads(pathlib.Path(self.where["users"]).read_text())

    def client(self):
        return Client(self.port)

    def calls(self, since=0):
        """The call record's entries after sequence `since`."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("GET", f"/sim/calls?since={since}")
            response = connection.getresponse()
            assert response.status == 200, response.status
            return json.loads(response.read())
        finally:
            connection.close()


def describe(root, description):
    """Writes the host description under `root` whole and renames it into place, so that a host that runs
    reads the old one or the new one and nothing between: what it reads at each call, such as the host
    agent's advanced options, then changes with it."""
    path = pathlib.Path(root) / "etc/drumel/host.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    written = path.with_name(path.name + ".new")
    written.write_text(json.dumps(description))
    os.replace(written, path)


@contextlib.contextmanager
def served_root(root, description=None, log_level=None):
    """`host-sim` under `root`, described by `description` (the host file's object) when given, with the
    management configuration pointing at its agent and XERA_ROOT set to `root`: a provider module that the
    process then imports talks to this host."""
    root = pathlib.Path(root)
    (root / "etc/drumel/xera").mkdir(parents=True, exist_ok=True)
    if description is not None:
        describe(root, description)
    with Host(root) as host:
        log = "" if log_level is None else f"<log><level>{log_level}</level></log>"
        (root / "etc/drumel/xera/xeramgmt-config.xml").write_text(
            f"<config>{log}<plend><httpPort>{host.port}</httpPort></plend></config>")
        os.environ["XERA_ROOT"] = str(root)
        yield host
