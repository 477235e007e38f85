#!/usr/bin/env python3
"""Rewrites the library's generated standard modules from idl/*.idl.

Each module's header goes to include/dova/gen/ and its source to the
orb/gen layer folder named below.  The outputs are committed; the `regen`
build target runs this, and tools/test.sh runs it and fails when the tree
then differs from what is committed.
"""
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
COMPILER = os.path.join(ROOT, "tools", "idl", "dova-idl")

COMMON = ["--layer-headers", "--include-prefix", "dova/gen",
          "--header-dir", os.path.join(ROOT, "include", "dova", "gen")]

# IDL file, source folder, options.
MODULES = [
    ("iop.idl", "orb/gen", ["--unit", "IOPTYPES", "--init-priority", "120"]),
    ("ir_types.idl", "orb/gen", ["--unit", "IRTYPES", "--init-priority", "120"]),
    ("policy.idl", "orb/gen/core", ["--unit", "POLICY2", "--init-priority", "121", "--in-process"]),
    ("poa.idl", "orb/gen/core", ["--unit", "POA", "--in-process", "--header", "dova/policy.h"]),
    ("pi.idl", "orb/gen/core", ["--unit", "PI", "--in-process"]),
]


def main():
    for idl, folder, opts in MODULES:
        cmd = [sys.executable, "-B", COMPILER] + COMMON + opts + [
            "-I", os.path.join(ROOT, "idl"), "-o", os.path.join(ROOT, folder),
            os.path.join(ROOT, "idl", idl)]
        r = subprocess.run(cmd)
        if r.returncode:
            return r.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
