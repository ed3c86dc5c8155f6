#!/usr/bin/env bash
# Fresh machine to Debian package: sets up, builds the build/ tree (the one scripts/test.sh uses, so after the
# tests nothing is compiled again) and makes clipwell_<version>_amd64.deb in the top of the checkout.
#   scripts/package.sh && sudo apt install ./clipwell_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
source scripts/compiler-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_cache[@]}" >/dev/null
cmake --build build >&2
rm -rf build/package
(cd build && cpack -G DEB -B "$PWD/package" >/dev/null)
deb=$(cd build/package && ls clipwell_*_amd64.deb)

# CPack's Installed-Size is the sum of the bytes rounded down; dpkg counts each file's started kibibytes and one
# for every folder, so the package is rebuilt with dpkg's figure.
tree=build/package/tree
dpkg-deb --raw-extract "build/package/$deb" "$tree"
size=$(packaging/installed_size.sh "$tree")
if [ "$(dpkg-deb --field "build/package/$deb" Installed-Size)" != "$size" ]; then
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group --build "$tree" "build/package/$deb" >/dev/null
fi
rm -f clipwell_*_amd64.deb
mv "build/package/$deb" .
echo "$PWD/$deb"
