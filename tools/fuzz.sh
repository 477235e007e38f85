#!/bin/sh
# Runs every fuzz target of a DOVA_FUZZ build for a bounded time, several
# at once, each from a scratch copy of its committed corpus (the committed
# files never change).  The targets are the fuzz programs the build made;
# one without a corpus folder, or a corpus folder without its program, is
# an error when CI=true (a warning otherwise).  A finding is kept under
# <build>/fuzz-findings/<name> and fails the run; commit its reproducer
# under tests/fuzz/crashes/<name>.
#   tools/fuzz.sh <build folder> [seconds per target]
set -e
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-30}
[ "$seconds" -gt 0 ] || exit 0
targets=
for p in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$p" ] && [ -x "$p" ] || continue
  n=${p##*/fuzz_}
  case $n in *_replay|seeds) continue ;; esac
  targets="$targets $n"
done
if [ -z "$targets" ]; then
  echo "FAIL: no fuzz programs in $build/tests/fuzz (configure it with -DDOVA_FUZZ=ON)" >&2
  exit 1
fi
problems=
for t in $targets; do
  [ -d "tests/fuzz/corpus/$t" ] || problems="$problems
  fuzz target $t has no corpus folder tests/fuzz/corpus/$t"
done
for c in tests/fuzz/corpus/*; do
  t=${c##*/}
  case " $targets " in *" $t "*) ;; *) problems="$problems
  corpus folder $c has no fuzz program $build/tests/fuzz/fuzz_$t" ;; esac
done
if [ -n "$problems" ]; then
  if [ "$CI" = true ]; then
    echo "FAIL: the fuzz targets and their corpus folders do not match:$problems" >&2
    exit 1
  fi
  echo "warning: the fuzz targets and their corpus folders do not match:$problems" >&2
fi
out=$build/fuzz-findings
rm -rf "$out"
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 4)
for t in $targets; do echo "$t"; done | \
  xargs -P "$jobs" -I{} sh -c '
    t={}
    mkdir -p "'"$out"'/$t/work" "'"$out"'/$t/found"
    seeds=
    [ -d tests/fuzz/corpus/$t ] && seeds=tests/fuzz/corpus/$t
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
