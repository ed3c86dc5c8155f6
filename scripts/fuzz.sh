#!/usr/bin/env bash
# Runs every libFuzzer harness of tests/fuzz for a while, starting from its corpus (seeds and the inputs of
# earlier findings, replayed first). A crash, a sanitizer report, a leak, a time-out or an exception other
# than the ones the harness accepts fails the run; the input is left under the build directory to be added
# to tests/fuzz/corpus/NAME/ as a regression case. Needs the build of scripts/sanitize.sh.
#   scripts/fuzz.sh [seconds per harness, default 30] [seed, default 1; 0 for a new one each run]
# CI fuzzes with the fixed seed, so that a red run can be replayed exactly and a run fails only for what the
# change under test reaches; exploring beyond that is a run with seed 0 and more time.
#   CLIPWELL_SANITIZE_BUILD_DIR   the build directory (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CLIPWELL_SANITIZE_BUILD_DIR:-build-asan}
seconds=${1:-30}
seed=${2:-1}
[ -d "$build/tests/fuzz" ] || { echo "no fuzzers in $build: run scripts/sanitize.sh first" >&2; exit 1; }

work=$PWD/$build/fuzz-runs
rm -rf "$work"
mkdir -p "$work"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0"
failed=()
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  fuzzer=$build/tests/fuzz/${name}_fuzz
  [ -x "$fuzzer" ] || { echo "[fuzz] $name: missing $fuzzer" >&2; failed+=("$name"); continue; }
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  # New inputs go to a scratch corpus; the one in the repository is only read.
  if "$fuzzer" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" "$corpus" >"$work/$name/log" 2>&1; then
    echo "[fuzz] $name: $(grep -Eo '#[0-9]+' "$work/$name/log" | tail -1 | tr -d '#') runs, no finding"
  else
    echo "[fuzz] $name: FINDING (log $work/$name/log)" >&2
    tail -40 "$work/$name/log" >&2
    for finding in "$work/$name/findings"/*; do
      [ -e "$finding" ] && echo "[fuzz] keep it as a regression case: cp '$finding' $corpus" >&2
    done
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "[fuzz] findings in: ${failed[*]}" >&2
  exit 1
fi
echo "[fuzz] all harnesses clean"
