"""`make serve` (sim/daemon/serve.py) as a person runs it: the host that it starts, what stops it, and that
nothing it started or wrote outlives it."""

import json
import os
import pathlib
import re
import selectors
import signal
import subprocess
import sys
import time

import pytest

import simhost
from simhost import SYSTEM, element

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "sim" / "daemon" / "serve.py"
DEMO_DISKS = ["naa.cache1", "naa.capacity1", "naa.capacity2"]
BANNER_END = "Ctrl-C stops both."
WAIT_SECONDS = 30


class Serve:
    """serve.py running until stopped: its root, its ports and its children, from its banner."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([sys.executable, str(SCRIPT), *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.banner = self.read_banner()
        self.root = pathlib.Path(re.search(r"under (\S+)", self.banner).group(1))
        self.soap = int(re.search(r"management SOAP +http://127.0.0.1:(\d+)/sdk", self.banner).group(1))
        self.passwords = json.loads(pathlib.Path(re.search(r"passwords +(\S+)", self.banner).group(1)).read_text())
        self.children = children(self.process.pid)

    def read_banner(self):
        """Its standard output up to the banner's last line, read unbuffered so that waiting sees every byte."""
        text = ""
        fd = self.process.stdout.fileno()
        with selectors.DefaultSelector() as waiting:
            waiting.register(fd, selectors.EVENT_READ)
            deadline = time.monotonic() + WAIT_SECONDS
            while BANNER_END not in text:
                if not waiting.select(max(0, deadline - time.monotonic())):
                    self.process.kill()
                    raise AssertionError(f"serve printed no banner in time: {text}")
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise AssertionError(f"serve ended before it served: {text} {self.process.stderr.read()}")
                text += chunk.decode()
        return text

    def disks(self):
        client = simhost.Client(self.soap)
        try:
            client.call("Login", "SessionManager", "xera-sessionmgr",
                        element("userName", "root") + element("password", self.passwords["root"]))
            return [result.findtext("{*}disk/{*}canonicalName") for result in
                    client.call_list("QueryDisksForXera", *SYSTEM)]
        finally:
            client.close()

    def wait(self):
        """serve's exit status and what it wrote to standard error."""
        try:
            self.process.wait(timeout=WAIT_SECONDS)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        return self.process.returncode, self.process.stderr.read()


def children(pid):
    """The programs whose parent is `pid`, as host-sim and xeraperfsvc by their command lines."""
    found = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            parent = int(stat.read_text().rsplit(")", 1)[1].split()[1])
            command = (stat.parent / "cmdline").read_bytes().split(b"\0")
        except (OSError, IndexError):
            continue
        if parent == pid:
            name = next((pathlib.Path(part.decode()).stem for part in command
                         if part.endswith((b"host-sim", b"xeraperfsvc.py"))), command[0].decode())
            found[name] = int(stat.parent.name)
    return found


def gone(pid):
    """Whether the process has ended (a zombie has) within the wait."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            return True
        if state in ("Z", "X"):
            return True
        time.sleep(0.05)
    return False


@pytest.fixture
def description(tmp_path):
    path = tmp_path / "one disk.json"
    path.write_text(json.dumps({"nodeUuid": "52a3c1f0-0000-4000-8000-0000000000e1",
                                "disks": [{"name": "naa.only", "ssd": True, "capacityBytes": 400000000000}]}))
    return path


@pytest.mark.parametrize("stop, own_host", [(signal.SIGHUP, False), (signal.SIGTERM, True), (signal.SIGINT, True)])
def test_serves_the_demo_host_or_the_one_given_and_a_stop_signal_removes_everything(description, stop, own_host):
    serve = Serve("--host", str(description)) if own_host else Serve()
    assert set(serve.children) == {"host-sim", "xeraperfsvc"}, serve.children
    assert f"host description  {description if own_host else ''}" in serve.banner
    assert serve.disks() == (["naa.only"] if own_host else DEMO_DISKS)
    serve.process.send_signal(stop)
    assert serve.wait() == (0, "")
    assert not serve.root.exists()
    assert all(gone(pid) for pid in serve.children.values())


def test_its_programs_end_when_serve_is_killed():
    serve = Serve()
    serve.process.kill()
    serve.wait()
    try:
        assert all(gone(pid) for pid in serve.children.values()), serve.children
    finally:
        subprocess.run(["rm", "-rf", str(serve.root)], check=True)


@pytest.mark.parametrize("program", ["host-sim", "xeraperfsvc"])
def test_a_program_that_ends_stops_serve_which_says_which(program):
    serve = Serve()
    os.kill(serve.children[program], signal.SIGKILL)
    status, said = serve.wait()
    assert status == 1 and f"serve: {program} ended (killed by SIGKILL); stopping." in said, said
    assert not serve.root.exists()
    assert all(gone(pid) for pid in serve.children.values())


@pytest.mark.parametrize("text, refusal", [
    ('{"disks": [{"name": 7}]}', 'a disk\'s "name" is not a text'),
    ("not json", "Invalid host description"),
])
def test_a_description_that_the_host_refuses_ends_serve_with_the_reason(tmp_path, text, refusal):
    path = tmp_path / "host.json"
    path.write_text(text)
    result = subprocess.run([sys.executable, str(SCRIPT), "--host", str(path)], capture_output=True, text=True,
                            timeout=WAIT_SECONDS)
    assert result.returncode == 1, result.stderr
    # The reason and the description that it is about on one line.
    assert re.search(f"{re.escape(refusal)}.* \\(host description {re.escape(str(path))}\\)$", result.stderr,
                     re.MULTILINE), result.stderr
    missing = subprocess.run([sys.executable, str(SCRIPT), "--host", str(tmp_path / "none.json")],
                             capture_output=True, text=True, timeout=WAIT_SECONDS)
    assert missing.returncode == 2
    assert f"serve: cannot read the host description {tmp_path / 'none.json'}" in missing.stderr


def test_without_xera_build_it_says_what_to_set():
    environment = {name: value for name, value in os.environ.items() if name != "XERA_BUILD"}
    result = subprocess.run([sys.executable, str(SCRIPT)], env=environment, capture_output=True, text=True,
                            timeout=WAIT_SECONDS)
    assert result.returncode == 2
    assert result.stderr.startswith("serve: XERA_BUILD is not set: set it to the build folder"), result.stderr
