"""The four modules in one daemon: whichever of the management server and the provider module is loaded
first sets up the core runtime, and every module then answers its part of a SOAP client's calls."""

import json
import time

import pytest

import daemon
import simhost
from simhost import PERF, SYSTEM, element

NODE = "52a3c1f0-0000-4000-8000-0000000000e1"
HOST = {"nodeUuid": NODE, "hostName": "one-process.example",
        "disks": [{"name": "naa.cache1", "ssd": True}, {"name": "naa.capacity1"}]}


@pytest.fixture
def host(tmp_path):
    (tmp_path / "etc/drumel").mkdir(parents=True)
    (tmp_path / "etc/drumel/host.json").write_text(json.dumps(HOST))
    with simhost.Host(tmp_path) as running:
        yield running


def disk_series(client):
    """The latest sample of each disk state in the statistics that the performance manager keeps."""
    query = f"<querySpecs><entityRefId>disks:{NODE}</entityRefId><group>disks</group></querySpecs>"
    records = client.call_list("XeraPerfQueryPerf", *PERF, query)
    return {value.findtext("{*}metricId/{*}label"): (value.findtext("{*}values") or "").split(",")[-1]
            for record in records for value in record.findall("{*}value")}


@pytest.mark.parametrize("order", [(), ("--provider-first",)], ids=["server-first", "provider-first"])
def test_each_module_answers_whichever_loads_first(host, order):
    with daemon.Daemon(host, *order) as service:
        client = service.client()
        # The management server: its login, access check and browser.
        client.call("Login", "SessionManager", "xera-sessionmgr",
                    element("userName", "root") + element("password", host.passwords["root"]))
        assert client.call("XeraQueryMobStatus", "XeraDebugSystem", "xeraDebugSystem").text == "started"

        # The provider module: the host is no cluster member yet.
        status = client.call("QueryHostStatus", *SYSTEM)
        assert status.findtext("{*}nodeState/{*}state") == "disabled" and status.findall("{*}memberUuid") == []

        # The health bindings: no component is unhealthy on a host without a group.
        cluster = '<cluster type="ClusterComputeResource">domain-c1</cluster>'
        assert client.call_list("XeraPerfQueryClusterHealth", *PERF, cluster) == []

        # The performance query module, over samples of the provider's disk states.
        assert client.call("XeraPerfStartStatsCollector", *PERF).text == "true"
        deadline = time.monotonic() + 30
        while not (series := disk_series(client)).get("inUse"):
            assert time.monotonic() < deadline, "no disk sample was queried in time"
            time.sleep(0.1)
        # Whatever their states, the sample counts the host's two disks.
        assert sum(int(series[state]) for state in ("inUse", "eligible", "other")) == 2, series
        client.call("XeraPerfStopStatsCollector", *PERF)
        client.close()
    log = service.log.read_text()
    assert service.process.returncode == 0, log[-2000:]
    # The modules did start in the order asked for.
    started = [log.index(line) for line in ("[XeraMgmtServer] Initialized", "[XeraSystem] __main__ is from")]
    assert started == sorted(started, reverse=bool(order)), log[:2000]
