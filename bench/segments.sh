#!/usr/bin/env bash
# Archives of several segments, measured on a folder of files.
#
#   bench/segments.sh [--level N] [--sizes "2M 4M 8M"] [--threads N] CORPUS_DIR
#
# The folder's files are archived as one segment, then cut at each
# --segment-size of --sizes (default "2M 4M 8M") and coded on --threads
# threads (default 8), at the level (default 1). Printed per row: the segment
# size, the segments, archive bytes, the ratio cost against one segment,
# compress and extract seconds (whole process, wall, both on the same
# threads), then the seconds of extracting with -x only the last file in
# storage order (it lies in the last segment) from the last size's archive,
# beside those of extracting everything.
#
# KELZO=path uses that binary (its dictionary beside it) instead of building
# this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
level=1
sizes="2M 4M 8M"
threads=8
while [ $# -gt 1 ]; do
  case $1 in
    --level) level=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) break ;;
  esac
done
corpus=${1:?usage: bench/segments.sh [--level N] [--sizes "2M 4M 8M"] [--threads N] CORPUS_DIR}

corpus_setup "$corpus"
rm -rf "$work/in"; mkdir "$work/in"
for f in "${files[@]}"; do ln -s "$corpus/$f" "$work/in/$f"; done

printf '%-8s %-9s %12s %8s %10s %10s\n' size segments bytes cost compress_s extract_s
one_bytes=
last_archive=
for size in one $sizes; do
  options=(-j "$threads" "--segment-size=$size")
  [ "$size" = one ] && options=()
  rm -rf "$work/out" "$work/a-$size.kz"; mkdir "$work/out"
  timed "$work/in" "$kelzo" "${options[@]}" "-$level" "$work/a-$size.kz" "${files[@]}"; c=$seconds
  timed "$work/out" "$kelzo" "${options[@]:0:2}" "$work/a-$size.kz"; d=$seconds
  for f in "${files[@]}"; do cmp -s "$corpus/$f" "$work/out/$f" || { echo "$size: $f differs" >&2; exit 1; }; done
  bytes=$(stat -c %s "$work/a-$size.kz")
  one_bytes=${one_bytes:-$bytes}
  count=$(grep -o -a KZTRAILR "$work/a-$size.kz" | wc -l)
  awk -v s="$size" -v j="$count" -v b="$bytes" -v o="$one_bytes" -v c="$c" -v d="$d" \
    'BEGIN { printf "%-8s %-9s %12d %7.2f%% %10.2f %10.2f\n", s, j, b, (b / o - 1) * 100, c, d }'
  last_archive=$work/a-$size.kz
done

# The last file in storage order, from the listing.
last=$("$kelzo" -l "$last_archive" | tail -n 2 | head -n 1 | awk '{print $NF}')
rm -rf "$work/out"; mkdir "$work/out"
timed "$work/out" "$kelzo" -j "$threads" -x "$last_archive" "$last"; x=$seconds
echo "-x $last from $(basename "$last_archive"): $x s, everything: $d s"
