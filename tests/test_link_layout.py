"""The build refuses a program or library that the loader cannot start because of where its read-only-after-
relocation range (PT_GNU_RELRO) lies, and every program and library that it links passes that check."""

import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).resolve().parent.parent / "tools" / "check_relro.py"
BUILD = Path(os.environ["XERA_BUILD"])
PT_LOAD = 1
PT_GNU_RELRO = 0x6474E552
PAGE = 0x1000
FAILED_PROTECTION = "cannot apply additional memory protection after relocation"


def check(*files, keep=False):
    arguments = [sys.executable, "-B", str(CHECK)] + (["--keep"] if keep else []) + [str(f) for f in files]
    return subprocess.run(arguments, capture_output=True, text=True, check=False)


def headers(data):
    """(offset of the entry, type, flags, vaddr, memsz) of each program header of a 64-bit ELF object."""
    phoff, = struct.unpack_from("<Q", data, 32)
    size, count = struct.unpack_from("<HH", data, 54)
    found = []
    for i in range(count):
        at = phoff + i * size
        kind, flags, _, vaddr, _, _, memsz, _ = struct.unpack_from("<IIQQQQQQ", data, at)
        found.append((at, kind, flags, vaddr, memsz))
    return found


def with_range(source, target, place):
    """A copy of `source` whose range `place` moves: it returns the new (vaddr, memsz)."""
    data = bytearray(source.read_bytes())
    table = headers(data)
    loads = [(vaddr, memsz, flags) for _, kind, flags, vaddr, memsz in table if kind == PT_LOAD]
    at, _, _, vaddr, memsz = next(entry for entry in table if entry[1] == PT_GNU_RELRO)
    start, end = place(vaddr, memsz, loads)
    struct.pack_into("<QQQQ", data, at + 16, start % 2**64, start % 2**64, end - start, end - start)
    target.write_bytes(data)
    shutil.copymode(source, target)
    return target


def below_everything(vaddr, memsz, loads):
    # A page below the lowest loaded segment, as the loader sees it (a position-independent object's
    # addresses wrap).
    return min(low for low, _, _ in loads) - min(low for low, _, _ in loads) % PAGE - PAGE, vaddr + memsz


def into_the_page_before(vaddr, memsz, loads):
    # From the page before the range's own, which the read-only segment before it maps: mapped, and made
    # no less accessible.
    return vaddr - vaddr % PAGE - PAGE, vaddr + memsz


def into_the_code(vaddr, memsz, loads):
    low = next(low for low, _, flags in loads if flags & 1)
    return low - low % PAGE, vaddr + memsz


def past_the_end_within_a_page(vaddr, memsz, loads):
    # Ends a little into the page after the last mapped one: the loader protects whole pages only.
    high = max(low + size for low, size, _ in loads)
    return vaddr, high - high % PAGE + PAGE + 0x10


def past_the_end(vaddr, memsz, loads):
    high = max(low + size for low, size, _ in loads)
    return vaddr, high - high % PAGE + 2 * PAGE


def within_one_unmapped_page(vaddr, memsz, loads):
    # Nothing to protect: empty once rounded to whole pages.
    high = max(low + size for low, size, _ in loads)
    return high - high % PAGE + 0x10 * PAGE + 0x10, high - high % PAGE + 0x10 * PAGE + 0x20


@pytest.fixture
def program():
    # A position-independent program of the system, with the usual range and no libraries of this build.
    found = shutil.which("true")
    assert found is not None
    return Path(found)


@pytest.mark.parametrize("place, refused", [
    (below_everything, "is not mapped"),
    (past_the_end, "is not mapped"),
    (into_the_code, "take in code"),
    (into_the_page_before, None),
    (past_the_end_within_a_page, None),
    (within_one_unmapped_page, None),
])
def test_exactly_a_range_that_the_loader_cannot_protect_is_refused_and_removed(program, tmp_path, place, refused):
    moved = with_range(program, tmp_path / "moved", place)
    started = subprocess.run([str(moved)], capture_output=True, text=True, check=False)
    result = check(moved)
    if refused is None:
        assert result.returncode == 0, result.stderr
        assert moved.exists()
        assert FAILED_PROTECTION not in started.stderr
        return
    assert started.returncode != 0
    assert result.returncode == 1
    assert refused in result.stderr and "the loader cannot start it" in result.stderr, result.stderr
    assert not moved.exists(), "a refused file is removed, so that the build does not take it for done"


