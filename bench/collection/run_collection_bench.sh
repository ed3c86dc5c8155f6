#!/usr/bin/env bash
# Times the resume check of a collection of finished episodes: a rerun that finds every episode complete (each
# one's video and audio opened and checked by their streams) and skips it without a pause.
#
#   bench/collection/run_collection_bench.sh [BUILD_DIR]
#
# COLLECTION_BENCH_EPISODES (default 1000) episodes, COLLECTION_BENCH_RUNS (default 3) timed reruns.
# Goal: under 10 s for 1000 episodes in-process. Then the same rerun through the executable, listing included,
# against a loopback stand-in of the site (goal: under 1 s). Needs about 200 MB free under /tmp for a while.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
episodes="${COLLECTION_BENCH_EPISODES:-1000}"
runs="${COLLECTION_BENCH_RUNS:-3}"

[[ -f "$build/build.ninja" || -f "$build/Makefile" ]] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j2 --target collection_resume_bench collection_rerun_bench download_collection_cli
bench="$build/bench/collection/collection_resume_bench"

scratch="$(mktemp -d /tmp/clipwell-collection-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
ff=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# Tiny but real media: what a finished episode directory holds, at the smallest size.
"${ff[@]}" -f lavfi -i "testsrc=size=64x48:rate=10:duration=1" -f lavfi -i "sine=frequency=440:duration=1" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$scratch/video.mp4"
"${ff[@]}" -i "$scratch/video.mp4" -vn -c:a copy "$scratch/audio.m4a"

TMPDIR="$scratch" "$bench" "$scratch/work" "$scratch/video.mp4" "$scratch/audio.m4a" "$episodes" "$runs"

mkdir -p "$scratch/rerun"
TMPDIR="$scratch" "$build/bench/collection/collection_rerun_bench" "$build/apps/collection/download_collection" \
  "$scratch/rerun" "$episodes" "$runs"
