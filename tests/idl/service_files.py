#!/usr/bin/env python3
"""Real IDL nobody here wrote: the service and example IDL files that
Debian's omniORB ships (packages omniorb-idl and omniorb-doc), as shipped,
go through dova-idl, and every generated source compiles to an object with
-Wall -Wextra -Werror.

Usage: service_files.py --dova-idl PROG --include DIR --out DIR --cxx CXX
                        [--launcher PROG] [--jobs N] [--cos DIR] [--examples DIR]

Without the packages the test is skipped (exit 77), except under CI
(CI=true), where it fails: CI installs them.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys

COS = "/usr/share/idl/omniORB/COS"
EXAMPLES = "/usr/lib/omniorb/examples"

# Every one of these files that omniidl itself accepts (its front end, run
# on each file with -I for the COS folder).  Not listed, because omniidl
# refuses them too: CosTSPortability.idl (CORBA::Environment),
# DCE_CIOPSecurity.idl, SECIOP.idl, SSLIOP.idl (IOP.idl is not shipped),
# NRService.idl and the Security*.idl files (CORBA::ServiceOption).
COS_FILES = """
CosCollection CosCompoundLifeCycle CosConcurrencyControl CosContainment
CosEventChannelAdmin CosEventComm CosExternalization
CosExternalizationContainment CosExternalizationReference CosGraphs
CosLicensingManager CosLifeCycle CosLifeCycleContainment
CosLifeCycleReference CosNaming CosNotification CosNotifyChannelAdmin
CosNotifyComm CosNotifyFilter CosObjectIdentity CosPersistenceDDO
CosPersistenceDS_CLI CosPersistencePDS CosPersistencePDS_DA
CosPersistencePID CosPersistencePO CosPersistencePOM CosPropertyService
CosQuery CosQueryCollection CosReference CosRelationships CosStream CosTime
CosTimerEvent CosTrading CosTradingDynamic CosTradingRepos CosTransactions
CosTypedEventChannelAdmin CosTypedEventComm CosTypedNotifyChannelAdmin
CosTypedNotifyComm LifeCycleService Lname-library RDITestTypes TimeBase
""".split()

EXAMPLE_FILES = """
ami/echo_ami.idl bidir/echo_callback.idl boa/becho.idl
call_back/echo_callback.idl poa/shortcut/shortcut.idl ssl_echo/echo.idl
valuetype/simple/value.idl
""".split()


def groups(cos, examples):
    """(output subfolder, files): the files of one folder are compiled
    together, each folder into its own output folder."""
    out = [("COS", [os.path.join(cos, f + ".idl") for f in COS_FILES])]
    by_dir = {}
    for rel in EXAMPLE_FILES:
        by_dir.setdefault(os.path.dirname(rel), []).append(os.path.join(examples, rel))
    for d in sorted(by_dir):
        out.append((d.replace("/", "_"), by_dir[d]))
    return out


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--dova-idl", required=True)
    ap.add_argument("--include", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--launcher", default="")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--cos", default=COS)
    ap.add_argument("--examples", default=EXAMPLES)
    args = ap.parse_args(argv)
    all_groups = groups(args.cos, args.examples)

    missing = [f for _, files in all_groups for f in files if not os.path.isfile(f)]
    if missing:
        msg = "%d of the stock ORB's IDL files are missing (first: %s); " \
              "install omniorb-idl and omniorb-doc" % (len(missing), missing[0])
        if os.environ.get("CI") == "true":
            print("FAIL: " + msg)
            return 1
        print("SKIP: " + msg)
        return 77

    failures = []
    sources = []
    cos_out = os.path.join(args.out, "COS")
    for sub, files in all_groups:
        out = os.path.join(args.out, sub)
        os.makedirs(out, exist_ok=True)
        cmd = [sys.executable, "-B", args.dova_idl, "-I", args.cos, "-o", out] + files
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("dova-idl on %s:\n%s" % (sub, r.stderr))
            continue
        for f in files:
            stem = os.path.splitext(os.path.basename(f))[0]
            sources.append((os.path.join(out, stem + ".cc"), out))

    def compile_one(item):
        src, out = item
        cmd = ([args.launcher] if args.launcher else []) + [
            args.cxx, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-c", src,
            "-o", src[:-3] + ".o", "-I", args.include, "-I", out, "-I", cos_out]
        r = subprocess.run(cmd, capture_output=True, text=True)
        return src, r.returncode, r.stdout + r.stderr

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for src, rc, text in pool.map(compile_one, sources):
            if rc != 0:
                failures.append("compiling %s:\n%s" % (src, text))

    for f in failures:
        print(f)
    total = sum(len(files) for _, files in all_groups)
    bad = sum(1 for f in failures if f.startswith("compiling"))
    print("%d of %d files compiled warning-free" % (len(sources) - bad, total))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
