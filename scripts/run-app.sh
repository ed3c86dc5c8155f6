#!/usr/bin/env bash
# Fresh machine to running desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
source scripts/compiler-cache.sh
# Only the programs: no tests and no benchmarks, so nothing that only they need has to be installed.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DCLIPWELL_BUILD_BENCH=OFF \
  "${compiler_cache[@]}" >/dev/null
cmake --build build
exec build/apps/desktop/clipwell "$@"
