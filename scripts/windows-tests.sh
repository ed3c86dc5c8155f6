#!/usr/bin/env bash
# The Windows half of the platform layer: cross-builds it (with the foundation code that needs no third-party
# library, GoogleTest and the tests) with MinGW-w64, then runs the tests under wine. A machine where wine cannot
# run Windows programs fails this script with the reason; it never passes by skipping.
#   scripts/windows-tests.sh [GoogleTest arguments...]     e.g. --gtest_filter='FilesTest.*'
#   CLIPWELL_WINDOWS_BUILD_DIR   build folder (default build-windows)
#   WINEPREFIX                   wine's Windows folder (default ~/.cache/clipwell-wine, created on first use)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "[windows] $*" >&2
  exit 1
}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  fail "the MinGW-w64 compiler (x86_64-w64-mingw32-g++-posix) is missing; run scripts/setup.sh"
[ -f /usr/src/googletest/CMakeLists.txt ] || fail "the GoogleTest sources (/usr/src/googletest) are missing; run scripts/setup.sh"
command -v wine >/dev/null || fail "wine is missing; run scripts/setup.sh"

source scripts/compiler-cache.sh
build=${CLIPWELL_WINDOWS_BUILD_DIR:-build-windows}
cmake -S tests/clipwell/platform/windows -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "${compiler_cache[@]}" >/dev/null
cmake --build "$build"

export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/clipwell-wine}
export WINEDEBUG=-all
# No Mono or Gecko: creating the prefix must not ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The tests find the child program beside them, in the working folder.
cd "$build"

# One trivial program first, so that a wine that cannot run here is told apart from a failing test.
probe_log=$(mktemp)
trap 'rm -f "$probe_log"' EXIT
if ! probe=$(timeout 300 wine clipwell_platform_child.exe args probe 2>"$probe_log" | tr '\0' '\n'); then
  tail -20 "$probe_log" >&2
  fail "wine cannot run Windows programs on this machine (see above); the Windows tests did not run"
fi
[ "$probe" = probe ] || { tail -20 "$probe_log" >&2; fail "wine ran the probe program but it answered '$probe'"; }

timeout 900 wine clipwell_platform_tests.exe "$@"
