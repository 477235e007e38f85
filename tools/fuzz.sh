#!/bin/sh
# Runs every fuzz target of a DOVA_FUZZ build for a bounded time, several
# at once, each from a scratch copy of its committed corpus (the committed
# files never change).  A finding is kept under <build>/fuzz-findings/<name>
# and fails the run; commit its reproducer under tests/fuzz/crashes/<name>.
#   tools/fuzz.sh <build folder> [seconds per target]
set -e
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-30}
[ "$seconds" -gt 0 ] || exit 0
out=$build/fuzz-findings
rm -rf "$out"
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 4)
for t in tests/fuzz/corpus/*; do basename "$t"; done | \
  xargs -P "$jobs" -I{} sh -c '
    t={}
    mkdir -p "'"$out"'/$t/work" "'"$out"'/$t/found"
    seeds=tests/fuzz/corpus/$t
    [ -d tests/fuzz/crashes/$t ] && seeds="$seeds tests/fuzz/crashes/$t"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "'"$build"'/tests/fuzz/fuzz_$t" -max_total_time='"$seconds"' -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="'"$out"'/$t/found/" \
         "'"$out"'/$t/work" $seeds \
         >"'"$out"'/$t/log" 2>&1; then
      echo "fuzz $t: $(grep -m1 "stat::number_of_executed_units" "'"$out"'/$t/log" | sed "s/.*: *//") runs, clean"
    else
      echo "FAIL: fuzz $t found a fault; see '"$out"'/$t/log" >&2
      tail -40 "'"$out"'/$t/log" >&2
      exit 255
    fi'
