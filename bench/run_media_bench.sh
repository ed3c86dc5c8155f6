#!/usr/bin/env bash
# Times our stream-copy mux and WAV extraction against the ffmpeg tool on generated 1080p H.264 + AAC media at
# two lengths (the second four times the first), printing time ratios and our peak RSS at both.
#
#   bench/run_media_bench.sh [BUILD_DIR]
#
# MEDIA_BENCH_SECONDS (default 240) is the longer length; at the default the video-only file is about 300 MB.
# MEDIA_BENCH_RUNS (default 3) timed runs per tool and size. Needs about 1.5 GB free under /tmp for a while.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
long="${MEDIA_BENCH_SECONDS:-240}"
runs="${MEDIA_BENCH_RUNS:-3}"
short=$((long / 4))
chunk=10
if ((short < chunk)); then
  echo "MEDIA_BENCH_SECONDS must be at least $((4 * chunk))" >&2
  exit 2
fi

[[ -f "$build/build.ninja" || -f "$build/Makefile" ]] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j2 --target media_bench
bench="$build/bench/media_bench"

scratch="$(mktemp -d /tmp/clipwell-media-bench.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
ff=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# A ten-second 1080p chunk at about 10 Mbit/s, repeated by stream copy: long inputs without long encodes.
echo "generating media in $scratch ..."
"${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$chunk" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -b:v 10M -maxrate 10M -bufsize 20M -g 60 "$scratch/chunk.mp4"

for seconds in "$short" "$long"; do
  dir="$scratch/$seconds"
  mkdir -p "$dir"
  "${ff[@]}" -stream_loop $((seconds / chunk - 1)) -i "$scratch/chunk.mp4" -c copy "$dir/video.mp4"
  "${ff[@]}" -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=$seconds" -ac 2 -c:a aac \
    -b:a 128k "$dir/audio.m4a"
  "${ff[@]}" -i "$dir/video.mp4" -i "$dir/audio.m4a" -map 0:v -map 1:a -c copy "$dir/combined.mp4"
  printf '\n== %s s: video-only %s MB, audio-only %s MB, combined %s MB ==\n' "$seconds" \
    $(($(stat -c %s "$dir/video.mp4") / 1000000)) $(($(stat -c %s "$dir/audio.m4a") / 1000000)) \
    $(($(stat -c %s "$dir/combined.mp4") / 1000000))
  "$bench" compare "$dir/video.mp4" "$dir/audio.m4a" "$dir/combined.mp4" "$dir" "$runs"
  rm -rf "$dir"
done
