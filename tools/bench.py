"""Runs every benchmark program and script, and prints their figures as one table.

A benchmark reports a figure as the line "FIGURE<tab>label<tab>value<tab>unit<tab>upper limit or nothing".
Native benchmarks report the median of five runs of each benchmark (bench/support).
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
    targets = missed = 0
    for command in commands:
        run = subprocess.run(command, env=environment, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{run.stdout}{run.stderr}{command[-1]} failed")
        for line in run.stdout.splitlines():
            if line.startswith("FIGURE\t"):
                _, label, value, unit, limit = line.split("\t")
                # A figure is judged as the table shows it, to two decimals.
                shown = round(float(value), 2)
                verdict = ""
                if limit:
                    targets += 1
                    missed += shown > float(limit)
                    verdict = f"<= {limit}" + ("  MISSED" if shown > float(limit) else "")
                print(f"{label:<84}{f'{shown:,.2f} {unit}':>16}  {verdict}", flush=True)
    print(f"{targets} targets, {targets - missed} met, {missed} missed")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]).resolve())
