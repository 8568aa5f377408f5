"""PyXeraMOProvider's VM object monitor against a simulated host: a watched object's change reaches the host
agent and then the Python callback."""

import queue
import uuid

import pytest

import simhost

STATUS_PROPERTY = '"vm.objectMonitor.objStatusChanged"'


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    with simhost.served_root(tmp_path_factory.mktemp("host")) as running:
        yield running


@pytest.fixture(scope="module")
def module(host):
    import PyXeraMOProvider

    return PyXeraMOProvider


def pushes(host):
    return [call for call in host.calls()
            if call["method"] == "UpdateXeraProperty" and call["arguments"].get("propertyPath") == STATUS_PROPERTY]


def test_a_watched_objects_change_reaches_the_agent_and_then_the_callback(host, module):
    heard = queue.Queue()

    def callback(batch):
        # The agent has the batch before the callback is called.
        heard.put((list(batch), len(pushes(host))))
        return "seen"

    assert module.SetObjStatusCallback(callback) is True
    # An object that the directory does not know is inaccessible: the monitor reports it at once.
    missing = str(uuid.uuid4())
    assert module.VmMonitorWatchObjects([missing, "not a uuid"]) is None
    batch, pushed = heard.get(timeout=60)
    assert len(batch) == 1
    assert batch[0].key == missing
    assert list(batch[0].value) == [False, False, False, True, False]
    assert pushed >= 1

    # A callback that raises is logged; the next batch calls it again.
    def failing(batch):
        heard.put(list(batch))
        raise ValueError("refused")

    assert module.SetObjStatusCallback(failing) is True
    other = str(uuid.uuid4())
    module.VmMonitorWatchObjects([other])
    assert heard.get(timeout=60)[0].key == other
    third = str(uuid.uuid4())
    module.VmMonitorWatchObjects([third])
    assert heard.get(timeout=60)[0].key == third

    assert module.SetObjStatusCallback(None) is True
    for watched in (missing, other, third):
        module.VmMonitorUnwatchObjects([watched])
