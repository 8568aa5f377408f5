"""Checks what a function library exports: C names only, and not the status texts, which the program or
module that loads it supplies from its one copy.

usage: check_exports.py LIBRARY
Exits with 77, which CTest counts as skipped, while the library does not exist.
"""

import pathlib
import re
import subprocess
import sys

SKIPPED = 77
# An identifier that is not a mangled C++ name.
C_NAME = re.compile(r"(?!_Z)[A-Za-z_][A-Za-z0-9_]*")
UNDEFINED_KINDS = {"U", "w", "v"}
SUPPLIED_BY_THE_LOADER = {"NUK_ReturnStatusToString", "returnStatusStrs"}
# A row of the status table that nothing else prints: where it is, the table is.
TABLE_ROW = b"Opaque service console status\0"


def dynamic_symbols(library):
    """(name, nm kind) of each entry of the dynamic symbol table."""
    listing = subprocess.run(["nm", "--dynamic", "--format=posix", str(library)], capture_output=True,
                             text=True, check=True).stdout
    for line in listing.splitlines():
        name, kind = line.split()[:2]
        yield name.split("@")[0], kind


def problems(library):
    defined = sorted({name for name, kind in dynamic_symbols(library) if kind not in UNDEFINED_KINDS})
    found = [f"exports {name}, which is no C name" for name in defined if not C_NAME.fullmatch(name)]
    found += [f"defines {name}" for name in sorted(SUPPLIED_BY_THE_LOADER.intersection(defined))]
    if TABLE_ROW in library.read_bytes():
        found.append("holds a copy of the status texts")
    if not defined:
        found.append("exports nothing")
    return found


def main(library):
    if not library.exists():
        print(f"{library.name} is not built yet: nothing to check")
        return SKIPPED
    found = problems(library)
    for problem in found:
        print(f"{library.name} {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
