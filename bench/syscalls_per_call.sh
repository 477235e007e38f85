#!/bin/sh
# System calls per call on each side of one remote row of a single-threaded
# client and server, counted with strace.  Each side's calls are counted in
# the middle half of its run (between the quarter and three quarters of its
# sends, one per call), which leaves out start-up, shut-down and the
# benchmark's first trial runs.
#
#   bench/syscalls_per_call.sh BENCH_PROGRAM ROW_FILTER SERVER_NAME [SECONDS]
#
# e.g. bench/syscalls_per_call.sh build/bench/interop_dova_bench \
#          'DOVA_client/DOVA_server/null' dova_server
# SERVER_NAME is the server program's file name, which tells its process
# from the client's.  Set LD_LIBRARY_PATH to count another build's library.
set -eu
prog=$1
row=$2
server=$3
t=${4:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

strace -f -ff -o "$tmp/t" "$prog" --paired_rounds=0 --no_pin \
    --benchmark_filter="$row" --benchmark_min_time="${t}s" >/dev/null 2>&1
echo "row $row"
for f in "$tmp"/t.*; do
    side=
    if head -1 "$f" | grep -q "^execve(\"[^\"]*$(basename "$prog")\""; then
        side=client
    elif grep -q "^execve(\"[^\"]*/$server\"" "$f"; then
        side=server
    fi
    [ -n "$side" ] || continue
    grep -v '^+++\|^---' "$f" | sed 's/(.*//' | awk -v s="$side" '
        { name[NR] = $1; if ($1 == "sendto") sends++ }
        END {
            lo = int(sends / 4); hi = int(3 * sends / 4); k = 0
            for (i = 1; i <= NR; ++i) {
                if (name[i] == "sendto") ++k
                if (k > lo && k <= hi) { c[name[i]]++; all++ }
            }
            calls = hi - lo
            if (calls <= 0) { print "  " s ": no calls"; exit }
            for (n in c) printf "  %-7s %-16s %6.2f\n", s, n, c[n] / calls
            printf "  %-7s %-16s %6.2f   (%d calls)\n", s, "total", all / calls, calls
        }' | sort
done
