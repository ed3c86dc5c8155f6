#!/bin/sh
# Runs PROGRAM with the arguments help2man gives it and joins the continuation lines of the usage paragraph,
# which help2man would otherwise take for option entries.
#   tidy_help.sh PROGRAM ARGUMENT...
set -e
program=$1
shift
"$program" "$@" | awk '
  NR == 1 { line = $0; next }
  line != "" && /^[ \t]+[^ \t]/ { sub(/^[ \t]+/, ""); line = line " " $0; next }
  line != "" { print line; line = "" }
  { print }
  END { if (line != "") print line }'
