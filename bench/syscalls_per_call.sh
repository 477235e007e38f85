#!/bin/sh
# System calls per call on each side of one remote row, counted with
# strace over all threads of each process.  Each side's calls are counted
# in the middle half of its run (between the quarter and three quarters of
# its sends, one per call), which leaves out start-up, shut-down and the
# benchmark's first trial runs.
#
#   bench/syscalls_per_call.sh BENCH_PROGRAM ROW_FILTER SERVER_NAME [SECONDS]
#
# e.g. bench/syscalls_per_call.sh build/bench/interop_dova_bench \
#          'DOVA_client/DOVA_server/null/' dova_server
# SERVER_NAME is the server program's file name, which tells its process
# from the client's.  Set LD_LIBRARY_PATH to count another build's library.
set -eu
prog=$1
row=$2
server=$3
t=${4:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

strace -f -o "$tmp/t" "$prog" --paired_rounds=0 --no_pin \
    --benchmark_filter="$row" --benchmark_min_time="${t}s" >/dev/null 2>&1
echo "row $row"
# Each line starts with the thread id; a thread belongs to the process of
# the thread that cloned it, and an execve starts a process of its own.
awk -v client="$(basename "$prog")" -v server="$server" '
    {
        tid = $1
        rest = substr($0, length($1) + 2)
        sub(/^ +/, "", rest)
        if (rest ~ /^\+\+\+|^---/)
            next
        resumed = rest ~ /^<\.\.\. /
        name = rest
        if (resumed) {
            sub(/^<\.\.\. /, "", name)
            sub(/ .*/, "", name)
        } else {
            sub(/\(.*/, "", name)
        }
        # The child of a clone may log before its parent sees the result.
        if (name ~ /^clone/ && match(rest, /= [0-9]+$/) && substr(rest, RSTART + 2) > 0)
            parent[substr(rest, RSTART + 2)] = tid
        if (name == "execve" && !resumed) {
            if (rest ~ ("^execve\\(\"[^\"]*/" server "\""))
                side[tid] = "server"
            else if (rest ~ ("^execve\\(\"[^\"]*" client "\""))
                side[tid] = "client"
            else
                side[tid] = ""
        }
        if (resumed)
            next
        ++total
        who[total] = tid
        call[total] = name
    }
    # The process of a thread: the nearest one up its clones that ran an
    # execve (the starting program has none logged for its parent).
    function proc_of(t) {
        while (!(t in side) && (t in parent))
            t = parent[t]
        return t
    }
    END {
        for (i = 1; i <= total; ++i) {
            p = proc_of(who[i])
            if (side[p] == "")
                continue
            k = ++n[p]
            seq[p, k] = call[i]
            if (call[i] == "sendto" || call[i] == "sendmsg")
                sends[p]++
        }
        for (p in side) {
            s = side[p]
            if (s == "")
                continue
            lo = int(sends[p] / 4); hi = int(3 * sends[p] / 4); k = 0; all = 0
            delete c
            for (i = 1; i <= n[p]; ++i) {
                nm = seq[p, i]
                if (nm == "sendto" || nm == "sendmsg") ++k
                if (k > lo && k <= hi) { c[nm]++; all++ }
            }
            calls = hi - lo
            if (calls <= 0) { print "  " s ": no calls"; continue }
            for (nm in c) printf "  %-7s %-16s %6.2f\n", s, nm, c[nm] / calls
            printf "  %-7s %-16s %6.2f   (%d calls)\n", s, "total", all / calls, calls
        }
    }' "$tmp/t" | sort
