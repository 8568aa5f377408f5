"""The simulated host's kernel values, written from its description, as the host's readers see them."""

import ctypes
import json
import os
import re

import pytest

import pyXeraHealth as health
import simhost
from simhost import smart

INVALID = 10
DATA_UUID = "52a3c1f0-0000-4000-8000-00000000d001"


def uuid(n):
    return f"52a3c1f0-0000-4000-8000-{n:012x}"


DESCRIPTION = {
    "disks": [
        {"name": "naa.data", "capacityBytes": 4000000, "smart": {"smartdrivetemperature": {"value": 41}},
         "store": {"uuid": DATA_UUID, "components": [
             {"uuid": uuid(1), "state": INVALID, "bytesUsed": 4096}, {"uuid": uuid(2), "state": 0}],
             "recoveredComponents": [{"uuid": uuid(3), "state": INVALID, "recoveredAt": 77}]}},
        # A flash disk that is not capacity flash is a cache disk, whose components are passed over.
        {"name": "naa.cache", "ssd": True, "store": {"components": [{"uuid": uuid(4), "state": INVALID}]}},
        # Not one of the object store's disks.
        {"name": "naa.boot", "boot": True},
    ],
    "kernel": {
        "options": {"XERA": {"PraxDedupRatio": 250}},
        "enforceEncryptedPlacement": True,
        "statistics": {
            "/nukModules/tessr/info": {"version": "7.0.1", "flags": 255, "epoch": -1,
                                       "generation": "0xffffffffffffffff"},
            "/nukModules/tessr/queues/lookup/stats": {"operations": 12, "pending": 3},
            "/worldlets/objs/ZOB-owner/stats": {"runTime": 9, "runTimeHisto": [1, 2, 3, 4], "priority": 5},
            "/worldlets/objs/idle/stats": {"runTime": 1},
            "/sched/pcpus/1/stats": {"readyTime": 6},
            f"/nukModules/kril/disks/{DATA_UUID}/rcReadQStats": {"bytes": 512},
            "/nukModules/xera/zob/clientStats": [{"ops": 4}, {"errors": -2}],
            "/nukModules/xera/zob/compmgrStats": [7, 8, 9],
        },
    },
}


@pytest.fixture
def host(tmp_path, monkeypatch):
    """Starts a host from a description under a root that this process's readers share."""
    monkeypatch.setenv("XERA_ROOT", str(tmp_path))
    started = []

    def start(description):
        path = tmp_path / "etc/drumel/host.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(description))
        smart.write_devices(tmp_path, description)
        started.append(simhost.Host(tmp_path))
        return started[-1]

    yield start
    for process in started:
        assert process.stop() == 0


def library():
    return ctypes.CDLL(os.path.join(os.environ["XERA_BUILD"], "lib", "libxerahealthlib.so"))


def dump():
    text = ctypes.c_void_p()
    lib = library()
    assert lib.QsnDump_BuildJsonToStr(ctypes.byref(text)) == 0
    try:
        # The dump prints hexadecimal numbers bare, which JSON has not: read them as texts.
        return json.loads(re.sub(r"(?<=[:\[,] )(0x[0-9a-f]+)", r'"\1"', ctypes.string_at(text.value).decode()))
    finally:
        ctypes.CDLL(None).free(text)


def test_components_and_smart_statistics_come_from_the_description(host):
    host(DESCRIPTION)
    assert health.GetXeraComponentsHealth() == {uuid(1): "Invalid state", uuid(3): "Invalid state"}
    stats = health.GetSmartStats(["naa.data", "naa.boot"])
    assert {"Parameter": "smartdrivetemperature", "Value": 41} in stats["naa.data"]
    assert stats["naa.boot"] == "CANNOT open device"


def test_options_come_from_the_description_and_otherwise_are_the_kernel_defaults(host):
    read = library().PxdbReadQsnConfigOptionIntValue
    value = ctypes.c_uint32()
    host(DESCRIPTION)
    assert read(b"PraxDedupRatio", ctypes.byref(value)) == 0 and value.value == 250
    assert read(b"HftOverride", ctypes.byref(value)) == 0 and value.value == 1


