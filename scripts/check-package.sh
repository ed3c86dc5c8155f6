#!/usr/bin/env bash
# The Debian package as a user gets it. Made by scripts/package.sh from the build/ tree, checked by lintian,
# desktop-file-validate, appstreamcli and hardening-check (every ELF file), then unpacked into a scratch folder and
# run from there with the checkout (source and build trees), the set-up's dependency folder, the shared test data
# and the network out of reach: the window's smoke test with an empty model folder, all three programs' --version,
# the command lines' --help and manual pages, and a speech recording opened with the window as the file manager's
# "打开方式" does, transcribed with the synthetic Whisper model. The smoke test and the transcription run again on
# emulated older processors (x86-64-v2 and x86-64-v3, qemu-user), where an instruction the processor lacks ends
# the program with SIGILL. Last, apt resolves the package's dependencies. Lintian warnings pass only when
# docs/packaging.md lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
deps=${CLIPWELL_DEPS_DIR:-$HOME/.cache/clipwell-deps}
testdata=$repo/../shared/testdata

step() { printf '[package] %s\n' "$*"; }
fail() {
  printf '[package] FAILED: %s\n' "$*" >&2
  exit 1
}

deb=$(scripts/package.sh)
step "made $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

scratch=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -- "-$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"

step "lintian"
lintian_log=$scratch/lintian.log
lintian --fail-on error "$deb" >"$lintian_log" 2>&1 || { cat "$lintian_log"; fail "lintian reports errors"; }
cat "$lintian_log"
while read -r tag; do
  grep -q "\`$tag\`" docs/packaging.md || fail "lintian warning $tag is not explained in docs/packaging.md"
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$lintian_log" | sort -u)

