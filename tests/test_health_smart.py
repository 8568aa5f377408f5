"""pyXeraHealth.GetSmartStats over the SMART library's stand-in and the simulated host's device files."""

import threading

import pytest

import fault_points
import pyXeraHealth as health
from simhost import smart

NAMES = smart.PARAMETERS


@pytest.fixture
def faults():
    with fault_points.in_this_process() as points:
        yield points


@pytest.fixture
def host(tmp_path, monkeypatch):
    """Writes the SMART data of a host description under a root of the test's own."""
    monkeypatch.setenv("XERA_ROOT", str(tmp_path))
    return lambda *disks: smart.write_devices(tmp_path, {"disks": list(disks)})


def params(**fields):
    """The 13 dictionaries that a device gives, from {parameter: {key: value}} for those it reports."""
    return [{"Parameter": name, **fields.get(name, {})} for name in NAMES]


def test_a_device_reports_only_its_valid_fields(host):
    host({"name": "naa.1", "smart": {"smartdrivetemperature": {"value": 38}}},
         {"name": "/dev/disks/naa.2", "smart": {
             "smarthealthstatus": {"value": 0, "worst": 0, "threshold": 0},
             "smartpoweronhours": {"value": -1, "worst": 2**31 - 1, "threshold": -2**31}}},
         {"name": "naa.3", "smart": {}})
    stats = health.GetSmartStats(["naa.1", "/dev/disks/naa.2", "naa.3"])
    assert stats["naa.1"] == params(smartdrivetemperature={"Value": 38})
    assert list(stats["naa.1"][8]) == ["Parameter", "Value"]
    assert stats["/dev/disks/naa.2"] == params(
        smarthealthstatus={"Value": 0, "Threshold": 0, "Worst": 0},
        smartpoweronhours={"Value": -1, "Threshold": -2**31, "Worst": 2**31 - 1})
    assert stats["naa.3"] == params()
    assert stats["naa.3"][0] == {"Parameter": "smarthealthstatus"}


def test_failed_devices_are_reported_and_the_others_still_read(host):
    host({"name": "naa.1", "smart": {"smartpowercyclecount": {"value": 3}}},
         {"name": "naa.2", "smart": {"unreadable": True}}, {"name": "naa.3"})
    items = ["naa.3", "naa.2", "../naa.1", "naa.1", 7, None, "naa.\udc80", "naa.1\0"]
    stats = health.GetSmartStats(items)
    assert stats == {"naa.3": "CANNOT open device", "naa.2": "GET SMART parameters error",
                     "../naa.1": "CANNOT open device", 7: "CANNOT open device", None: "CANNOT open device",
                     "naa.\udc80": "CANNOT open device", "naa.1\0": "CANNOT open device",
                     "naa.1": params(smartpowercyclecount={"Value": 3})}


def test_the_result_is_keyed_by_the_callers_items(host):
    host({"name": "naa.1", "smart": {}})

    class Name(str):
        pass

    first, second = Name("naa.1"), Name("naa.1")
    stats = health.GetSmartStats([first, "naa.9", second])
    # A name listed twice keeps its last value, under the key that was entered first.
    assert len(stats) == 2 and next(iter(stats)) is first
    assert stats[first] == params()


@pytest.mark.parametrize("argument,text", [
    (("naa.1",), "Unable to parse input disks name list"),
    ("naa.1", "Unable to parse input disks name list"),
    ([], "The input disks name list is empty"),
])
def test_arguments_that_are_refused(host, argument, text):
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        health.GetSmartStats(argument)
    with pytest.raises(RuntimeError, match="^Unable to parse input disks name list$"):
        health.GetSmartStats()


def test_an_unhashable_item_fails_the_call(host):
    with pytest.raises(TypeError):
        health.GetSmartStats([["naa.1"]])


def test_a_list_subclass_is_taken(host):
    host({"name": "naa.1", "smart": {}})
    assert health.GetSmartStats(type("Disks", (list,), {})(["naa.1"])) == {"naa.1": params()}


def test_calls_take_turns_with_the_library_and_read_a_snapshot_of_the_list(host, faults):
    host({"name": "naa.1", "smart": {"smartpoweronhours": {"value": 1}}},
         {"name": "naa.2", "smart": {"smartpoweronhours": {"value": 2}}})
    # The first call stops inside its first read, with the library initialised.
    faults.XeraFaults_Block(b"quorl.smart_get_param_bundle", 1)
    names = [str(n) for n in ("naa.1", "naa.2")]
    results = {}
    first = threading.Thread(target=lambda: results.__setitem__("first", health.GetSmartStats(names)))
    first.start()
    while faults.XeraFaults_Calls(b"quorl.smart_get_param_bundle") == 0:
        threading.Event().wait(0.01)
    # The caller changes its list meanwhile; the call reads the devices it was given.
    names.clear()
    names.append("naa.9")
    second = threading.Thread(target=lambda: results.__setitem__("second", health.GetSmartStats(["naa.2"])))
    second.start()
    # The second call waits for the first one's clean-up; had it cleaned up itself, the first one's read
    # would find the library released.
    second.join(0.5)
    assert faults.XeraFaults_Calls(b"quorl.smart_init") == 1
    faults.XeraFaults_Release()
    first.join(60)
    second.join(60)
    assert results["first"] == {"naa.1": params(smartpoweronhours={"Value": 1}),
                                "naa.2": params(smartpoweronhours={"Value": 2})}
    assert results["second"] == {"naa.2": params(smartpoweronhours={"Value": 2})}
    assert faults.XeraFaults_Calls(b"quorl.smart_init") == faults.XeraFaults_Calls(b"quorl.smart_cleanup") == 2


def test_the_simulated_host_writes_only_what_a_device_can_report(tmp_path):
    smart.write_devices(tmp_path, {"disks": [{"name": "naa.1", "smart": {}}, {"name": "naa.2", "smart": {}}]})
    smart.write_devices(tmp_path, {"disks": [{"name": "naa.2", "smart": {"unreadable": True}}]})
    assert sorted(p.name for p in (tmp_path / smart.DEVICES).iterdir()) == ["naa.2"]
    for bad in ({"smartfoo": {"value": 1}}, {"smarthealthstatus": {"value": 2**31}},
                {"smarthealthstatus": {"maximum": 1}}, {"smarthealthstatus": {"value": True}}):
        with pytest.raises(ValueError):
            smart.device_text(bad)
    with pytest.raises(ValueError):
        smart.write_devices(tmp_path, {"disks": [{"name": "../x", "smart": {}}]})
