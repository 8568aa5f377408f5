"""The browser of the management server in this process, beside a simulated host: what Python code that
serves a browser call sees of its caller, and the browser's calls passing the validator."""

import os
import pathlib
import tempfile

ROOT = pathlib.Path(tempfile.mkdtemp(prefix="mgmt-browser-"))
os.environ["XERA_ROOT"] = str(ROOT)

import pytest  # noqa: E402

import _XeraMgmtServer as server  # noqa: E402
import daemon  # noqa: E402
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
        pybrel.GetMoManager().RegisterObjects([Debug("xeraDebugSystem")])
        server.Init("xeramgmtd-test", httpPort=running.port)
        server.StartMobServer(force=True)
        yield running
        server.StopMobServer()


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
