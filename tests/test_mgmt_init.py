"""The management server's start-up in a process of its own: configuration files and SSL material that
are missing or unusable are logged and never stop the server."""

import os
import subprocess
import sys

import pytest

SCRIPT = """
import sys
import pybrel, _XeraMgmtServer as server
server.Init("xeramgmtd-test", customizedConfig=sys.argv[1], defaultConfig=sys.argv[2], httpPort=1)
print(server.QueryMobStatus(), server.GetCallerCookieId() == "", flush=True)
"""


def start(tmp_path, custom, defaults="<config/>"):
    (tmp_path / "custom.xml").write_text(custom)
    (tmp_path / "defaults.xml").write_text(defaults)
    return subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path / "custom.xml"), str(tmp_path / "defaults.xml")],
                          env=dict(os.environ, XERA_ROOT=str(tmp_path)), capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("custom, logged", [
    ("<config/>", "Initialized xERA management server."),
    ("not xml at all", "Initialized xERA management server."),
    ("<config><ssl><certificate>/etc/drumel/x.pem</certificate></ssl></config>",
     "Failed to create ssl context, cert or key filename is empty"),
    ("<config><ssl><certificate>/no/cert.pem</certificate><privateKey>/no/key.pem</privateKey></ssl></config>",
     "Failed to create key store, cert: '/no/cert.pem', privateKey: '/no/key.pem', Ex: "),
])
def test_ssl_and_configuration_failures_are_only_logged(tmp_path, custom, logged):
    result = start(tmp_path, custom)
    assert result.returncode == 0 and result.stdout == "stopped True\n", result.stderr
    assert logged in result.stderr
    if "ssl" in custom:
        assert "Initialized xERA management server." not in result.stderr


def test_defaults_answer_what_the_configuration_leaves_out(tmp_path):
    result = start(tmp_path, "<config/>", "<config><ssl><certificate>/c.pem</certificate></ssl></config>")
    assert result.returncode == 0, result.stderr
    assert "cert or key filename is empty" in result.stderr
