#!/usr/bin/env bash
# Proves that the build refuses a climbing include: for every room of the core, a probe compiled with exactly the
# flags of that room's own sources must fail to include a header of any room above it (or of a program), and must
# compile when it includes a header of its own room. Needs a configured build (scripts/test.sh makes one).
#   scripts/check-layers.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "[layers] no $commands; configure the build first (scripts/test.sh)" >&2; exit 1; }

# Bottom to top, as clipwell/CMakeLists.txt adds them: a room may link only rooms before it.
mapfile -t rooms < <(sed -n '/^set(CLIPWELL_ROOMS/,/)/p' clipwell/CMakeLists.txt | tr -d '()' |
  sed 's/set\s*CLIPWELL_ROOMS//' | tr -s ' \n' '\n' | grep .)
programs=(apps/cli/cli.h apps/article/command_line.h apps/collection/command_line.h apps/desktop/main_window.h)

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT

# The compiler's command for one source of a room, with the source and the output taken out.
room_command() {
  python3 - "$commands" "$1" <<'PY'
import json, shlex, sys
entries, room = json.load(open(sys.argv[1])), sys.argv[2]
for entry in entries:
    if f"/clipwell/{room}/" in entry["file"] and entry["file"].endswith(".cpp"):
        words = shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip: skip = False; continue
            if word in ("-o", "-c", "-MF", "-MT", "-MQ"): skip = word != "-c"; continue
            if word == entry["file"] or word.startswith("-MD") or word == "-MMD": continue
            kept.append(word)
        print(entry["directory"]); print(shlex.join(kept)); break
PY
}

# One public header of a room, the first by name.
room_header() {
  find "clipwell/$1" -maxdepth 1 -name '*.h' ! -name '*_internal.h' -printf '%f\n' | sort | head -1 |
    sed "s|^|clipwell/$1/|"
}

compiles() {  # compiles DIRECTORY COMMAND HEADER
  printf '#include "%s"\n' "$3" >"$probe_dir/probe.cpp"
  (cd "$1" && eval "$2 -fsyntax-only $probe_dir/probe.cpp") >"$probe_dir/log" 2>&1
}

failures=0
checked=0
for i in "${!rooms[@]}"; do
  room=${rooms[$i]}
  mapfile -t found < <(room_command "$room")
  [ ${#found[@]} -eq 2 ] || { echo "[layers] no compile command for clipwell/$room" >&2; exit 1; }
  directory=${found[0]} command=${found[1]}
  own=$(room_header "$room")
  if ! compiles "$directory" "$command" "$own"; then
    echo "[layers] clipwell/$room cannot include its own $own:" >&2; cat "$probe_dir/log" >&2
    failures=$((failures + 1))
  fi
  above=()
  for upper in "${rooms[@]:$((i + 1))}"; do above+=("$(room_header "$upper")"); done
  for header in "${above[@]}" "${programs[@]}"; do
    checked=$((checked + 1))
    if compiles "$directory" "$command" "$header"; then
      echo "[layers] clipwell/$room reaches $header, which lies above it" >&2
      failures=$((failures + 1))
    elif ! grep -q "$header" "$probe_dir/log"; then
      echo "[layers] the probe of clipwell/$room failed for another reason than $header:" >&2
      cat "$probe_dir/log" >&2
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "[layers] $failures violations" >&2
  exit 1
fi
echo "[layers] ${#rooms[@]} rooms: $checked climbing includes refused, every room reaches its own headers"
