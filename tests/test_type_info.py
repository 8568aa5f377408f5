"""Each class's type information and virtual table lives in one library of the object model, so that casts
and catches meet the same records whichever library or module made the object or threw the exception."""

import collections
import os
import pathlib
import subprocess

import pytest

LIBRARIES = ["liblindrel.so", "libquelo.so", "libkiv-types.so", "libxeramgmt-types.so"]


def defined_type_records(library):
    listing = subprocess.run(["nm", "--dynamic", "--defined-only", "--format=posix", str(library)],
                             capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in listing.splitlines() if line.startswith(("_ZTI", "_ZTV"))}


def test_type_information_is_defined_once():
    folder = pathlib.Path(os.environ.get("XERA_BUILD", "build")) / "lib"
    if not all((folder / name).exists() for name in LIBRARIES):
        pytest.skip("the object model's libraries are not built")
    owners = collections.defaultdict(list)
    for name in LIBRARIES:
        for symbol in defined_type_records(folder / name):
            owners[symbol].append(name)
    twice = {symbol: where for symbol, where in owners.items() if len(where) > 1}
    shown = subprocess.run(["c++filt"], input="\n".join(sorted(twice)), capture_output=True, text=True).stdout
    assert not twice, "defined in more than one library:\n" + shown
