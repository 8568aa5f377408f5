"""`make serve`: a simulated host and the management daemon under a temporary root, left running for a
person's own SOAP client or web browser until Ctrl-C."""

import signal
import socket
import sys
import tempfile

import daemon
import simhost


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    with tempfile.TemporaryDirectory(prefix="xera-serve-") as root:
        with simhost.Host(root) as host, daemon.Daemon(host, "--mob-port", free_port()) as service:
            print(f"""Simulated host and management daemon under {root}

  management SOAP   http://127.0.0.1:{service.port}/sdk   (log in at SessionManager "xera-sessionmgr")
  object browser    http://127.0.0.1:{service.where['mob']}{daemon.MOB}/   (user root)
  host agent SOAP   http://127.0.0.1:{host.port}/sdk
  agent call record http://127.0.0.1:{host.port}/sim/calls
  passwords         {host.where['users']}   (root's is there)
  daemon log        {service.log}

Ctrl-C stops both.""", flush=True)
            try:
                signal.sigwait({signal.SIGINT, signal.SIGTERM})
            except KeyboardInterrupt:
                pass
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    sys.exit(main())
