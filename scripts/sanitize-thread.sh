#!/usr/bin/env bash
# ThreadSanitizer over the tests whose work runs on more than one thread: the collection runs (the next
# episode's media downloads on a second thread while the current one is transcribed, and the command lines those
# tests start) and the transcription tests (the speech engine's own threads, the model cache). Only the targets
# these tests need are built, in a tree of their own, so the pass stays short. Any report fails, from the test
# processes and from the programs they start alike. Called by scripts/sanitize.sh.
#   scripts/sanitize-thread.sh [ctest arguments...]
#   CLIPWELL_TSAN_BUILD_DIR   the build directory (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CLIPWELL_TSAN_BUILD_DIR:-build-tsan}
targets=(download_collection_run_tests download_collection_prefetch_tests download_collection_command_line_tests
         clipwell_transcription_tests clipwell_speech_tests)

source scripts/compiler-cache.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${compiler_cache[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCLIPWELL_SANITIZE_THREAD=ON -DCLIPWELL_WERROR=OFF -DCLIPWELL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

reports=$PWD/$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/tsan:exitcode=86:halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizer/tsan.supp"
status=0
# Targets outside the list are not built: their placeholders, and the window's tests, stay out of the run.
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$(nproc)" -E '_NOT_BUILT$' -LE gui "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "thread sanitizer reports (${#found[@]}):" >&2
  for report in "${found[@]}"; do
    echo "== $report" >&2
    head -80 "$report" >&2
  done
  status=1
fi
exit "$status"
