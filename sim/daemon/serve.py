"""`make serve`: a simulated host and the management daemon under a temporary root, left running for a
person's own SOAP client or web browser until Ctrl-C, SIGTERM or a hang-up, after which the root is gone.

    serve.py [--host FILE]

The host is the one that FILE describes (the JSON that host-sim reads as /etc/drumel/host.json), the
demo's host (sim/hosts/demo.json) when none is given. Both programs end when serve does, even when it is
killed; when either ends by itself, serve says which and stops."""

import argparse
import pathlib
import shutil
import signal
import socket
import sys
import tempfile

import daemon
import simhost

STOPS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
DEMO_HOST = pathlib.Path(__file__).resolve().parents[1] / "hosts" / "demo.json"
LOG_LINES = 20


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def say(text, stream=sys.stdout):
    """Writes a line where a closed terminal may no longer take it; stopping goes on all the same."""
    try:
        print(text, file=stream, flush=True)
    except OSError:
        pass


def log_end(process):
    lines = process.log.read_text(errors="replace").splitlines() if process.log.exists() else []
    return "\n".join(f"  {line}" for line in lines[-LOG_LINES:]) or "  (its log is empty)"


def wait(processes):
    """Waits for a stop signal or for one of `processes` to end by itself; that one, or None."""
    while True:
        received = signal.sigwait(STOPS | {signal.SIGCHLD})
        # A stop that came with a child's end, as Ctrl-C reaches the whole process group, is a stop.
        if received in STOPS or signal.sigpending() & STOPS:
            return None
        for process in processes:
            if process.process.poll() is not None:
                return process


def parse(argv):
    parser = argparse.ArgumentParser(description="A simulated host and its management daemon, left running.")
    parser.add_argument("--host", type=pathlib.Path, default=DEMO_HOST,
                        help="the host description (host-sim's JSON); the demo's host by default")
    return parser.parse_args(argv)


def serve(root, description):
    with simhost.Host(root, end_with_parent=True) as host, \
            daemon.Daemon(host, "--mob-port", free_port(), end_with_parent=True) as service:
        say(f"""Simulated host and management daemon under {root}

  host description  {description}
  management SOAP   http://127.0.0.1:{service.port}/sdk   (log in at SessionManager "xera-sessionmgr")
  object browser    http://127.0.0.1:{service.where['mob']}{daemon.MOB}/   (user root)
  host agent SOAP   http://127.0.0.1:{host.port}/sdk
  agent call record http://127.0.0.1:{host.port}/sim/calls
  passwords         {host.where['users']}   (root's is there)
  daemon log        {service.log}

Ctrl-C stops both.""")
        ended = wait([host, service])
        if ended is None:
            return 0
        code = ended.process.returncode
        how = f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
        say(f"serve: {ended.name} ended ({how}); stopping. The end of its log:\n{log_end(ended)}", sys.stderr)
        return 1


def main(argv):
    arguments = parse(argv)
    try:
        simhost.build()
    except RuntimeError as failure:
        say(f"serve: {failure}", sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="xera-serve-") as root:
        (pathlib.Path(root) / "etc/drumel").mkdir(parents=True)
        try:
            shutil.copyfile(arguments.host, pathlib.Path(root) / "etc/drumel/host.json")
        except OSError as failure:
            say(f"serve: cannot read the host description {arguments.host}: {failure.strerror}", sys.stderr)
            return 2
        try:
            return serve(root, arguments.host)
        except RuntimeError as failure:
            # The failure ends with the program's log, and so with a line's end.
            say(f"serve: {str(failure).rstrip()} (host description {arguments.host})", sys.stderr)
            return 1


if __name__ == "__main__":
    # Blocked before anything starts, so that only sigwait takes them; the programs inherit the mask and
    # block the stop signals themselves, so a hang-up reaches them only as serve's SIGTERM.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS | {signal.SIGCHLD})
    sys.exit(main(sys.argv[1:]))
