"""The bridge's connection to the local host agent logs in as the management service's own user, with the
password of the agent's users file, and again once the agent has ended that session."""

import os

import pytest

import PybrelTesting as bridge
import pybrel
import simhost


@pytest.fixture
def host(tmp_path, monkeypatch):
    # The bridge finds the users file under the same root as the host does.
    monkeypatch.setenv("XERA_ROOT", str(tmp_path))
    with simhost.Host(tmp_path) as running:
        yield running


def logins_and_tasks(host):
    return [(call["method"], call["user"], call["refusal"]) for call in host.calls()
            if call["method"] in ("Login", "CreateTask")]


def test_calls_that_need_a_login_run_as_the_service_and_log_in_again_after_the_session_ends(host):
    bridge.CaptureLogs()
    keys = bridge.CreateLocalTasks(host.port, 3, True)
    assert len(set(keys)) == 3
    # A call refused for its ended session is made once more after a new login.
    assert logins_and_tasks(host) == [
        ("Login", "", ""), ("CreateTask", "xeramgmtd", ""),
        ("CreateTask", "", "NotAuthenticated"), ("Login", "", ""), ("CreateTask", "xeramgmtd", ""),
        ("CreateTask", "", "NotAuthenticated"), ("Login", "", ""), ("CreateTask", "xeramgmtd", "")]
    assert not any(host.passwords["xeramgmtd"] in line for line in bridge.LogLines())


@pytest.mark.parametrize("change, error", [
    (lambda path: os.chmod(path, 0o640), "may be read by others"),
    (lambda path: path.write_text('{"root": "x"}'), "has no password for the user 'xeramgmtd'"),
    (lambda path: path.write_text("not json"), "is no JSON"),
    (lambda path: path.unlink(), "cannot be read"),
])
def test_a_users_file_that_gives_no_password_safely_fails_the_call_before_any_login(host, change, error):
    change(host.root / "etc/drumel/plend/users.json")
    with pytest.raises(pybrel.types.ixdal.RuntimeFault, match=error):
        bridge.CreateLocalTasks(host.port, 1, False)
    assert logins_and_tasks(host) == []