step "desktop entry and AppStream data"
desktop_file=$(ls "$root"/usr/share/applications/*.desktop)
report=$(desktop-file-validate "$desktop_file" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli: $report"
! grep -q '^[EWI]:' <<<"$report" || fail "appstreamcli: $report"
# The tree as a software centre reads it: the metadata with the desktop entry and the icon it names.
report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $report"
! grep -q '^[EWI]:' <<<"$report" || fail "appstreamcli validate-tree: $report"

step "Installed-Size"
installed_size=$(dpkg-deb --field "$deb" Installed-Size)
[ "$installed_size" = "$(packaging/installed_size.sh "$root")" ] ||
  fail "Installed-Size $installed_size, the files take $(packaging/installed_size.sh "$root")"
echo "$installed_size KiB"

step "hardening of every ELF file"
elf_files=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elf_files+=("$file")
done < <(find "$root" -type f -print0)
[ ${#elf_files[@]} -gt 0 ] || fail "no ELF file in the package"
# Control-flow integrity is left out for every file: Debian 12's C library start files carry no CET note, so no
# program linked there can show one, whatever it was compiled with (docs/packaging.md).
hardening() { hardening-check --nocfprotection "$@"; }
for file in "${elf_files[@]}"; do
  hardening --quiet "$file" >/dev/null && continue
  # A library all of whose fortifiable calls have sizes the compiler cannot know holds no protected call, though
  # built with _FORTIFY_SOURCE; such a file passes without that test only when docs/packaging.md names it.
  library=$(basename "$file")
  library=${library%%.so*}.so
  if grep -q "^| \`$library\` | Fortify" docs/packaging.md && hardening --quiet --nofortify "$file" >/dev/null; then
    echo "$library: without the fortify test (docs/packaging.md)"
    continue
  fi
  hardening "$file"
  fail "hardening-check $(basename "$file")"
done
echo "${#elf_files[@]} ELF files checked"

# Everything the programs need must come from the unpacked tree or the system. `hidden` runs a command with the
# checkout, the dependency folder and the shared test data covered by empty folders, without network (in a
# network namespace of its own, which has not even loopback up), in a scratch home.
home=$scratch/home
models=$scratch/models
media=$scratch/media
mkdir -p "$home" "$models" "$media"
hidden_dirs=("$repo" "$deps")
[ -d "$testdata" ] && hidden_dirs+=("$(cd "$testdata/.." && pwd)")
hidden() {
  unshare --mount --propagation private --net -- bash -c '
    while [ "$1" != -- ]; do mount -t tmpfs none "$1"; shift; done
    shift
    exec "$@"' hidden "${hidden_dirs[@]}" -- \
    env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 CLIPWELL_WHISPER_MODEL_DIR="$models" "$@"
}
hidden true || fail "cannot hide the checkout and the network (unshare needs root)"
hidden test ! -e "$repo/CMakeLists.txt" || fail "the checkout is still visible"

step "libraries of the unpacked programs"
for program in clipwell clipwell_article download_collection; do
  missing=$(hidden ldd "$root/usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program: $missing"
done

step "smoke test of the window, with an empty model folder and no network"
hidden xvfb-run -a "$root/usr/bin/clipwell" --smoke-test || fail "clipwell --smoke-test"
[ -z "$(ls -A "$models")" ] || fail "the smoke test put files into the model folder: $(ls "$models")"

step "--version of the three programs, --help of the window without a display"
for program in clipwell clipwell_article download_collection; do
  version=$(hidden "$root/usr/bin/$program" --version) || fail "$program --version"
  [ "$version" = "$program $(dpkg-deb --field "$deb" Version | cut -d- -f1)" ] || fail "$program --version: $version"
done
hidden "$root/usr/bin/clipwell" --help | grep -q "^用法：clipwell" || fail "clipwell --help"

step "command lines and their manual pages"
for program in clipwell_article download_collection; do
  hidden "$root/usr/bin/$program" --help | grep -q "^用法：$program" || fail "$program --help"
done
for program in clipwell clipwell_article download_collection; do
  page=$(MANPATH=$root/usr/share/man man "$program" 2>/dev/null) || fail "man $program"
  for section in NAME SYNOPSIS ENVIRONMENT FILES; do
    grep -q "^$section" <<<"$page" || fail "man $program has no $section"
  done
  ! grep -q '\\:' <<<"$page" || fail "man $program shows a stray \\:"
done

# A recording opened with the window (as "打开方式" does) until its transcript.srt is written; any command before
# the program, such as an emulator, runs it.
build/tests/clipwell/transcription/write_synthetic_whisper_model "$models/ggml-large-v3-turbo-q8_0.bin" 262
recording="$media/讲座 第一集.wav"
cp "$testdata/speech-en-11s.wav" "$recording"
transcribe_with_window() {
  find "$home" -mindepth 1 -delete
  setsid bash -c "$(declare -f hidden); $(declare -p hidden_dirs home models); "'hidden xvfb-run -a "$@"' \
    run "$@" "$root/usr/bin/clipwell" "$recording" >"$scratch/window.log" 2>&1 &
  app_pid=$!
  transcript=
  for _ in $(seq 600); do
    transcript=$(find "$home" -name transcript.srt -size +0 2>/dev/null | head -1)
    [ -n "$transcript" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -- "-$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  [ -n "$transcript" ] || { cat "$scratch/window.log"; fail "no transcript from the window ($*)"; }
  head -3 "$transcript"
}

step "a recording opened with the window, transcribed with the synthetic model"
transcribe_with_window

# qemu's models of the two levels: Nehalem has SSE4.2 and POPCNT (x86-64-v2), Haswell adds AVX2, FMA and BMI2
# (x86-64-v3); neither has AVX-512. Haswell's system features that qemu's emulator lacks (they matter to kernels
# only) are taken off, so that it does not warn about each.
for cpu in Nehalem Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid; do
  step "on an emulated ${cpu%%,*} processor: smoke test and transcription"
  hidden xvfb-run -a qemu-x86_64 -cpu "$cpu" "$root/usr/bin/clipwell" --smoke-test ||
    fail "clipwell --smoke-test on $cpu"
  transcribe_with_window qemu-x86_64 -cpu "$cpu"
done

step "dependencies for apt"
apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt cannot install the package"; }
grep '^Inst clipwell' "$scratch/apt.log"
step "all checks passed"