def test_the_statistics_dump_shows_the_description(host):
    host(DESCRIPTION)
    document = dump()
    assert document["tessr.info"] == {"version": "7.0.1", "flags": "0xff", "epoch": -1,
                                      "generation": 2**64 - 1, "nodeCount": 0, "role": 0}
    assert document["tessr.queues"]["lookup"]["stats"]["operations"] == 12
    assert list(document["worldlets"]) == ["ZOB-owner"]
    assert "runTimeHisto" not in document["worldlets"]["ZOB-owner"]["stats"]
    assert document["worldlets"]["ZOB-owner"]["stats"]["priority"] == 5
    assert document["pcpus"]["1"]["stats"]["readyTime"] == 6
    disks = document["kril.disks"]
    assert set(disks) == {DATA_UUID, next(name for name in disks if name != DATA_UUID)}
    data = disks[DATA_UUID]
    assert data["info"]["name"] == "naa.data" and data["info"]["capacity"] == 4000000
    assert data["info"]["type"] == "data" and data["info"]["mounted"] == 1 and data["info"]["unusable"] == 0
    assert data["rcReadQStats"]["bytes"] == 512
    cache = next(disk for name, disk in disks.items() if name != DATA_UUID)
    assert cache["info"]["type"] == "cache" and cache["info"]["isSsd"] == 1
    assert document["zob.client.stats"] == [{"ops": 4, "errors": 0}, {"ops": 0, "errors": -2}]
    assert document["zob.compmgr.stats"] == [7, 8, 9]
    # What the description leaves out reads as zeros.
    assert document["system.mem"] == {"total": 0, "free": 0, "loadPercent": 0}


@pytest.mark.parametrize("kernel, disk, refusal", [
    ({"options": {"XERA": {"NoSuchOption": 1}}}, {}, "config/XERA/intOpts/NoSuchOption"),
    ({"options": {"XERA": {"HftOverride": 4}}}, {}, "config/XERA/intOpts/HftOverride"),
    ({"statistics": {"/nukModules/tessr/nothing": {"a": 1}}}, {}, "no \"nothing\""),
    ({"statistics": {"/nukModules/tessr/info": {"epochs": 1}}}, {}, "/nukModules/tessr/info"),
    ({"statistics": {"/nukModules/tessr/info": {"role": 256}}}, {}, "/nukModules/tessr/info"),
    ({"statistics": {"/nukModules/tessr/../info": {}}}, {}, "no path of the tree"),
    ({}, {"store": {"components": [{"state": 10}]}}, "no UUID"),
    ({}, {"store": {"uuid": "a/b"}}, "cannot name it"),
    ({}, {"store": {"formatVersion": 256}}, "/info"),
])
def test_a_description_that_no_kernel_could_have_is_refused(host, tmp_path, kernel, disk, refusal):
    with pytest.raises(RuntimeError, match="ended before it was ready") as failure:
        host({"disks": [{"name": "naa.1", **disk}], "kernel": kernel})
    assert f"invalid host description {tmp_path / 'etc/drumel/host.json'}: " in str(failure.value)
    assert refusal in str(failure.value)


@pytest.mark.parametrize("description, refusal", [
    ({"disks": [{"name": 7}]}, 'a disk\'s "name" is not a text'),
    ({"disks": [{"name": "naa.1", "capacityBytes": -1}]}, 'disk member "capacityBytes" is not a count'),
    ({"disks": [{"name": "naa.1", "capacityBytes": True}]}, 'disk member "capacityBytes" is not a count'),
    ({"disks": [{"name": "naa.1", "capacityBytes": 4.0e12}]}, 'disk member "capacityBytes" is not a count'),
    ({"disks": [{"name": "naa.1", "capacityBytes": "4000000000000"}]}, 'disk member "capacityBytes" is not a count'),
    ({"nodeUuid": "52a3c1f0-0000-4000-8000-00000000zzzz"}, '"nodeUuid" is not a UUID'),
])
def test_a_description_that_the_hosts_libraries_would_refuse_keeps_it_from_starting(host, tmp_path, description,
                                                                                      refusal):
    with pytest.raises(RuntimeError, match="ended before it was ready") as failure:
        host(description)
    assert f"Invalid host description {tmp_path / 'etc/drumel/host.json'}: {refusal}" in str(failure.value)


def test_a_restart_writes_the_values_anew(host, tmp_path):
    (tmp_path / "var/run/drumel/qsn").mkdir(parents=True)
    (tmp_path / "var/run/drumel/qsn/signature").write_text("0" * 32 + " 2020-01-01 other\n")
    host(DESCRIPTION).stop()
    host({"disks": [{"name": "naa.1", "store": {}}]})
    document = dump()
    assert document["tessr.queues"] == {} and document["zob.compmgr.stats"] == [0, 0, 0]
    assert len(document["kril.disks"]) == 1
    assert health.GetXeraComponentsHealth() == {}
    # The kernel's build is not the description's: it stays.
    assert (tmp_path / "var/run/drumel/qsn/signature").exists()


def test_a_description_cannot_replace_the_kernels_signature(host, tmp_path):
    signature = tmp_path / "var/run/drumel/qsn/signature"
    signature.parent.mkdir(parents=True)
    signature.write_text("0" * 32 + " 2020-01-01 other\n")
    with pytest.raises(RuntimeError, match="ended before it was ready") as failure:
        host({"disks": [], "kernel": {"statistics": {"/signature": {"a": 1}}}})
    assert "/signature is no node of the kernel" in str(failure.value)
    assert signature.read_text() == "0" * 32 + " 2020-01-01 other\n"
