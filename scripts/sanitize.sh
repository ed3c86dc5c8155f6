#!/usr/bin/env bash
# A second build, with AddressSanitizer and UndefinedBehaviorSanitizer, that runs the whole suite. Any report
# fails: a test's own process stops on the first one, and reports from child processes (the command lines the
# tests start) are collected and fail the run too. Built with clang, whose libraries also carry the coverage
# the fuzzers in tests/fuzz steer by (scripts/fuzz.sh runs them from the same build). Then the tests whose work
# runs on more than one thread once more under ThreadSanitizer (scripts/sanitize-thread.sh, a smaller tree).
#   scripts/sanitize.sh [ctest arguments...]     e.g. scripts/sanitize.sh -L unit
#   CLIPWELL_SANITIZE_BUILD_DIR   the build directory (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${CLIPWELL_SANITIZE_BUILD_DIR:-build-asan}

source scripts/compiler-cache.sh
# -O1 keeps the suite fast enough; line tables are all the reports need. Warnings are the main build's job:
# a second compiler's different opinions must not break this one.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${compiler_cache[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCLIPWELL_SANITIZE=ON -DCLIPWELL_WERROR=OFF -DCLIPWELL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

reports=$PWD/$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
suppressions=$PWD/scripts/sanitizer
export ASAN_OPTIONS="log_path=$reports/asan:exitcode=86:detect_leaks=1:strict_init_order=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1:exitcode=86"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
status=0
xvfb-run -a ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$(nproc)" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitizer reports (${#found[@]}):" >&2
  for report in "${found[@]}"; do
    echo "== $report" >&2
    head -60 "$report" >&2
  done
  status=1
fi

scripts/sanitize-thread.sh "$@" || status=1
exit "$status"
