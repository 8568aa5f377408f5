"""The cost of one PyXeraMOProvider.QueryHostStatus call from Python against a simulated host: the
wrapper, the call counting and the provider's answer under its lock."""

import tempfile
import time

import simhost

CALLS = 2_000
HOST = {"nodeUuid": "52a3c1f0-0000-4000-8000-0000000000aa", "hostName": "host-1.example",
        "nics": [{"name": "vmk1", "address": "10.0.0.1"}],
        "disks": [{"name": "naa.ssd1", "ssd": True, "capacityBytes": 400000000000}]}


def per_call(provider):
    # The best of a few runs, so a stray pause of the machine does not count.
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(CALLS):
            provider.QueryHostStatus()
        best = min(best, (time.perf_counter() - start) / CALLS)
    return best


def main():
    with tempfile.TemporaryDirectory() as folder:
        with simhost.served_root(folder, HOST, "warning"):
            import PyXeraMOProvider

            PyXeraMOProvider.QueryHostStatus()
            cost = per_call(PyXeraMOProvider)
    print(f"FIGURE\tPyXeraMOProvider: us per QueryHostStatus call from Python\t{cost * 1e6:.2f}\tus\t")


if __name__ == "__main__":
    main()
