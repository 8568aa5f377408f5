"""The daemon's performance manager ("xera-perf-manager"): a statistics collector that samples the host's
disks once a second into a SQLite statistics database, metric queries over it through XeraPerfQuery, and
the health of the host's storage components through pyXeraHealth."""

import contextlib
import os
import pathlib
import sqlite3
import sys
import threading
import time

import pybrel
import pyXeraHealth
import XeraPerfQuery

kiv = pybrel.types.kiv

MANAGER_ID = "xera-perf-manager"
DATABASE = "/var/lib/drumel/xera/stats/disks.db"
INTERVAL = 1
# The statistics of the host's disks, by the states that the provider reports for them.
DISK_QUERY = "SELECT t, inUse, eligible, other FROM disks ORDER BY t"
# The query module passes SQLite's result codes on; a query that meets the sampler's write lock gets
# SQLITE_BUSY and is asked again a few times.
BUSY = "DB error code: 5,"
BUSY_TRIES = 20
BUSY_PAUSE = 0.05

PRIVILEGES = {
    "XeraPerformanceManager": {"QueryXeraPerf": "System.Read", "QueryClusterHealth": "System.Read",
                               "StartStatsCollector": "Global.Settings", "StopStatsCollector": "Global.Settings"},
}


def host_path(path):
    return pathlib.Path(os.environ.get("XERA_ROOT", "") + path)


class DiskSampler:
    """Writes one row of disk counts a second until stopped."""

    def __init__(self, provider, path):
        self.provider = provider
        self.path = path
        self.stopping = threading.Event()
        self.thread = None

    def sample(self, connection):
        states = [result.state for result in self.provider.QueryDisksForXera(None) or []]
        in_use, eligible = states.count("inUse"), states.count("eligible")
        connection.execute("INSERT INTO disks VALUES (?, ?, ?, ?)",
                           (int(time.time()), in_use, eligible, len(states) - in_use - eligible))
        connection.commit()

    def run(self):
        connection = sqlite3.connect(self.path)
        try:
            while not self.stopping.is_set():
                try:
                    self.sample(connection)
                except Exception as failure:  # noqa: BLE001 - a failed sample is only a gap in the series
                    print(f"disk sample failed: {failure}", file=sys.stderr)
                self.stopping.wait(INTERVAL)
        finally:
            connection.close()

    def start(self):
        if self.thread is not None:
            return False
        self.path.parent.mkdir(parents=True, exist_ok=True)
        with contextlib.closing(sqlite3.connect(self.path)) as connection:
            # Queries read while the sampler writes.
            connection.execute("PRAGMA journal_mode=WAL")
            connection.execute("CREATE TABLE IF NOT EXISTS disks(t INTEGER, inUse, eligible, other)")
        self.stopping.clear()
        self.thread = threading.Thread(target=self.run, name="disk-sampler", daemon=True)
        self.thread.start()
        return True

    def stop(self):
        if self.thread is None:
            return False
        self.stopping.set()
        self.thread.join()
        self.thread = None
        return True


class PerformanceManager(kiv.cluster.XeraPerformanceManager):
    def __init__(self, moId, provider):
        super().__init__(moId)
        self.sampler = DiskSampler(provider, host_path(DATABASE))
        XeraPerfQuery.Init(INTERVAL)

    def StartStatsCollector(self):
        return self.sampler.start()

    def StopStatsCollector(self):
        return self.sampler.stop()

    def QueryXeraPerf(self, querySpecs, cluster):
        """The disk statistics, for each spec whose entity is "disks" or this host's disks ("disks:<node>")."""
        specs = {}
        for spec in querySpecs or []:
            if spec.entityRefId.split(":", 1)[0] != "disks":
                raise kiv.fault.NotFound()
            specs[spec.entityRefId] = {"sqlList": [(str(self.sampler.path), DISK_QUERY)],
                                       "interval": str(spec.interval or INTERVAL), "group": spec.group or "disks"}
        if not specs:
            return []
        for attempt in range(BUSY_TRIES):
            try:
                return XeraPerfQuery.ExecEntityQuery(specs, 1)
            except RuntimeError as failure:
                if BUSY not in str(failure) or attempt + 1 == BUSY_TRIES:
                    raise
                time.sleep(BUSY_PAUSE)

    def QueryClusterHealth(self, cluster):
        """The components of this host's disks that are not healthy, with their state."""
        return [kiv.KeyValue(key=uuid, value=state) for uuid, state in sorted(pyXeraHealth.GetXeraComponentsHealth().items())]

    def close(self):
        self.sampler.stop()
        XeraPerfQuery.Deinit()
