"""The whole system under load: eight SOAP clients of the management daemon, with every module loaded, mix
queries, disk operations, configuration updates and maintenance mode for a bounded time while the
cluster in the directory keeps changing underneath (`cluster-churn`). Every logger runs at its finest
level. Afterwards every task has ended, the daemon still answers and exits cleanly, no log holds a
sanitizer's report or any secret that the run used, and, in a run given a duration, the daemon's
allocated bytes and resident set stay flat after the warm-up.

XERA_LOAD_SECONDS sets how long the clients run and has the memory judged, which takes a minute at least;
without it they run 4 s and the memory is not judged. XERA_SEED repeats a run's choices."""

import base64
import hashlib
import hmac
import json
import math
import os
import pathlib
import random
import secrets
import statistics
import sys
import threading
import time
import uuid

import pytest

import simhost
from simhost import PERF, SYSTEM, SYSTEM_EX, XSI, element, local_name, maintenance_spec, plain

NODE = "52a3c1f0-0000-4000-8000-00000000100d"
KMS_CLUSTER = "kms-load"
KMS = {"address": "127.0.0.1", "port": 5696}
HOST = {
    "nodeUuid": NODE, "hostName": "load-host.example",
    "nics": [{"name": "vmk1", "address": "10.0.0.1"}, {"name": "vmk2", "address": "10.0.0.2"}],
    "disks": [{"name": "naa.cache1", "ssd": True, "capacityBytes": 400000000000},
              {"name": "naa.capacity1", "capacityBytes": 4000000000000},
              {"name": "naa.capacity2", "capacityBytes": 4000000000000},
              {"name": "naa.capacity3", "capacityBytes": 4000000000000}],
    "kms": [KMS],
}
DEBUG = ("XeraDebugSystem", "xeraDebugSystem")

CLIENTS = 8
SANITIZED = "LD_PRELOAD" in os.environ
GIVEN_SECONDS = os.environ.get("XERA_LOAD_SECONDS")


def given_seconds():
    """The run's length: XERA_LOAD_SECONDS, a positive number of seconds, or a short run without it."""
    try:
        seconds = float(GIVEN_SECONDS or "4")
    except ValueError:
        seconds = math.nan
    if not math.isfinite(seconds) or seconds <= 0:
        pytest.exit(f"LOAD_SECONDS must be a positive number of seconds, not {GIVEN_SECONDS!r}", returncode=2)
    return seconds


SECONDS = given_seconds()
# A task that runs this long has hung.
TASK_SECONDS = 240 if SANITIZED else 60
SAMPLE_SECONDS = 1.0
# Memory is judged after a warm-up of this long, or of this share of a longer run: through the first half
# minute the resident set still rises in steps of up to 200 KiB as the load reaches its peaks, and the
# allocated bytes settle. The fit then needs this long: the allocated bytes scatter by some 40 KiB from one
# sample to the next, which moves the slope of a fit over a dozen samples by about as much as the limit.
WARM_UP_SECONDS = 30
WARM_UP_SHARE = 0.4
MEASURED_SECONDS = 30
# The shortest run whose memory can be judged.
JUDGED_SECONDS = WARM_UP_SECONDS + MEASURED_SECONDS
# How fast the daemon's memory may keep rising after the warm-up, in bytes a second, fitted over the
# measured samples: the allocated bytes, and the resident set, which moves by whole pages and arenas.
# Under a sanitizer the resident set is its allocator's quarantine and shadow, so only the allocated
# bytes count there.
ALLOWED_RISE = {"allocated": 4 << 10, "resident": 16 << 10}
REPORT_EXCERPT = 8000
REPORT_SIGNS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                "SUMMARY: UndefinedBehaviorSanitizer", "terminate called", "Segmentation fault", "Traceback")


class Run:
    """What one run used and saw: the stable objects, the host key identifiers and client keys that the
    updates sent, the tasks started and every outcome."""

    def __init__(self, objects, seed):
        self.objects = objects
        self.seed = seed
        self.client_key = "load-client-key-" + secrets.token_hex(16)
        self.key_ids = [f"host-key-{n}" for n in range(3)]
        self.kek_ids = [f"kek-{n}" for n in range(2)]
        self.lock = threading.Lock()
        self.outcomes = {}
        self.query_faults = []
        self.hung = []
        self.broken = []

    def count(self, operation, outcome):
        with self.lock:
            key = (operation, outcome)
            self.outcomes[key] = self.outcomes.get(key, 0) + 1

    def key_material(self):
        """Every form of the keys that a key server derives for this run's identifiers."""
        names = [f"{KMS_CLUSTER}/host/{key}" for key in self.key_ids] + \
                [f"{KMS_CLUSTER}/kek/{key}" for key in self.kek_ids]
        forms = []
        for name in names:
            forms += byte_forms(hmac.new(self.client_key.encode(), name.encode(), hashlib.sha256).digest())
        return forms


