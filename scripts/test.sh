#!/usr/bin/env bash
# Fresh machine to green: installs what is missing, builds everything and runs every test.
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/compiler-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DCLIPWELL_BUILD_BENCH=ON \
  "${compiler_cache[@]}" >/dev/null
cmake --build build
# The desktop tests need a display; a private virtual one keeps them headless.
exec xvfb-run -a ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)" "$@"
