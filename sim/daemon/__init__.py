"""The management daemon for tests: starts `xeraperfsvc.py` beside a simulated host and speaks to it.

    with simhost.Host(root) as host, daemon.Daemon(host) as service:
        client = service.client()
        client.login("root", host.passwords["root"])
        browser = service.browser()        # over the browser's pipe, or its port when given one

The clients are Python's http.client with hand-written envelopes and forms, as a peer would send them.
"""

import http.client
import os
import pathlib
import re
import selectors
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

import simhost

START_SECONDS = 30
STOP_SECONDS = 30
SCRIPT = pathlib.Path(__file__).with_name("xeraperfsvc.py")
MOB = "/xera/mob"
BROWSER_COOKIE = "drumel_browse_session"


class PipeConnection(http.client.HTTPConnection):
    """HTTP over a Unix socket."""

    def __init__(self, path, timeout=30):
        super().__init__("localhost", timeout=timeout)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.path)


class Browser:
    """A person at the browser: one connection, its session cookie and the form token of the last page."""

    def __init__(self, connection):
        self.connection = connection
        self.cookie = None
        self.token = None

    def close(self):
        self.connection.close()

    def request(self, method, path, form=None):
        """Returns (status, location, page)."""
        headers = {}
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        if self.cookie:
            headers["Cookie"] = f"{BROWSER_COOKIE}={self.cookie}"
        self.connection.request(method, MOB + path, body=body, headers=headers)
        response = self.connection.getresponse()
        page = response.read().decode()
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and value.startswith(BROWSER_COOKIE + "="):
                self.cookie = value.split(";", 1)[0].split("=", 1)[1] or None
        found = re.search(r'name="token" value="([0-9a-f]+)"', page)
        if found:
            self.token = found.group(1)
        return response.status, response.getheader("Location"), page

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, form):
        return self.request("POST", path, dict(form, token=self.token or ""))

    def login(self, user, password):
        """Posts the login form and, when it is accepted, follows the redirects to the root object's page
        (which carries the form token); returns the login's status and where it sent the browser."""
        status, location, _ = self.request("POST", "/login", {"user": user, "password": password})
        where = location
        while where and where.startswith(MOB):
            where = self.get(where[len(MOB):])[1]
        return status, location

    def logout(self):
        return self.post("/logout", {})


class Daemon:
    """`xeraperfsvc.py` running beside `host` until stopped, with where it serves (`where`)."""

    def __init__(self, host, *arguments):
        self.host = host
        self.log = host.root / "xeraperfsvc.log"
        environment = dict(os.environ, XERA_ROOT=str(host.root))
        command = [sys.executable, str(SCRIPT), "--agent-port", str(host.port), *map(str, arguments)]
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=log)
        self.where = {}
        try:
            self.read_addresses()
        except BaseException:
            self.stop()
            raise
        self.port = int(self.where["soap"].split()[1])

    def read_addresses(self):
        deadline = time.monotonic() + START_SECONDS
        fd = self.process.stdout.fileno()
        pending = b""
        with selectors.DefaultSelector() as waiting:
            waiting.register(fd, selectors.EVENT_READ)
            while True:
                if not waiting.select(max(0, deadline - time.monotonic())):
                    raise RuntimeError("xeraperfsvc was not ready in time")
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RuntimeError(f"xeraperfsvc ended before it was ready: {self.log.read_text()}")
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    name, _, value = line.decode().partition(" ")
                    if name == "ready":
                        return
                    self.where[name] = value

    def client(self):
        return simhost.Client(self.port)

    def browser(self):
        where = self.where["mob"]
        if where.isdigit():
            return Browser(http.client.HTTPConnection("127.0.0.1", int(where), timeout=30))
        return Browser(PipeConnection(where))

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