def byte_forms(data):
    """How bytes may show in a line: Base64 and hexadecimal."""
    return [base64.b64encode(data).decode(), data.hex(), data.hex().upper()]


def scsi_disk(node, name):
    return plain(node, name, node.get(XSI) or "HostScsiDisk")


class Connection(simhost.Client):
    """A SOAP caller that takes a new connection after a pause long enough for the server to have closed
    its idle one (a minute), as a client that is kept open between calls does."""

    IDLE_SECONDS = 20

    def __init__(self, port):
        super().__init__(port)
        self.used = time.monotonic()

    def post(self, document):
        if time.monotonic() - self.used > self.IDLE_SECONDS:
            self.connection.close()
        try:
            return super().post(document)
        finally:
            self.used = time.monotonic()


class Client:
    """One SOAP client of the daemon, logged in as root, and its own caller of the host agent, where it
    follows the tasks that it starts."""

    def __init__(self, host, service, run, index):
        self.run = run
        self.random = random.Random(run.seed * CLIENTS + index)
        self.soap = Connection(service.port)
        self.soap.call("Login", "SessionManager", "xera-sessionmgr",
                       element("userName", "root") + element("password", host.passwords["root"]))
        self.agent = Connection(host.port)
        self.agent.login("root", host.passwords["root"])

    def cookies(self):
        return [cookie for cookie in (self.soap.cookie, self.agent.cookie) if cookie]

    def close(self):
        self.soap.call("Logout", "SessionManager", "xera-sessionmgr")
        self.soap.close()
        self.agent.close()

    # Queries: each must answer.

    def query(self):
        choice = self.random.randrange(8)
        objects = self.random.sample(self.run.objects, 2) + [str(uuid.uuid4())]
        calls = [
            lambda: self.soap.call("QueryHostStatus", *SYSTEM),
            lambda: self.soap.call_list("QueryDisksForXera", *SYSTEM),
            lambda: self.soap.call_list("QueryObjectsAccessibility", *SYSTEM_EX,
                                        "".join(element("objectUUIDs", each) for each in objects)),
            lambda: self.soap.call("GetXeraRuntimeInfo", *SYSTEM_EX),
            lambda: self.soap.call_list("GetXeraNics", *SYSTEM_EX),
            lambda: self.soap.call_list("XeraPerfQueryClusterHealth", *PERF,
                                        '<cluster type="ClusterComputeResource">domain-c1</cluster>'),
            lambda: self.soap.call_list("XeraPerfQueryPerf", *PERF,
                                        f"<querySpecs><entityRefId>disks:{NODE}</entityRefId>"
                                        "<group>disks</group></querySpecs>"),
            lambda: self.soap.call("XeraQueryMobStatus", *DEBUG),
        ]
        name = ["status", "disks", "accessibility", "runtime", "nics", "health", "perf", "mob"][choice]
        try:
            calls[choice]()
            self.run.count("query " + name, "answered")
        except simhost.Fault as fault:
            with self.run.lock:
                self.run.query_faults.append(f"{name}: {fault}")

    # Long operations: each returns a task, which must end.

    def task(self, operation, method, this, arguments=""):
        try:
            task = self.soap.call(method, *this, arguments).text
        except simhost.Fault as fault:
            self.run.count(operation, "refused " + (fault.kind or fault.code))
            return
        deadline = time.monotonic() + TASK_SECONDS
        while time.monotonic() < deadline:
            info = {local_name(field.tag): field for field in self.agent.call("info", "Task", task)}
            state = info["state"].text
            if state in ("success", "error"):
                error = info.get("error")
                self.run.count(operation, state if error is None else f"{state} {error.get(XSI)}")
                return
            time.sleep(0.02)
        with self.run.lock:
            self.run.hung.append(f"{operation} {task}")

    def disks(self):
        results = self.soap.call_list("QueryDisksForXera", *SYSTEM)
        return [(result.find("{*}disk"), result.findtext("{*}state")) for result in results]

    def disk_operation(self):
        listed = self.disks()
        cache = [disk for disk, state in listed if disk.findtext("{*}ssd") == "true"]
        eligible = [disk for disk, state in listed if state == "eligible"]
        in_use = [disk for disk, state in listed if state == "inUse" and disk.findtext("{*}ssd") != "true"]
        choice = self.random.randrange(3)
        if choice == 0 and eligible:
            self.task("add disks", "AddDisks_Task", SYSTEM, "".join(scsi_disk(disk, "disk") for disk in eligible))
        elif choice == 1 and in_use:
            disk = self.random.choice(in_use)
            self.task("remove disk", "RemoveDisk_Task", SYSTEM,
                      scsi_disk(disk, "disk") + maintenance_spec("noAction") + element("timeout", 0))
        elif cache and in_use:
            mapping = "<mapping>" + scsi_disk(cache[0], "ssd") + \
                      "".join(scsi_disk(disk, "nonSsd") for disk in in_use) + "</mapping>"
            self.task("remove disk group", "RemoveDiskMapping_Task", SYSTEM,
                      mapping + maintenance_spec("noAction") + element("timeout", 0))
        else:
            self.query()

    def update(self):
        self.random.choice([self.update_fault_domain, self.update_encryption, self.refresh])()

    def update_fault_domain(self):
        config = ('<config xsi:type="XeraHostConfigInfo"><enabled>true</enabled>'
                  f'<faultDomainInfo><name>fd-{self.random.randrange(3)}</name></faultDomainInfo></config>')
        self.task("update fault domain", "UpdateXera_Task", SYSTEM, config)

    def update_encryption(self):
        """Encryption with a key server that answers: the host fetches its keys, derived from the client key."""
        config = ('<config xsi:type="XeraHostConfigInfoEx"><enabled>true</enabled><encryptionInfo>'
                  f"<enabled>true</enabled><kekId>{self.random.choice(self.run.kek_ids)}</kekId>"
                  f"<hostKeyId>{self.random.choice(self.run.key_ids)}</hostKeyId>"
                  f"<kmipServers><clusterId><id>{KMS_CLUSTER}</id></clusterId><info><name>kms-a</name>"
                  f"<address>{KMS['address']}</address><port>{KMS['port']}</port></info></kmipServers>"
                  f"<clientKey>{self.run.client_key}</clientKey><clientCert>load-cert</clientCert>"
                  "</encryptionInfo></config>")
        self.task("update encryption", "UpdateXera_Task", SYSTEM, config)

    def refresh(self):
        try:
            self.soap.call("RefreshXeraSystem", *SYSTEM_EX)
            self.run.count("refresh", "answered")
        except simhost.Fault as fault:
            self.run.count("refresh", "refused " + (fault.kind or fault.code))

    def maintenance(self):
        action = self.random.choice(["noAction", "ensureObjectAccessibility"])
        self.task("enter maintenance", "XeraEnterMaintenanceMode_Task", SYSTEM_EX, maintenance_spec(action) + element("timeout", 0))
        self.task("exit maintenance", "XeraExitMaintenanceMode_Task", SYSTEM_EX, element("timeout", 0))

    def work(self, until):
        steps = [self.query] * 12 + [self.disk_operation] * 3 + [self.update] * 2 + [self.maintenance]
        try:
            while time.monotonic() < until:
                self.random.choice(steps)()
        except Exception as failure:  # noqa: BLE001 - a broken connection or reply is the finding
            with self.run.lock:
                self.run.broken.append(repr(failure))


