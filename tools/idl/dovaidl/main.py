"""The command line: dova-idl [-I dir] [-D name[=value]] [-o outdir] file.idl ..."""

import argparse
import os
import sys

from . import __version__
from .errors import IdlError
from .parser import parse_file


def main(argv):
    ap = argparse.ArgumentParser(prog="dova-idl",
                                 description="Compiles IDL files into C++ for the DOVA ORB: "
                                             "file.idl gives file.h and file.cc.")
    ap.add_argument("files", nargs="+", metavar="file.idl")
    ap.add_argument("-I", dest="include", action="append", default=[], metavar="dir",
                    help="search this directory for #include files")
    ap.add_argument("-D", dest="define", action="append", default=[], metavar="name[=value]",
                    help="define a preprocessor macro")
    ap.add_argument("-o", dest="outdir", default=None, metavar="dir",
                    help="write the outputs here (default: the current directory)")
    ap.add_argument("--unit", default=None, metavar="NAME",
                    help="name of the unit initialiser __tc_init_NAME (default: from the file name)")
    ap.add_argument("--init-priority", type=int, default=None, metavar="N",
                    help="give the unit initialiser this static-initialisation priority")
    ap.add_argument("--depfile", default=None, metavar="path",
                    help="write the files read (make syntax) for the build system")
    ap.add_argument("--header-dir", default=None, metavar="dir",
                    help="write the header here instead (default: the output directory)")
    ap.add_argument("--include-prefix", default="", metavar="path",
                    help="the source includes its header, and a header the headers of the "
                         "files it #includes, as <path/name.h> instead of \"name.h\"")
    ap.add_argument("--layer-headers", action="store_true",
                    help="include the library's headers that the code needs instead of "
                         "<CORBA.h> (for the library's own modules, which <CORBA.h> includes)")
    ap.add_argument("--header", dest="extra_headers", action="append", default=[],
                    metavar="path", help="the header also includes <path>")
    ap.add_argument("--in-process", action="store_true",
                    help="the module's values never leave the process: interfaces get no "
                         "remote or collocated stubs nor skeletons and narrow only through "
                         "their implementations, exceptions cannot be encoded, and sequences "
                         "of object references cannot be marshalled")
    ap.add_argument("--local-objref", action="store_true",
                    help="give local interfaces TypeCodes of kind objref, as the library's "
                         "own modules of local interfaces have them (implied by --in-process)")
    ap.add_argument("--closed-family", action="store_true",
                    help="skeletons answer any exception that is not a system one, not only "
                         "user exceptions, with UNKNOWN (OMG minor 1, COMPLETED_MAYBE)")
    ap.add_argument("--boa-skel", action="store_true",
                    help="also emit the Basic Object Adapter's X_skel skeletons")
    ap.add_argument("--boa-plain", action="append", default=[], metavar="NAME",
                    help="interface whose X_skel consults no Implementation Repository")
    ap.add_argument("--skel-header", action="store_true",
                    help="write the collocated stubs and skeletons to file_skel.h, which "
                         "includes file.h and the servant bases (the files this one "
                         "includes are compiled with it too); file.h then needs no "
                         "object adapter")
    ap.add_argument("--check", action="store_true", help="parse only, write nothing")
    ap.add_argument("--version", action="version", version="dova-idl " + __version__)
    args = ap.parse_args(argv)
    defines = {}
    for d in args.define:
        k, _, v = d.partition("=")
        defines[k] = v if _ else "1"
    deps = []
    failed = False
    outdir = args.outdir or "."
    for f in args.files:
        # A file with errors does not stop the others.
        try:
            p = parse_file(f, args.include, defines)
            deps += p.files
            if args.check:
                continue
            from .cxx import generate_all
            base = os.path.splitext(os.path.basename(f))[0]
            h, cc, skel = generate_all(p, base, unit=args.unit, init_priority=args.init_priority,
                                       options=_options(args))
            _write(os.path.join(args.header_dir or outdir, base + ".h"), h)
            if skel is not None:
                _write(os.path.join(args.header_dir or outdir, base + "_skel.h"), skel)
            _write(os.path.join(outdir, base + ".cc"), cc)
        except IdlError as e:
            sys.stderr.write("%s\n" % e)
            failed = True
        except OSError as e:
            sys.stderr.write("dova-idl: %s: %s\n" % (e.filename or f, e.strerror))
            failed = True
    if failed:
        return 1
    try:
        if args.depfile:
            targets = []
            for f in args.files:
                base = os.path.splitext(os.path.basename(f))[0]
                targets += [os.path.join(args.header_dir or outdir, base + ".h"),
                            os.path.join(outdir, base + ".cc")]
                if args.skel_header:
                    targets.append(os.path.join(args.header_dir or outdir, base + "_skel.h"))
            with open(args.depfile, "w") as df:
                df.write("%s: %s\n" % (" ".join(_esc(t) for t in targets),
                                       " ".join(_esc(d) for d in sorted(set(deps)))))
    except OSError as e:
        sys.stderr.write("dova-idl: %s: %s\n" % (e.filename or args.depfile, e.strerror))
        return 1
    return 0


def _options(args):
    from .cxx import Options
    return Options(layer_headers=args.layer_headers, include_prefix=args.include_prefix,
                   extra_headers=args.extra_headers, in_process=args.in_process,
                   local_objref=args.local_objref, closed_family=args.closed_family,
                   boa_skel=args.boa_skel, boa_plain=args.boa_plain,
                   skel_header=args.skel_header)


def _esc(path):
    return os.path.abspath(path).replace(" ", "\\ ")


def _write(path, text):
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    # Unchanged outputs keep their time stamps, so builds stay quiet.
    try:
        with open(path, "r") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)
