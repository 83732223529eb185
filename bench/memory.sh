#!/usr/bin/env bash
# Peak resident memory per level and input size: what a run costs when the
# input is far smaller than the tables its level reserves.
#
#   bench/memory.sh [--levels "1 2 ... 9"] [--sizes "1000 1048576 8388608"] CORPUS_DIR
#
# Each input is the first SIZE bytes of a tar of the folder's files (mixed
# text and binary), archived at each level and extracted in an empty folder,
# then compared. Printed per row: level, input bytes, archive bytes, peak
# resident memory creating and extracting in MiB, and the seconds of each.
# The memory a level reserves (about 30 MiB at level 1 to 3 GiB at level 9)
# is reached only when the input touches all of it.
#
# KELZO=path uses that binary (its dictionary beside it) instead of building
# this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
levels="1 2 3 4 5 6 7 8 9"
sizes="1000 1048576 8388608"
while [ $# -gt 1 ]; do
  case $1 in
    --levels) levels=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) break ;;
  esac
done
corpus=${1:?usage: bench/memory.sh [--levels LIST] [--sizes LIST] CORPUS_DIR}

corpus_setup "$corpus"

printf '%5s %10s %10s %12s %12s %9s %9s\n' level input archive create_MiB extract_MiB create_s extract_s
for size in $sizes; do
  rm -rf "$work/sample"; mkdir "$work/sample"
  head -c "$size" "$work/all.tar" > "$work/sample/input"
  bytes=$(stat -c %s "$work/sample/input")
  for level in $levels; do
    rm -rf "$work/out" "$work/a.kz"; mkdir "$work/out"
    timed "$work/sample" "$kelzo" "-$level" "$work/a.kz" input; create_s=$seconds create_kib=$kib
    timed "$work/out" "$kelzo" "$work/a.kz"; extract_s=$seconds extract_kib=$kib
    cmp -s "$work/sample/input" "$work/out/input" || { echo "kelzo -$level: $bytes bytes differ" >&2; exit 1; }
    awk -v l="$level" -v i="$bytes" -v a="$(stat -c %s "$work/a.kz")" -v c="$create_kib" -v d="$extract_kib" \
        -v cs="$create_s" -v ds="$extract_s" \
        'BEGIN { printf "%5s %10d %10d %12.1f %12.1f %9.2f %9.2f\n", l, i, a, c / 1024, d / 1024, cs, ds }'
  done
done