class MeasuredDaemon(simhost.Process):
    """The daemon with the sampler of measured_daemon.py beside it."""

    def __init__(self, host, root, *arguments):
        self.samples = root / "memory.samples"
        self.secrets = root / "shared.secret"
        script = pathlib.Path(__file__).with_name("measured_daemon.py")
        command = [sys.executable, str(script), str(self.samples), str(self.secrets), str(SAMPLE_SECONDS),
                   "--agent-port", str(host.port), *map(str, arguments)]
        super().__init__("xeraperfsvc", command, root)
        self.port = int(self.where["soap"].split()[1])

    def memory(self):
        """(monotonic time, live bytes, resident bytes) samples."""
        lines = self.samples.read_text().splitlines() if self.samples.exists() else []
        return [(float(t), int(live), int(rss)) for t, live, rss in (line.split() for line in lines)]


def join_cluster(host, service, run):
    """The host joins and turns encryption on, so that every run has fetched keys."""
    client = Client(host, service, run, CLIENTS)
    try:
        client.task("join", "UpdateXera_Task", SYSTEM,
                    '<config xsi:type="XeraHostConfigInfo"><enabled>true</enabled></config>')
        client.update_encryption()
        outcomes = dict(run.outcomes)
        run.outcomes.clear()
        assert outcomes == {("join", "success"): 1, ("update encryption", "success"): 1}, outcomes
        return client.cookies()
    finally:
        client.close()


