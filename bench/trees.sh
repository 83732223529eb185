#!/usr/bin/env bash
# What a tree's metadata costs: the trailer's bytes in version 2 and as
# written, next to the archive and to xz -9e on a tar of the same tree.
#
#   bench/trees.sh [--level N] [--small-level N] [--files N]
#
# Two trees, copied with their times and owners into a scratch folder:
#   etc    a copy of /etc, archived at --level (default 4)
#   small  --files (default 20,000) regular files under 12 KiB from
#          /usr/include, /usr/lib/python3* and /usr/share, the first in byte
#          order of their names, with the directories that hold them;
#          archived at --small-level (default 1: the trailer does not depend
#          on the level, and level 1 keeps the run to a few minutes)
# Printed per tree: its files and other entries, the trailer's bytes as
# version 2 would make them and as written (with the version and the share),
# the part of those that is the distinct file checksums (8 bytes each, in
# every version), the archive's bytes, then those of `xz -9e` on a tar of
# the tree (the tar made with --sort=name from the same copy).
#
# KELZO=path uses that binary (its dictionary and the build's libraries
# beside it) instead of building this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
level=4
small_level=1
count=20000
while [ $# -gt 0 ]; do
  case $1 in
    --level) level=$2; shift 2 ;;
    --small-level) small_level=$2; shift 2 ;;
    --files) count=$2; shift 2 ;;
    *) echo "usage: bench/trees.sh [--level N] [--small-level N] [--files N]" >&2; exit 2 ;;
  esac
done

kelzo_setup
build=$(dirname "$kelzo")
# The trailer's sizes come from the format library, not from an option of
# the program: the closing fields give the written length, and version 2's
# is what the writer would make of the same records.
g++ -std=c++20 -O2 -I"$here" "$here/bench/trailer_sizes.cpp" "$build/libkelzo_format.a" \
  "$build/libkelzo_platform.a" -lxxhash -o "$work/trailer_sizes"

mkdir "$work/etc" "$work/small"
tar -C / -cf - etc 2>/dev/null | tar -C "$work/etc" -xf - 2>/dev/null || true
(cd / && find usr/include usr/lib/python3 usr/lib/python3.* usr/share -type f -size -12k \
   ! -path '*/__pycache__/*' 2>/dev/null | LC_ALL=C sort | head -n "$count") > "$work/small.list" || true
tar -C / -cf - -T "$work/small.list" 2>/dev/null | tar -C "$work/small" -xf -

printf '%-6s %7s %7s %10s %10s %7s %9s %11s %11s\n' tree files others trailer_v2 trailer ver/% checksums archive \
  xz_9e_tar
row() {
  local name=$1 lvl=$2 dir=$work/$1 status=0
  (cd "$dir" && "$kelzo" "-$lvl" "$work/$name.kz" "${3}" >/dev/null 2>"$work/$name.err") || status=$?
  if [ ! -f "$work/$name.kz" ]; then
    echo "kelzo -$lvl failed on $name (status $status):" >&2; cat "$work/$name.err" >&2; exit 1
  fi
  local files others version written plain sums
  files=$(find "$dir/$3" -type f | wc -l)
  others=$(( $(find "$dir/$3" | wc -l) - files ))
  read -r version written plain sums < <("$work/trailer_sizes" "$work/$name.kz")
  tar -C "$dir" --sort=name -cf "$work/$name.tar" "$3"
  xz -9e -T1 -c "$work/$name.tar" > "$work/$name.tar.xz"
  printf '%-6s %7d %7d %10d %10d %3d/%-3d %9d %11d %11d\n' "$name" "$files" "$others" "$plain" "$written" \
    "$version" $(( 100 * written / plain )) "$sums" "$(stat -c %s "$work/$name.kz")" \
    "$(stat -c %s "$work/$name.tar.xz")"
}
row etc "$level" etc
row small "$small_level" usr
