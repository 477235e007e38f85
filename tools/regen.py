#!/usr/bin/env python3
"""Rewrites the library's generated standard modules from idl/*.idl.

Each module's header goes to include/dova/gen/ and its source to the
folder under orb/gen named below: orb/gen and orb/gen/core are layers of
their own, orb/gen/<layer> holds what the layer <layer> compiles.  The
outputs are committed; the `regen` build target runs this, and
tools/test.sh runs it and fails when the files it names with --outputs
then differ from what is committed.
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
    ("policy.idl", "orb/gen/core", ["--unit", "POLICY2", "--init-priority", "121", "--in-process"]),
    ("poa.idl", "orb/gen/core", ["--unit", "POA", "--in-process", "--header", "dova/policy.h"]),
    # The Interface Repository: its base unit and the repository unit, whose
    # stubs need the core's objects and requests.  Its skeletons form a
    # family of their own (no CORBA::Object among the ids they answer).
    # Skeletons in their own headers, so that the TypeCode layer's member
    # records (the module's structs) come without the object adapters.
    ("ir_base.idl", "orb/gen/core", ["--unit", "IR_BASE", "--init-priority", "121",
                                     "--skel-header", "--closed-family"]),
    ("ir.idl", "orb/gen/core", ["--unit", "IR", "--init-priority", "120",
                                "--skel-header", "--closed-family"]),
    ("pi.idl", "orb/gen/core", ["--unit", "PI", "--in-process", "--header", "dova/policy.h"]),
    # Compiled in the POA's layer: the mediator's stubs and skeleton (the
    # skeleton needs the servant bases).
    ("poamed.idl", "orb/gen/poa", ["--unit", "POAMED", "--header", "dova/poa.h", "--boa-skel"]),
    # Compiled in the Dynamic Any layer (above the core); its exceptions
    # travel like any user exception, so it is not --in-process.
    ("dynany.idl", "orb/gen/dynany", ["--unit", "DYNANY", "--init-priority", "120", "--local-objref",
                                      "--header", "dova/value.h"]),
    # Compiled in the Basic Object Adapter's layer: its definitions, its
    # daemon's mediator and its callback travel between processes.
    # The repository's own objects consult no repository.
    ("imr.idl", "orb/gen/boa", ["--unit", "IMR", "--header", "dova/poa.h", "--boa-skel",
                                "--boa-plain", "ImplementationDef", "--boa-plain", "ImplRepository"]),
]


def outputs():
    """The files this writes, relative to the top of the tree."""
    out = []
    for idl, folder, opts in MODULES:
        stem = os.path.splitext(idl)[0]
        out += ["include/dova/gen/%s.h" % stem, "%s/%s.cc" % (folder, stem)]
        if "--skel-header" in opts:
            out.append("include/dova/gen/%s_skel.h" % stem)
    return out


def main(argv):
    if argv == ["--outputs"]:
        print("\n".join(outputs()))
        return 0
    for idl, folder, opts in MODULES:
        cmd = [sys.executable, "-B", COMPILER] + COMMON + opts + [
            "-I", os.path.join(ROOT, "idl"), "-o", os.path.join(ROOT, folder),
            os.path.join(ROOT, "idl", idl)]
        r = subprocess.run(cmd)
        if r.returncode:
            return r.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