def check_memory(samples, started, seconds):
    """After the warm-up, neither the allocated bytes nor the resident set may keep rising."""
    warm = started + max(WARM_UP_SECONDS, seconds * WARM_UP_SHARE)
    measured = [sample for sample in samples if warm <= sample[0] <= started + seconds]
    assert len(measured) >= MEASURED_SECONDS / SAMPLE_SECONDS / 2, f"too few memory samples: {samples}"
    times = [sample[0] for sample in measured]
    for column, name in ((1, "allocated"), (2, "resident")):
        values = [sample[column] for sample in measured]
        rise = statistics.linear_regression(times, values).slope
        print(f"memory {name}: {statistics.mean(values) / 2 ** 20:.2f} MiB after warm-up, "
              f"{rise / 2 ** 10:+.2f} KiB/s over {times[-1] - times[0]:.0f} s")
        if name == "allocated" or not SANITIZED:
            assert rise <= ALLOWED_RISE[name], f"{name} bytes rise by {rise:.0f} a second: {values}"


def logs(root):
    """Every log that the run's programs wrote."""
    return [path for path in root.rglob("*") if path.is_file() and
            (path.suffix == ".log" or "logs" in path.relative_to(root).parts)]


def test_eight_clients_and_a_changing_cluster_leave_no_report_no_secret_and_flat_memory(tmp_path):
    if GIVEN_SECONDS is not None and SECONDS < JUDGED_SECONDS:
        pytest.fail(f"A load run of {SECONDS:g} s is too short to judge the daemon's memory: it needs "
                    f"{JUDGED_SECONDS} s or more ({WARM_UP_SECONDS} s of warm-up, then {MEASURED_SECONDS} s "
                    f"measured). Give LOAD_SECONDS={JUDGED_SECONDS} or more to make load, or no XERA_LOAD_SECONDS "
                    "for a short run that does not judge it.", pytrace=False)
    seed = int(os.environ.get("XERA_SEED", random.randrange(1 << 31)))
    print(f"seed {seed}, {SECONDS:.0f} s")
    (tmp_path / "etc/drumel").mkdir(parents=True)
    (tmp_path / "etc/drumel/host.json").write_text(json.dumps(HOST))
    log_dir = tmp_path / "logs"
    log_dir.mkdir()
    churn_program = pathlib.Path(os.environ["XERA_BUILD"]) / "bin" / "cluster-churn"

    with simhost.Host(tmp_path) as host:
        churn = simhost.Process("cluster-churn", [churn_program, "--seed", str(seed)], tmp_path)
        try:
            run = Run(churn.where["objects"].split(), seed)
            service = MeasuredDaemon(host, tmp_path, "--log-level", "trivia", "--log-dir", log_dir)
            try:
                cookies = join_cluster(host, service, run)
                clients = [Client(host, service, run, index) for index in range(CLIENTS)]
                started = time.monotonic()
                until = started + SECONDS
                threads = [threading.Thread(target=client.work, args=(until,)) for client in clients]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(SECONDS + 2 * TASK_SECONDS)
                assert not any(thread.is_alive() for thread in threads), "a client is stuck"
                # The daemon still answers once the load is gone.
                clients[0].query()
                cookies += [cookie for client in clients for cookie in client.cookies()]
                for client in clients:
                    client.close()
                print(f"ran {time.monotonic() - started:.1f} s:",
                      ", ".join(f"{operation} {outcome} {count}"
                                for (operation, outcome), count in sorted(run.outcomes.items())))
            finally:
                status = service.stop()
            memory = service.memory()
            shared = service.secrets.read_text().split() if service.secrets.exists() else []
        finally:
            churn_status = churn.stop()

    text = {path: path.read_text(errors="replace") for path in logs(tmp_path)}
    # A report, with its stacks, is the finding; the run's folder does not outlive the run for long.
    reports = [f"{path.name}: {content[content.index(sign):][:REPORT_EXCERPT]}" for path, content in text.items()
               for sign in REPORT_SIGNS if sign in content]
    assert not reports, "\n".join(reports)
    assert status == 0 and churn_status == 0, (status, churn_status, text.get(service.log, "")[-3000:])
    assert not run.broken and not run.hung and not run.query_faults, (run.broken, run.hung, run.query_faults)
    assert any(outcome == "success" for (_, outcome) in run.outcomes), run.outcomes

    # Every logger wrote at the finest level, and nothing it wrote holds a secret of the run.
    assert any(" trivia " in content for content in text.values()), [path.name for path in text]
    assert shared, "the shared secret was never fetched"
    sealing_key = (tmp_path / "etc/drumel/xeralib/sealing.key").read_bytes()
    used = {"root's password": [host.passwords["root"]], "daemon's password": [host.passwords["xeramgmtd"]],
            "client key": [run.client_key], "shared secret": shared, "host and key-encryption keys": run.key_material(),
            "sealing key": byte_forms(sealing_key), "session cookies": cookies}
    leaks = [f"{path.name} holds the {name}" for path, content in text.items()
             for name, values in used.items() if any(value in content for value in values)]
    assert not leaks, leaks

    if GIVEN_SECONDS is not None:
        check_memory(memory, started, SECONDS)
