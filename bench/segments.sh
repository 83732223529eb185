#!/usr/bin/env bash
# Archives of several segments, measured on a folder of files.
#
#   bench/segments.sh [--level N] [--segments N] CORPUS_DIR
#
# The folder's files are archived as one segment and as N segments (-j N,
# default 8) at the level (default 1). Printed per row: segments, archive
# bytes, the ratio cost of the segments against one segment, compress and
# extract seconds (whole process, wall), then the seconds of extracting with
# -x only the last file in storage order (it lies in the last segment) beside
# those of extracting everything. Segments are coded one after another, so
# the compress and extract seconds show only the ratio's price, not a
# speed-up.
#
# KELZO=path uses that binary (its dictionary beside it) instead of building
# this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
level=1
segments=8
while [ $# -gt 1 ]; do
  case $1 in
    --level) level=$2; shift 2 ;;
    --segments) segments=$2; shift 2 ;;
    *) break ;;
  esac
done
corpus=${1:?usage: bench/segments.sh [--level N] [--segments N] CORPUS_DIR}

corpus_setup "$corpus"
rm -rf "$work/in"; mkdir "$work/in"
for f in "${files[@]}"; do ln -s "$corpus/$f" "$work/in/$f"; done

printf '%-9s %12s %8s %10s %10s\n' segments bytes cost compress_s extract_s
one_bytes=
for j in 1 "$segments"; do
  rm -rf "$work/out" "$work/a$j.kz"; mkdir "$work/out"
  timed "$work/in" "$kelzo" -j "$j" "-$level" "$work/a$j.kz" "${files[@]}"; c=$seconds
  timed "$work/out" "$kelzo" "$work/a$j.kz"; d=$seconds
  for f in "${files[@]}"; do cmp -s "$corpus/$f" "$work/out/$f" || { echo "-j $j: $f differs" >&2; exit 1; }; done
  bytes=$(stat -c %s "$work/a$j.kz")
  one_bytes=${one_bytes:-$bytes}
  count=$(grep -o -a KZTRAILR "$work/a$j.kz" | wc -l)
  awk -v j="$count" -v b="$bytes" -v o="$one_bytes" -v c="$c" -v d="$d" \
    'BEGIN { printf "%-9s %12d %7.2f%% %10.2f %10.2f\n", j, b, (b / o - 1) * 100, c, d }'
done

# The last file in storage order, from the listing.
last=$("$kelzo" -l "$work/a$segments.kz" | tail -n 2 | head -n 1 | awk '{print $NF}')
rm -rf "$work/out"; mkdir "$work/out"
timed "$work/out" "$kelzo" -x "$work/a$segments.kz" "$last"; x=$seconds
echo "-x $last from $segments segments: $x s, everything: $d s"
