"""PyXeraMOProvider's maintenance mode on a host of a two-member cluster: a maintenance specification
without a decommission mode of its own takes the one that the host's advanced option
"XERA.DefaultHostDecommissionMode" names, as the option stands when the host enters maintenance mode."""

import json

import pytest

import PybrelTesting as testing
import pybrel
import simhost
from simhost import run_task

kiv = pybrel.types.kiv
OPTION = "XERA.DefaultHostDecommissionMode"
HOST = {
    "nodeUuid": "52a3c1f0-0000-4000-8000-0000000000aa", "hostName": "host-1.example",
    "peers": [{"nodeUuid": "52a3c1f0-0000-4000-8000-0000000000bb", "hostName": "host-2.example"}],
}


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    with simhost.served_root(tmp_path_factory.mktemp("host"), HOST, "verbose") as running:
        yield running


@pytest.fixture(scope="module")
def agent(host):
    client = host.client()
    client.login("root", host.passwords["root"])
    yield client
    client.close()


@pytest.fixture(scope="module")
def module(host, agent):
    import PyXeraMOProvider

    def join(task):
        return PyXeraMOProvider.Update(kiv.xera.host.ConfigInfo(enabled=True), task, {})

    testing.CaptureLogs()
    assert run_task(agent, join) == ("success", None)
    assert len(PyXeraMOProvider.QueryHostStatus().memberUuid) == 2
    return PyXeraMOProvider


def kept_state(host):
    """The decommission state that the host keeps across restarts: (decommissioned, mode)."""
    state = json.loads((host.root / "etc/drumel/xeralib/host.json").read_text())["decom"]
    return state["decommissioned"], state["mode"]


def logged(text):
    return sum(text in line for line in testing.LogLines())


def spec(action=None):
    mode = kiv.xera.host.DecommissionMode(objectAction=action) if action else None
    return kiv.host.MaintenanceSpec(xeraMode=mode)


ABSENT = object()


@pytest.mark.parametrize("option, maintenance, mode, text", [
    ("noAction", None, 1, "No Action"),
    ("evacuateAllData", spec(), 3, "Evacuate xERA Data"),
    ("EVACUATEALLDATA", None, 3, "Evacuate xERA Data"),
    ("NoAction", None, 1, "No Action"),
    ("moveEverything", None, 2, "Ensure Accessibility"),
    (None, None, 2, "Ensure Accessibility"),    # an option without a value
    (ABSENT, None, 2, "Ensure Accessibility"),  # a host without the option
    # The specification's own mode goes before the host's.
    ("evacuateAllData", spec("ensureObjectAccessibility"), 2, "Ensure Accessibility"),
], ids=["noAction", "evacuateAllData", "upper case", "mixed case", "unknown", "no value", "absent", "own mode"])
def test_maintenance_mode_takes_the_hosts_default_mode_as_the_option_stands(host, agent, module, option, maintenance,
                                                                            mode, text):
    # The host runs on; only its description changes.
    simhost.describe(host.root, dict(HOST, advancedOptions={} if option is ABSENT else {OPTION: option}))
    testing.CaptureLogs()
    assert run_task(agent, module.EnterMaintenanceMode, maintenance, 0) == ("success", None)
    assert kept_state(host) == (1, mode)
    assert logged(f"Number of nodes in cluster: 2. Decommission mode: {text}") == 1
    assert logged("Failed to read advanced config option for default decommission mode") == (option is ABSENT)
    assert run_task(agent, module.ExitMaintenanceMode, 0) == ("success", None)
    assert kept_state(host) == (0, 0)
