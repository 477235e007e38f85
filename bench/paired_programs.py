#!/usr/bin/env python3
"""Paired rounds of one benchmark row from two programs.

Each round runs side A's program, then side B's (the order alternates from
round to round), each with its own --benchmark_filter, and takes the row's
real time per iteration.  Prints the median and quartiles of the per-round
time ratio A/B, and each side's median time.  Rows of two different
programs (DOVA's and the stock ORB's clients, or one program against two
builds of the library through LD_LIBRARY_PATH) compare this way under the
same load.

    paired_programs.py ROUNDS \\
        --a NAME FILTER [VAR=VALUE ...] PROGRAM [ARG ...] \\
        --b NAME FILTER [VAR=VALUE ...] PROGRAM [ARG ...]

or, for a row of DOVA beside omniORB that bench/ knows by name (see ROWS),
with the programs of a build directory (default "build"):

    paired_programs.py ROUNDS --row NAME [BUILD_DIR]
"""
import json
import os
import statistics
import subprocess
import sys


# DOVA's row and omniORB's: (program, filter, extra arguments) of each.
_INTEROP = ('--paired_rounds=0',)
ROWS = {
    'orb_init': (('startup_dova_bench', 'DOVA/orb_init/', ()),
                 ('startup_omni_bench', 'omniORB/orb_init/', ())),
    'orb_init_again': (('startup_dova_bench', 'DOVA/orb_init_again/', ()),
                       ('startup_omni_bench', 'omniORB/orb_init_again/', ())),
    'process_init': (('startup_dova_bench', 'DOVA/process_init/', ()),
                     ('startup_omni_bench', 'omniORB/process_init/', ())),
    'process_poa': (('startup_dova_bench', 'DOVA/process_poa/', ()),
                    ('startup_omni_bench', 'omniORB/process_poa/', ())),
    'null': (('interop_dova_bench', 'DOVA_client/DOVA_server/null/', _INTEROP),
             ('interop_omni_bench', 'omniORB_client/omniORB_server/null/', _INTEROP)),
    'echo_64': (('interop_dova_bench', 'DOVA_client/DOVA_server/echo_64/', _INTEROP),
                ('interop_omni_bench', 'omniORB_client/omniORB_server/echo_64/', _INTEROP)),
    'oneway_x100': (('interop_dova_bench', 'DOVA_client/DOVA_server/oneway_x100/', _INTEROP),
                    ('interop_omni_bench', 'omniORB_client/omniORB_server/oneway_x100/',
                     _INTEROP)),
    'open': (('load_bench', 'open/DOVA_server/', ()),
             ('load_bench', 'open/omniORB_server/', ())),
    'open_serial': (('load_bench', 'open_serial/DOVA_server/', ()),
                    ('load_bench', 'open_serial/omniORB_server/', ())),
}


def named_row(name, build):
    if name not in ROWS:
        sys.exit('no row %r; the rows: %s' % (name, ', '.join(sorted(ROWS))))
    sides = []
    for who, (prog, filt, extra) in zip(('DOVA', 'omniORB'), ROWS[name]):
        sides.append((who, filt, dict(os.environ),
                      [os.path.join(build, 'bench', prog)] + list(extra)))
    return sides


def parse_side(words):
    name, filt = words[0], words[1]
    env = dict(os.environ)
    i = 2
    while i < len(words) and '=' in words[i] and not words[i].startswith('-'):
        k, v = words[i].split('=', 1)
        env[k] = v
        i += 1
    return name, filt, env, words[i:]


def run_once(filt, env, argv):
    out = subprocess.run(
        # A bare number of seconds: Google Benchmark 1.7 refuses a unit.
        argv + ['--benchmark_filter=' + filt, '--benchmark_format=json',
                '--benchmark_min_time=0.3'],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, check=False).stdout
    start = out.find('{')
    if start < 0:
        return None
    # A program may print its own summary after the rows.
    data, _ = json.JSONDecoder().raw_decode(out[start:])
    for b in data.get('benchmarks', []):
        if b.get('error_occurred'):
            return None
        if b.get('run_type', 'iteration') == 'iteration':
            scale = {'ns': 1, 'us': 1e3, 'ms': 1e6, 's': 1e9}[b['time_unit']]
            return b['real_time'] * scale
    return None


def quartiles(xs):
    xs = sorted(xs)
    if len(xs) < 2:
        return xs[0], xs[0], xs[0]
    q = statistics.quantiles(xs, n=4)
    return q[0], statistics.median(xs), q[2]


def main(argv):
    if len(argv) >= 4 and argv[2] == '--row':
        rounds = int(argv[1])
        a, b = named_row(argv[3], argv[4] if len(argv) > 4 else 'build')
    elif len(argv) < 2 or '--a' not in argv or '--b' not in argv:
        sys.exit(__doc__)
    else:
        rounds = int(argv[1])
        ia, ib = argv.index('--a'), argv.index('--b')
        a = parse_side(argv[ia + 1:ib])
        b = parse_side(argv[ib + 1:])
    ratios, ta, tb = [], [], []
    for r in range(rounds):
        first, second = (a, b) if r % 2 == 0 else (b, a)
        x = run_once(first[1], first[2], first[3])
        y = run_once(second[1], second[2], second[3])
        if r % 2:
            x, y = y, x
        if x is None or y is None:
            print('round %d: a row failed or was not found' % r, file=sys.stderr)
            continue
        ta.append(x)
        tb.append(y)
        ratios.append(x / y)
    if not ratios:
        sys.exit('no round completed')
    lo, med, hi = quartiles(ratios)
    print('%s / %s over %d rounds: time ratio median %.3f, quartiles %.3f .. %.3f'
          % (a[0], b[0], len(ratios), med, lo, hi))
    for name, ts in ((a[0], ta), (b[0], tb)):
        lo, med, hi = quartiles(ts)
        print('  %-12s median %10.0f ns per iteration (quartiles %.0f .. %.0f)'
              % (name, med, lo, hi))


if __name__ == '__main__':
    main(sys.argv)
