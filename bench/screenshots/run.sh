#!/usr/bin/env bash
# Screenshot benchmark: our choice of one image's screenshot (five candidates around the moment, read from one
# open of the file) against the ffmpeg tool taking the same five frames with five runs of
# `ffmpeg -ss T -i clip -frames:v 1 out.png`, on a generated 1080p H.264 clip with a key frame every 10 s.
# Prints per target the medians of both, the ratios (goals: <= 0.5x the five runs, <= 2x one frame grab) and
# the peak RSS of both.
#
#   BENCH_RUNS      alternating runs per target; the median counts (default 3)
#   BENCH_SECONDS   length of the clip (default 40)
#   CLIPWELL_BUILD_DIR, CLIPWELL_BENCH_CACHE  where things are (defaults below)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${CLIPWELL_BUILD_DIR:-$ROOT/build}
CACHE=${CLIPWELL_BENCH_CACHE:-$HOME/.cache/clipwell-bench}
RUNS=${BENCH_RUNS:-3}
SECONDS_LONG=${BENCH_SECONDS:-40}

log() { printf '[bench] %s\n' "$*" >&2; }

[[ -f "$BUILD/build.ninja" || -f "$BUILD/Makefile" ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja
cmake --build "$BUILD" -j2 --target screenshot_bench >/dev/null

mkdir -p "$CACHE"
clip=$CACHE/screenshots-1080p-gop10-$SECONDS_LONG.mp4
if [[ ! -f $clip ]]; then
  log "generating $clip (1080p, 30 fps, a key frame every 10 s)"
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECONDS_LONG" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 300 -keyint_min 300 -sc_threshold 0 "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
# Moments at different distances from the key frames before them, as placeholders fall in a real article.
targets=()
for t in 5.0 8.7 12.5 16.2 21.9 24.4 28.8 33.1; do
  if awk -v t="$t" -v d="$SECONDS_LONG" 'BEGIN { exit !(t + 3 < d) }'; then targets+=("$t"); fi
done
"$BUILD/bench/screenshots/screenshot_bench" compare "$clip" "$SCRATCH" "$RUNS" "${targets[@]}"
