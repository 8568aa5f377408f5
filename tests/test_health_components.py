"""pyXeraHealth.GetXeraComponentsHealth over the system-information tree's stand-in."""

import ctypes
import os
import pathlib

import pytest

import pyXeraHealth as health

DISKS = "var/run/drumel/qsn/nukModules/kril/disks"
FAILED = "^Failed to get KRIL components health status$"
INVALID = 10


class Kernel:
    """Writes the records of the object store's disks and their components, as the simulated host does."""

    def __init__(self, root):
        self.disks = pathlib.Path(root) / DISKS

    def disk(self, name, kind="data", components=(), recovered=()):
        folder = self.disks / name
        folder.mkdir(parents=True)
        (folder / "info").write_text(f"name {name[:8]}\ntype {kind}\nmounted 1\n")
        # Present even when empty, as the kernel's lists are.
        (folder / "components").mkdir()
        (folder / "recoveredComponents").mkdir()
        for component, uuid, state in components:
            self.write(folder / "components" / component, f"uuid {uuid}\nstate {state}\nbytesUsed 4096\n")
        for component, uuid, state in recovered:
            self.write(folder / "recoveredComponents" / component,
                       f"recoveredAt 77\ncomponent.uuid {uuid}\ncomponent.state {state}\n")
        return folder

    @staticmethod
    def write(folder, text):
        folder.mkdir()
        (folder / "info").write_text(text)


@pytest.fixture
def kernel(tmp_path, monkeypatch):
    monkeypatch.setenv("XERA_ROOT", str(tmp_path))
    return Kernel(tmp_path)


@pytest.fixture
def faults():
    library = ctypes.CDLL(os.path.join(os.environ["XERA_BUILD"], "lib", "libxerabase.so"))
    library.XeraFaults_Reset()
    yield library
    library.XeraFaults_Reset()


def uuid(n):
    return f"52a3c1f0-0000-4000-8000-{n:012x}"


def test_components_in_the_invalid_state_are_listed_by_uuid(kernel):
    kernel.disk("d1", components=[("c1", uuid(1), INVALID), ("c2", uuid(2), 0), ("c3", uuid(3), 11)],
                recovered=[("c4", uuid(4), INVALID), ("c5", uuid(5), 9)])
    kernel.disk("d2", kind="data-capacity", components=[("c6", uuid(6), INVALID)])
    assert health.GetXeraComponentsHealth() == {uuid(1): "Invalid state", uuid(4): "Invalid state",
                                                uuid(6): "Invalid state"}
    # Positional arguments are ignored.
    assert len(health.GetXeraComponentsHealth(1, "x")) == 3


def test_cache_disks_are_passed_over(kernel):
    kernel.disk("d1", kind="cache", components=[("c1", uuid(1), INVALID)])
    kernel.disk("d2", kind="cacheTier", recovered=[("c2", uuid(2), INVALID)])
    assert health.GetXeraComponentsHealth() == {}
    kernel.disk("d3", kind="acache", components=[("c3", uuid(3), INVALID)])
    assert health.GetXeraComponentsHealth() == {uuid(3): "Invalid state"}


def test_a_component_in_both_lists_is_listed_once(kernel):
    kernel.disk("d1", components=[("c1", uuid(1), INVALID)], recovered=[("c1", uuid(1), INVALID)])
    assert health.GetXeraComponentsHealth() == {uuid(1): "Invalid state"}


def test_no_disks_means_no_components(kernel):
    kernel.disks.mkdir(parents=True)
    assert health.GetXeraComponentsHealth() == {}


def test_a_uuid_text_is_bounded(kernel):
    # The kernel's field holds 64 bytes, which need not end in a NUL; the entry keeps at most 63.
    kernel.disk("d1", components=[("c1", "u" * 100, INVALID), ("c2", "\u00e9" * 40, INVALID)])
    # A text cut inside a character keeps what it can.
    assert health.GetXeraComponentsHealth() == {"u" * 63: "Invalid state",
                                                "\u00e9" * 31 + "\ufffd": "Invalid state"}


def test_records_of_different_sizes_are_each_read_whole(kernel):
    # A recovered component's record is larger than a component's, and holds it nested: the first list
    # component must not size the reads of the other list.
    kernel.disk("d1", components=[("c1", uuid(1), 0)], recovered=[("c2", uuid(2), INVALID)])
    kernel.disk("d2", recovered=[("c3", uuid(3), INVALID)], components=[("c4", uuid(4), INVALID)])
    assert health.GetXeraComponentsHealth() == {uuid(2): "Invalid state", uuid(3): "Invalid state",
                                                uuid(4): "Invalid state"}


@pytest.mark.parametrize("point", [
    "pendra.QSN_ParamListCreate", "pendra.QSN_GetInstanceListAlloc", "pendra.QSN_NodeInfoLookup",
    "pendra.QSN_ChildNodeLookup", "pendra.QSN_GetModuleIDForModule", "pendra.QSN_LookupOutputTypeOfGet",
    "pendra.QSN_Get", "pendra.QSN_ParamListAddString",
])
def test_any_failing_tree_call_fails_the_call(kernel, faults, point):
    kernel.disk("d1", components=[("c1", uuid(1), INVALID)], recovered=[("c2", uuid(2), INVALID)])
    expected = {uuid(1): "Invalid state", uuid(2): "Invalid state"}
    # Fail each call of the point in turn, until a run passes with none left to fail.
    for nth in range(1, 200):
        faults.XeraFaults_Reset()
        faults.XeraFaults_Fail(point.encode(), nth, 0x0BAD0001, 1)
        try:
            result = health.GetXeraComponentsHealth()
        except RuntimeError as error:
            assert str(error) == "Failed to get KRIL components health status"
            continue
        assert faults.XeraFaults_Fired() == 0
        assert result == expected
        break
    else:
        pytest.fail("the walk never ended")
    assert nth > 1
