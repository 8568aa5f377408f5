"""Runs every benchmark program and script, and prints their figures as one table.

A benchmark reports a figure as the line "FIGURE<tab>label<tab>value<tab>unit<tab>upper limit or nothing".
"""

import os
import pathlib
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent


def main(build):
    commands = [[program] for program in sorted(build.glob("bin/*_bench"))]
    commands += [[sys.executable, "-B", script] for script in sorted(SOURCE.glob("bench/*_bench.py"))]
    path = os.pathsep.join(map(str, [build / "python", SOURCE / "tests", SOURCE / "sim"]))
    environment = dict(os.environ, PYTHONPATH=path, XERA_BUILD=str(build))
    if not commands:
        print("make bench: no benchmarks yet")
        return
    print(f"{'':<84}{'measured':>16}  target")
    for command in commands:
        run = subprocess.run(command, env=environment, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{run.stdout}{run.stderr}{command[-1]} failed")
        for line in run.stdout.splitlines():
            if line.startswith("FIGURE\t"):
                _, label, value, unit, limit = line.split("\t")
                verdict = limit and f"<= {limit}" + ("  MISSED" if float(value) > float(limit) else "")
                print(f"{label:<84}{f'{float(value):,.2f} {unit}':>16}  {verdict}", flush=True)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]).resolve())
