"""The management daemon with its fault points driven from the test: the same daemon (`xeraperfsvc.py`),
started through this file, which first serves a control line on a loopback port, so that a test can fail,
hold and count the stand-in calls made inside the daemon's process.

    with simhost.Host(root) as host, fault_points.Daemon(host) as service:
        service.faults.fail("xeralib.", nth=3)
        ...
        service.faults.reset()

A test whose modules run in its own process reaches the same points through `in_this_process()`.

The control protocol is one JSON object a line each way: {"op": "fail", ...} is answered by
{"result": ...} or {"error": text}.
"""

import contextlib
import ctypes
import http.client
import json
import os
import runpy
import signal
import socket
import sys
import threading

import daemon
import simhost

FOREVER = 2 ** 64 - 1


def library():
    """The base library's fault point controls, as loaded into the calling process."""
    points = ctypes.CDLL(os.path.join(os.environ["XERA_BUILD"], "lib", "libxerabase.so"))
    points.XeraFaults_Calls.restype = ctypes.c_uint64
    points.XeraFaults_Fired.restype = ctypes.c_uint64
    points.XeraFaults_History.restype = ctypes.c_size_t
    return points


@contextlib.contextmanager
def in_this_process():
    """The fault points of the calling process, with no rule nor record before or after."""
    points = library()
    points.XeraFaults_Reset()
    try:
        yield points
    finally:
        points.XeraFaults_Reset()


def _answer(library, request):
    op = request["op"]
    if op == "fail":
        library.XeraFaults_Fail(request["prefix"].encode(), ctypes.c_uint64(request.get("nth", 1)),
                                ctypes.c_uint32(request.get("code", 1)), ctypes.c_uint64(request.get("times", 1)))
    elif op == "block":
        library.XeraFaults_Block(request["prefix"].encode(), ctypes.c_uint64(request.get("nth", 1)))
    elif op == "release":
        library.XeraFaults_Release()
    elif op == "reset":
        library.XeraFaults_Reset()
    elif op == "calls":
        return library.XeraFaults_Calls(request["prefix"].encode())
    elif op == "fired":
        return library.XeraFaults_Fired()
    elif op == "history":
        size = library.XeraFaults_History(request["prefix"].encode(), None, 0)
        text = ctypes.create_string_buffer(size + 1)
        library.XeraFaults_History(request["prefix"].encode(), text, size + 1)
        return text.value.decode().split("\n") if size else []
    else:
        raise ValueError(f"no operation {op}")
    return None


def _serve(listener):
    points = library()
    while True:
        connection, _ = listener.accept()
        with connection, connection.makefile("rw") as lines:
            for line in lines:
                try:
                    reply = {"result": _answer(points, json.loads(line))}
                except Exception as failure:  # noqa: BLE001 - the test reads the failure
                    reply = {"error": f"{type(failure).__name__}: {failure}"}
                lines.write(json.dumps(reply) + "\n")
                lines.flush()


class Faults:
    """The fault points of the daemon's process, over its control line."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.lines = self.connection.makefile("rw")

    def close(self):
        self.lines.close()
        self.connection.close()

    def request(self, **request):
        self.lines.write(json.dumps(request) + "\n")
        self.lines.flush()
        reply = json.loads(self.lines.readline())
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return reply["result"]

    def fail(self, prefix, nth=1, code=1, times=1):
        self.request(op="fail", prefix=prefix, nth=nth, code=code, times=times)

    def block(self, prefix, nth=1):
        self.request(op="block", prefix=prefix, nth=nth)

    def release(self):
        self.request(op="release")

    def reset(self):
        self.request(op="reset")

    def calls(self, prefix=""):
        return self.request(op="calls", prefix=prefix)

    def fired(self):
        return self.request(op="fired")

    def history(self, prefix=""):
        return self.request(op="history", prefix=prefix)


class HostFaults:
    """The fault points of the simulated host's process (its host agent's "plend.<method>" among them)."""

    def __init__(self, port):
        self.port = port

    def command(self, text):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("POST", "/sim/faults", body=text.encode())
            response = connection.getresponse()
            answer = response.read().decode()
            if response.status != 200:
                raise RuntimeError(f"{text}: {response.status} {answer}")
            return answer
        finally:
            connection.close()

    def fail(self, prefix, nth=1):
        self.command(f"fail {prefix} {nth}")

    def reset(self):
        self.command("reset")

    def calls(self, prefix=""):
        return int(self.command(f"calls {prefix}"))

    def history(self, prefix=""):
        return self.command(f"history {prefix}").splitlines()


class Daemon(daemon.Daemon):
    """The management daemon beside `host`, with its fault points at `faults`."""

    def __init__(self, host, *arguments):
        self.host = host
        command = [sys.executable, __file__, "--agent-port", str(host.port), *map(str, arguments)]
        simhost.Process.__init__(self, "xeraperfsvc", command, host.root)
        self.port = int(self.where["soap"].split()[1])
        try:
            self.faults = Faults(int(self.where["faults"].split()[1]))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        faults = getattr(self, "faults", None)
        if faults is not None:
            faults.close()
            self.faults = None
        return super().stop()

    def kill(self):
        """Ends the daemon at once, as a crash would."""
        if self.faults is not None:
            self.faults.close()
            self.faults = None
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def main():
    # As the daemon does before any native thread, so that only its main thread takes the stop signals.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    listener = socket.create_server(("127.0.0.1", 0))
    threading.Thread(target=_serve, args=(listener,), daemon=True).start()
    print(f"faults 127.0.0.1 {listener.getsockname()[1]}", flush=True)
    script = daemon.SCRIPT
    sys.path.insert(0, str(script.parent))
    sys.argv = [str(script), *sys.argv[1:]]
    runpy.run_path(str(script), run_name="__main__")


if __name__ == "__main__":
    main()
