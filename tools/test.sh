#!/bin/sh
# Checks that the generated sources are what their generators write (the
# code pages, and the standard modules from idl/), then
# builds the library, tests, benchmarks and examples, and runs every test:
# once in an optimised build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and once under ThreadSanitizer; then runs
# each fuzz target under libFuzzer with both sanitizers for a bounded time
# (FUZZ_SECONDS each, 30 by default; 0 skips the step).
set -e
cd "$(dirname "$0")/.."
if ! python3 tools/gen_codepages.py --check; then
  echo "FAIL: orb/codeset/codepages.inc differs from the output of tools/gen_codepages.py" >&2
  exit 1
fi
python3 -B tools/regen.py
generated=$(python3 -B tools/regen.py --outputs)
# shellcheck disable=SC2086
if [ -n "$(git status --porcelain -- include/dova/gen $generated)" ]; then
  # shellcheck disable=SC2086
  git status --short -- include/dova/gen $generated >&2
  echo "FAIL: the generated modules differ from the output of tools/regen.py (idl/)" >&2
  exit 1
fi
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DDOVA_SANITIZE=ON -DDOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 600
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVA_TSAN=ON -DDOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOVA_FUZZ=ON -DDOVA_SANITIZE=ON -DDOVA_BUILD_TESTS=OFF -DDOVA_BUILD_BENCH=OFF \
  -DDOVA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
sh tools/fuzz.sh build-fuzz "${FUZZ_SECONDS:-30}"
