"""The management daemon (sim/daemon/xeraperfsvc.py) with a sampler beside it, for load runs:

    measured_daemon.py SAMPLES SECRETS SECONDS xeraperfsvc-arguments...

It first starts itself again with an allocator that counts exactly: no per-thread caches of freed blocks,
and the interpreter's objects from malloc too. Every SECONDS it appends one "time live-bytes rss-bytes"
line to SAMPLES: the time on the monotonic clock, which all processes share, the allocator's bytes in use
(the sanitizer's allocator when one is preloaded, else the C library's) and the resident set. Once the
storage objects are served it also fetches the storage-awareness shared secret each period, as that
provider does, and keeps the value in SECRETS (mode 600), so that a test can look for it in the logs."""

import ctypes
import os
import pathlib
import signal
import sys
import threading
import time

EXACT_ALLOCATOR = {"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0", "PYTHONMALLOC": "malloc"}
if any(os.environ.get(name) != value for name, value in EXACT_ALLOCATOR.items()):
    os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, **EXACT_ALLOCATOR})

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "sim" / "daemon"))

import xeraperfsvc  # noqa: E402  (blocks the stop signals before any thread starts)
import storage  # noqa: E402


class MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def live_bytes_reader():
    process = ctypes.CDLL(None)
    try:
        allocated = process.__sanitizer_get_current_allocated_bytes
    except AttributeError:
        mallinfo2 = process.mallinfo2
        mallinfo2.restype = MallocInfo
        return lambda: mallinfo2().uordblks + mallinfo2().hblkhd
    allocated.restype = ctypes.c_size_t
    return allocated


def resident_bytes():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


def keep_private(path, text):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(text)


def sample(samples, secrets, period, served, stopping):
    live_bytes = live_bytes_reader()
    fetched = set()
    while not stopping.is_set():
        if served.is_set():
            import PyXeraMOProvider

            secret = PyXeraMOProvider.FetchXeraSharedSecret()
            if secret not in fetched:
                fetched.add(secret)
                keep_private(secrets, "\n".join(sorted(fetched)) + "\n")
        with open(samples, "a") as file:
            file.write(f"{time.monotonic():.2f} {live_bytes()} {resident_bytes()}\n")
        stopping.wait(period)


def main(argv):
    samples, secrets, period, *arguments = argv
    served = threading.Event()
    objects = storage.objects

    def served_objects(agent_port):
        made = objects(agent_port)
        served.set()
        return made

    stopping = threading.Event()
    sampler = threading.Thread(target=sample, args=(samples, secrets, float(period), served, stopping))
    wait = signal.sigwait

    def stop_sampling_first(signals):
        # The sampler calls the provider module, so it ends before the daemon takes the modules down.
        received = wait(signals)
        stopping.set()
        sampler.join()
        return received

    storage.objects = served_objects
    signal.sigwait = stop_sampling_first
    sampler.start()
    return xeraperfsvc.main(arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
