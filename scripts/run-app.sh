#!/usr/bin/env bash
# Fresh machine to running desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ ! -x build/desktop_app/clipwell ]; then
  echo "The desktop application is not part of the build yet; only the libraries and tests are." >&2
  exit 1
fi
exec build/desktop_app/clipwell "$@"
