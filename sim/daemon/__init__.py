"""The management daemon for tests: starts `xeraperfsvc.py` beside a simulated host and speaks to it.

    with simhost.Host(root) as host, daemon.Daemon(host) as service:
        client = service.client()
        client.login("root", host.passwords["root"])
        browser = service.browser()        # over the browser's pipe, or its port when given one

The clients are Python's http.client with hand-written envelopes and forms, as a peer would send them.
"""

import http.client
import pathlib
import re
import socket
import sys
import urllib.parse

import simhost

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


class Daemon(simhost.Process):
    """`xeraperfsvc.py` running beside `host` until stopped, with where it serves (`where`)."""

    def __init__(self, host, *arguments, end_with_parent=False):
        self.host = host
        command = [sys.executable, str(SCRIPT), "--agent-port", str(host.port), *map(str, arguments)]
        super().__init__("xeraperfsvc", command, host.root, end_with_parent)
        self.port = int(self.where["soap"].split()[1])

    def client(self):
        return simhost.Client(self.port)

    def browser(self):
        where = self.where["mob"]
        if where.isdigit():
            return Browser(http.client.HTTPConnection("127.0.0.1", int(where), timeout=30))
        return Browser(PipeConnection(where))
