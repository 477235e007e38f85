#!/usr/bin/env python3
"""What libdova.so exports: the classes of the public headers, and none of
the private ones.

    check_exports.py public LIB SOURCE_DIR   every class include/ defines
        whose typeinfo or vtable the library holds has them exported (a
        forward declaration of it in a private header or a source, seen
        before its public header, would hide the class);
    check_exports.py private LIB SOURCE_DIR  no exported symbol belongs to a
        class that only a private header or a source defines.
"""
import glob
import os
import re
import subprocess
import sys

CLASS = re.compile(r'\b(?:class|struct|union)\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{]*)?\{')
SPECIAL = re.compile(r'^(?:typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for '
                     r'|guard variable for |(?:non-)?virtual thunk to |covariant return thunk to )+')


def classes(paths):
    names = set()
    for p in paths:
        with open(p, errors='replace') as f:
            text = f.read()
        text = re.sub(r'//[^\n]*|/\*.*?\*/', '', text, flags=re.S)
        names.update(CLASS.findall(text))
    return names


def symbols(lib, dynamic):
    args = ['nm', '-C', '--defined-only'] + (['-D'] if dynamic else []) + [lib]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(' ', 2)
        if len(parts) == 3:
            yield parts[1], parts[2]


def scope(name):
    """The components of a demangled name outside template arguments and
    parameter lists: 'A::B<C::D>::f(E)' gives ['A', 'B', 'f']."""
    name = SPECIAL.sub('', name).split('-in-')[0]
    out, depth = '', 0
    for ch in name:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth -= 1
        elif depth == 0:
            out += ch
    return [p.strip().split(' ')[-1] for p in out.split('::') if p.strip()]


def main():
    mode, lib, src = sys.argv[1:4]
    public = classes(glob.glob(os.path.join(src, 'include', '**', '*.h'), recursive=True))
    exported = {n for t, n in symbols(lib, True) if t.isupper() or t in 'uvw'}
    bad = []
    if mode == 'public':
        for t, n in symbols(lib, False):
            m = re.match(r'(typeinfo for |vtable for )(.*)$', n)
            if m and '<' not in m.group(2) and scope(m.group(2))[-1:] and \
                    scope(m.group(2))[-1] in public and n not in exported:
                bad.append(n)
        what = 'public classes whose typeinfo or vtable is not exported'
    else:
        private_files = [p for d in ('orb', 'ir', 'daemon')
                         for p in glob.glob(os.path.join(src, d, '**', '*.h'), recursive=True)
                         + glob.glob(os.path.join(src, d, '**', '*.cc'), recursive=True)]
        private = classes(private_files) - public
        for n in exported:
            hit = [c for c in scope(n)[:-1 if not SPECIAL.match(n) else None] if c in private]
            if hit:
                bad.append(n)
        what = 'exported symbols of private classes'
    for n in sorted(bad)[:40]:
        print(n)
    print(f'{len(bad)} {what}')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
