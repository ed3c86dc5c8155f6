#!/bin/sh
# The Installed-Size of an unpacked package tree as dpkg-gencontrol counts it: each file's and link's started
# kibibytes, and one for every folder (the control folder DEBIAN left out).
#   installed_size.sh TREE
set -e
find "$1" -path "$1/DEBIAN" -prune -o \( \( -type f -o -type l \) -printf 'f %s\n' -o -printf 'o\n' \) |
  awk '$1 == "f" { total += int(($2 + 1023) / 1024); next } { total += 1 } END { print total }'
