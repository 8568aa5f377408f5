#!/usr/bin/env python3
"""usage: check_relro.py [--page-size N] [--keep] FILE...

Refuses a linked program or shared library that the dynamic loader cannot start. After relocating an
object the loader makes its read-only-after-relocation range (PT_GNU_RELRO) read-only: every whole page from
the page of its start up to, not including, the page of its end, so a range within one page asks for
nothing. A page of those that is not mapped fails the call, and the program stops with "cannot apply
additional memory protection after relocation". What is mapped depends on who maps the object: the kernel
maps a program's loaded segments (PT_LOAD) each on its own pages and leaves the gaps between them unmapped,
while the loader maps a library whole, from its first loaded segment to its last, with the gaps
inaccessible but mapped. A page of an executable segment that the range takes in is mapped, but loses its
execution, and the program dies at its first call into it: that is refused too.

A refused file is removed (unless --keep), so that the build cannot take it for a finished one, and the
check exits 1 naming what is wrong. Files that are no ELF objects, and objects without the range, pass.
"""

import argparse
import os
import struct
import sys

PT_LOAD = 1
PT_INTERP = 3
PT_GNU_RELRO = 0x6474E552
PF_X = 1
ET_EXEC = 2


def segments(path):
    """Whether the kernel maps the object (a program: fixed-address, or with an interpreter), and the (type,
    flags, vaddr, memsz) of each program header; None for a file that is no ELF object."""
    with open(path, "rb") as elf:
        ident = elf.read(16)
        if len(ident) < 16 or ident[:4] != b"\x7fELF" or ident[4] not in (1, 2) or ident[5] not in (1, 2):
            return None
        wide = ident[4] == 2
        order = "<" if ident[5] == 1 else ">"
        header = elf.read(48 if wide else 36)
        object_type, = struct.unpack_from(order + "H", header, 0)
        if wide:
            phoff, = struct.unpack_from(order + "Q", header, 16)
            phentsize, phnum = struct.unpack_from(order + "HH", header, 38)
            entry = order + "IIQQQQQQ"  # type, flags, offset, vaddr, paddr, filesz, memsz, align
        else:
            phoff, = struct.unpack_from(order + "I", header, 12)
            phentsize, phnum = struct.unpack_from(order + "HH", header, 26)
            entry = order + "IIIIIIII"  # type, offset, vaddr, paddr, filesz, memsz, flags, align
        if phnum == 0:
            return object_type == ET_EXEC, []
        if phentsize < struct.calcsize(entry):
            raise ValueError("program headers of %d bytes" % phentsize)
        elf.seek(phoff)
        table = elf.read(phentsize * phnum)
        if len(table) < phentsize * phnum:
            raise ValueError("program headers past the end of the file")
        found = []
        for i in range(phnum):
            fields = struct.unpack_from(entry, table, i * phentsize)
            if wide:
                kind, flags, _, vaddr, _, _, memsz, _ = fields
            else:
                kind, _, vaddr, _, _, memsz, flags, _ = fields
            found.append((kind, flags, vaddr, memsz))
        return object_type == ET_EXEC or any(entry[0] == PT_INTERP for entry in found), found


def first_unmapped(start, end, mapped):
    """The first address from start up to end that none of the mapped (low, high) spans holds, or None."""
    while start < end:
        high = max((high for low, high in mapped if low <= start < high), default=None)
        if high is None:
            return start
        start = high
    return None


def problems(path, page):
    """What makes the file unable to start; empty when nothing does."""
    read = segments(path)
    if read is None:
        return []
    by_kernel, found = read
    down = lambda address: address - address % page
    up = lambda address: down(address + page - 1)
    loads = [(flags, down(vaddr), up(vaddr + memsz)) for kind, flags, vaddr, memsz in found if kind == PT_LOAD]
    if by_kernel or not loads:
        mapped = [(low, high) for _, low, high in loads]
    else:
        mapped = [(min(low for _, low, _ in loads), max(high for _, _, high in loads))]
    wrong = []
    for kind, _, vaddr, memsz in found:
        if kind != PT_GNU_RELRO:
            continue
        start, end = down(vaddr), down(vaddr + memsz)
        where = "read-only-after-relocation pages 0x%x-0x%x (range 0x%x, 0x%x bytes)" % (start, end, vaddr, memsz)
        unmapped = first_unmapped(start, end, mapped)
        if unmapped is not None:
            spans = ", ".join("0x%x-0x%x" % span for span in mapped) or "none"
            wrong.append("%s: the page at 0x%x is not mapped (%s)" % (where, unmapped, spans))
        elif any(flags & PF_X and low < end and start < high for flags, low, high in loads):
            wrong.append("%s take in code, which would lose its execution" % where)
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page-size", type=int, default=4096, help="the smallest page the loader uses")
    parser.add_argument("--keep", action="store_true", help="leave a refused file in place")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    failed = False
    for path in options.files:
        try:
            wrong = problems(path, options.page_size)
        except (OSError, ValueError, struct.error) as error:
            wrong = ["cannot be read as an ELF object: %s" % error]
        for problem in wrong:
            print("%s: %s; the loader cannot start it" % (path, problem), file=sys.stderr)
        if wrong:
            failed = True
            if not options.keep and os.path.exists(path):
                os.remove(path)
                print("%s: removed" % path, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