def test_a_gap_between_segments_is_mapped_for_a_library_and_not_for_a_program(tmp_path):
    # Segments aligned to 64 KiB leave unmapped pages between them. The kernel maps a program segment by
    # segment; the loader maps a library whole, its gaps inaccessible but mapped.
    compiler = shutil.which("c++")
    assert compiler is not None
    value = tmp_path / "value.cpp"
    value.write_text('int value = 1;\nextern "C" int Value() { return value - 1; }\n')
    main = tmp_path / "main.cpp"
    main.write_text('extern "C" int Value();\nint main() { return Value(); }\n')
    gaps = ["-fuse-ld=bfd", "-Wl,-z,max-page-size=0x10000"]
    subprocess.run([compiler, "-shared", "-fPIC", *gaps, "-o", str(tmp_path / "linked.so"), str(value)], check=True)
    subprocess.run([compiler, *gaps, "-o", str(tmp_path / "alone"), str(main), str(value)], check=True)

    def into_the_gap(vaddr, memsz, loads):
        return vaddr - vaddr % PAGE - PAGE, vaddr + memsz

    library = with_range(tmp_path / "linked.so", tmp_path / "libvalue.so", into_the_gap)
    subprocess.run([compiler, "-o", str(tmp_path / "user"), str(tmp_path / "main.cpp"), "-L" + str(tmp_path),
                    "-lvalue", "-Wl,-rpath," + str(tmp_path)], check=True)
    assert subprocess.run([str(tmp_path / "user")], check=False).returncode == 0
    assert check(library).returncode == 0

    alone = with_range(tmp_path / "alone", tmp_path / "moved", into_the_gap)
    started = subprocess.run([str(alone)], capture_output=True, text=True, check=False)
    assert FAILED_PROTECTION in started.stderr
    result = check(alone)
    assert result.returncode == 1 and "is not mapped" in result.stderr, result.stderr


def test_the_refused_layout_is_the_one_the_loader_cannot_start(program, tmp_path):
    moved = with_range(program, tmp_path / "below", below_everything)
    started = subprocess.run([str(moved)], capture_output=True, text=True, check=False)
    assert started.returncode != 0
    assert FAILED_PROTECTION in started.stderr
    assert subprocess.run([str(program)], check=False).returncode == 0
    assert check(program, keep=True).returncode == 0


def test_files_that_are_no_elf_objects_pass_and_broken_ones_are_refused(program, tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("no object\n")
    assert check(text).returncode == 0 and text.exists()
    cut = tmp_path / "cut"
    data = program.read_bytes()
    phoff, = struct.unpack_from("<Q", data, 32)
    cut.write_bytes(data[:phoff + 8])
    result = check(cut)
    assert result.returncode == 1 and "cannot be read as an ELF object" in result.stderr


def test_every_program_and_library_of_the_build_is_linked_by_gnu_ld_and_checked():
    built = [path for folder in ("bin", "lib", "python") for path in sorted((BUILD / folder).glob("*"))
             if path.is_file() and path.read_bytes()[:4] == b"\x7fELF"]
    assert len(built) > 50
    result = check(*built, keep=True)
    assert result.returncode == 0, result.stderr

    # Each link's rule runs the check on what it wrote, and each link is GNU ld's.
    rules = re.findall(r"^rule (CXX_(?:EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)_LINKER\S*)\n  command = (.*)$",
                       (BUILD / "CMakeFiles" / "rules.ninja").read_text(), re.MULTILINE)
    assert {name.split("__")[0] for name, _ in rules} == {
        "CXX_EXECUTABLE_LINKER", "CXX_SHARED_LIBRARY_LINKER", "CXX_MODULE_LIBRARY_LINKER"}
    for name, command in rules:
        assert "check_relro.py $TARGET_FILE" in command, name
    links = re.findall(r"^build \S+: CXX_(?:EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)_LINKER__.*\n((?:  .*\n)*)",
                       (BUILD / "build.ninja").read_text(),
                       re.MULTILINE)
    assert len(links) >= len(built)
    for variables in links:
        assert re.search(r"^  LINK_FLAGS = .*-fuse-ld=bfd", variables, re.MULTILINE), variables
