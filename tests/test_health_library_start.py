"""The health library's start as it is loaded: the directory client's process-wide context gets its locks and
its condition variable then, and a process in which one cannot be made ends with status -1 and a line that
says so, before anything of the library runs.

Each case imports a module that links the library in an interpreter of its own, with the creation failed
through its fault point.
"""

import os
import subprocess
import sys

import pytest

LOAD = r"""
import ctypes, os, sys
build = os.environ["XERA_BUILD"]
faults = ctypes.CDLL(os.path.join(build, "lib", "libxerabase.so"))
point, nth, module = sys.argv[1:]
if point:
    faults.XeraFaults_Fail(point.encode(), ctypes.c_uint64(int(nth)), ctypes.c_uint32(1), ctypes.c_uint64(1))
__import__(module)
print("loaded", faults.XeraFaults_Fired())
"""

LINE = "Cannot create the directory client's locks; the process ends\n"


def load(module, point="", nth=1):
    return subprocess.run([sys.executable, "-c", LOAD, point, str(nth), module], capture_output=True, text=True,
                          timeout=120, env=os.environ)


# Both modules that link the library.
@pytest.mark.parametrize("module", ["pyXeraHealth", "PyXeraMOProvider"])
@pytest.mark.parametrize("point, nth", [("pendra.Sync_CreateExclLock", 1), ("pendra.Sync_CreateExclLock", 2),
                                        ("pendra.Sync_CreateCondVarExclLock", 1)])
def test_a_lock_that_cannot_be_made_ends_the_process_with_its_line(module, point, nth):
    done = load(module, point, nth)
    assert (done.returncode, done.stdout) == (255, ""), done.stderr
    assert done.stderr.endswith(LINE)


# Both modules that link the library.
@pytest.mark.parametrize("module", ["pyXeraHealth", "PyXeraMOProvider"])
def test_with_every_lock_made_the_library_loads(module):
    done = load(module)
    assert (done.returncode, done.stdout) == (0, "loaded 0\n"), done.stderr
