#!/usr/bin/env bash
# Times a collection run that downloads the next episode while the current one is transcribed against the same
# run without it: six episodes on a loopback stand-in of the site, the real extractor, the real speech engine
# with a synthetic model of Whisper-tiny size, the media served slowly enough that one download takes about as
# long as one transcription. The two alternate, each run in a process of its own; medians of the runs.
#
#   bench/collection/run_prefetch_bench.sh [BUILD_DIR]
#
# COLLECTION_BENCH_RUNS (default 3) runs of each. Goal: at most 0.65 of the time without the download ahead,
# the same transcripts byte for byte, and a peak RSS at most 1.2 times as large. Takes a few minutes.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${COLLECTION_BENCH_RUNS:-3}"

[[ -f "$build/build.ninja" || -f "$build/Makefile" ]] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j2 --target collection_prefetch_bench

scratch="$(mktemp -d /tmp/clipwell-prefetch-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
"$build/bench/collection/collection_prefetch_bench" "$scratch" "$runs"
