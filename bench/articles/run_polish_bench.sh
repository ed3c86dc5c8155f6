#!/usr/bin/env bash
# Times the program's own polishing work (both plan parses, applying the format plan, every check) on made-up
# transcripts of 25,000, 50,000 and 100,000 characters, with the model's answers replayed instantly, and sets
# it against reading the transcript's code points once. Goal: under 50 ms at 100,000 characters, linear growth.
#
#   bench/articles/run_polish_bench.sh [BUILD_DIR] [RUNS]
#
# Times are the thread's own processor time (medians), so other work on a shared machine does not count.
# POLISH_BENCH_STEPS=1 also prints the time of each step once per length.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-7}"

[[ -f "$build/build.ninja" || -f "$build/Makefile" ]] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j2 --target polish_bench
"$build/bench/articles/polish_bench" "$runs"
