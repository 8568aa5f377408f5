#!/usr/bin/python3
"""Generates the C++ of a type library from its library file and schemas.

usage: apigen.py --library FILE --out FOLDER     writes the sources
       apigen.py --library FILE --check          only validates
       apigen.py --library FILE --list           prints the inputs and outputs, for the build
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit  # noqa: E402
import resolve  # noqa: E402
import schema  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True)
    parser.add_argument("--out")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    try:
        library = schema.read_library(options.library)
        if options.list:
            inputs, patterns = set(), set()
            for each in resolve.all_libraries(library):
                inputs.add(each.path)
                for registration in each.registrations:
                    inputs.update(registration.paths)
                    patterns.update(registration.patterns)
            print("inputs=" + ";".join(sorted(os.path.abspath(path) for path in inputs)))
            print("patterns=" + ";".join(sorted(os.path.abspath(path) for path in patterns)))
            print("outputs=" + ";".join(emit.outputs(library)))
            return
        world = resolve.link(library)
        emit.Emitter(world).emit(None if options.check else options.out)
    except schema.SchemaError as error:
        sys.exit(f"apigen: {error}")


if __name__ == "__main__":
    main()
