#!/usr/bin/python3
"""Checks formatting, layering, Python and, with clang-tidy, the C++ that is not a test."""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent
BUILD = SOURCE / "build/variants/debug"
# The compile commands are g++'s; clang does not know all of its warning options.
TIDY_EXTRA = "--extra-arg=-Wno-unknown-warning-option"
TEST_CODE = re.compile(r"^(tests|bench|fuzz)/|_(test|bench|fuzz)\.cpp$|(^|[/_])(testing|fixture)[/_.]")


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr, flush=True)
    return result.returncode == 0


def list_files(paths):
    listed = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard", *paths], text=True)
    return [name for name in listed.splitlines() if os.path.exists(name)]


def compile_commands():
    """The compiler's command line by source file, once the generated headers exist."""
    if not (run("cmake", "--preset", "debug") and run("cmake", "--build", BUILD, "--target", "generated")):
        sys.exit(1)
    entries = json.loads((BUILD / "compile_commands.json").read_text())
    return {os.path.relpath(entry["file"], SOURCE): entry["command"] for entry in entries}


def is_layered(name, command):
    """Only the simulated host itself and tests may see its headers."""
    if name.startswith("sim/") or f"{SOURCE}/sim/" not in command:
        return True
    print(f"{name}: can include headers of sim/")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fix", action="store_true", help="reformat files in place")
    parser.add_argument("--format-only", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="clang-tidy processes at once")
    parser.add_argument("paths", nargs="*", help="relative to the repository; all of it by default")
    options = parser.parse_args()
    os.chdir(SOURCE)

    files = list_files(options.paths)
    cpp = [name for name in files if name.endswith((".h", ".cpp"))]
    python = [name for name in files if name.endswith(".py")]
    passed = [not cpp or run("clang-format", *(["-i"] if options.fix else ["-n", "-Werror"]), *cpp)]
    passed.append(not python or run(sys.executable, "-m", "pyflakes", *python))
    if not options.format_only:
        commands = compile_commands()
        checked = [name for name in cpp if name in commands and not TEST_CODE.search(name)]
        passed += [is_layered(name, commands[name]) for name in checked]
        with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
            passed += pool.map(lambda name: run("clang-tidy", "--quiet", "-p", BUILD, TIDY_EXTRA, name), checked)
    print("lint: clean" if all(passed) else "lint: failed")
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
