#!/usr/bin/env bash
# The throughput targets of the per-bit engine, measured in one run.
#
#   bench/targets.sh [--levels "1 4 9"] [--threads "1 2 4 8"] [--thread-levels "1 4"]
#                    [--sample "F..."] [--no-ipb] CORPUS_DIR
#
# The folder's files are archived together as one stream at each level, the
# archive is extracted in an empty folder and compared; `xz -9e` compresses a
# tar of the same files. Printed per row: output bytes, bits per input byte,
# compress and extract throughput in KB/s (1000 bytes), peak resident memory
# in MiB (the larger of the two runs), and each throughput divided by
# xz -9e's compression throughput. Then, unless --no-ipb: instructions per
# coded bit at levels 1 and 4 on a small sample (the first 16 KiB of each
# --sample file; by default four of text, an executable, a database and a
# table where the folder has them, else its first four files), counted by
# valgrind's cachegrind, with the instructions of a one-byte run (start-up
# and table building) taken off.
#
# Then, at each of --thread-levels, one row per --threads count N: the files
# archived with -j N (segments of the default size on N threads, the same
# archive for every N but 1; -j 1 is the one-stream
# archive) and extracted with -j N, with the archive's size against the one
# of -j 1 and the compression and extraction speed-ups against it, all in
# the same run (an empty --threads leaves the rows out).
#
# KELZO=path uses that binary (its dictionary beside it) instead of building
# this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
levels="1 4 9"
thread_counts="1 2 4 8"
thread_levels="1 4"
ipb=yes
sample_names="brown-fiction.txt zlib1.dll proj.db mam.csv"
while [ $# -gt 1 ]; do
  case $1 in
    --levels) levels=$2; shift 2 ;;
    --threads) thread_counts=$2; shift 2 ;;
    --thread-levels) thread_levels=$2; shift 2 ;;
    --sample) sample_names=$2; shift 2 ;;
    --no-ipb) ipb=no; shift ;;
    *) break ;;
  esac
done
corpus=${1:?usage: bench/targets.sh [--levels LIST] [--sample FILES] [--no-ipb] CORPUS_DIR}

corpus_setup "$corpus"

# print_row name output_bytes compress_s extract_s peak_kib (xz_rate set)
print_row() {
  awk -v n="$1" -v i="$input_bytes" -v o="$2" -v c="$3" -v d="$4" -v m="$5" -v x="$xz_rate" 'BEGIN {
    cr = c > 0 ? i / c / 1000 : 0; dr = d > 0 ? i / d / 1000 : 0
    printf "%-10s %11d %7.4f %10.1f %10.1f %8.1f %8.3f %8.3f\n", n, o, o * 8 / i, cr, dr, m / 1024, cr / x, dr / x }'
}

measure_xz() {
  timed "$work" bash -c "xz -9e -T1 -c '$work/all.tar' > '$work/x.xz'"; local cs=$seconds ck=$kib
  timed "$work" bash -c "xz -d -c '$work/x.xz' > '$work/x.back'"; local ds=$seconds dk=$kib
  cmp -s "$work/all.tar" "$work/x.back" || { echo "xz: round trip differs" >&2; exit 1; }
  xz_rate=$(awk -v i="$input_bytes" -v c="$cs" 'BEGIN { print i / c / 1000 }')
  print_row "xz -9e" "$(stat -c %s "$work/x.xz")" "$cs" "$ds" $((ck > dk ? ck : dk))
}

measure_kelzo() {
  kelzo_round_trip "$1"
  print_row "kelzo -$1" "$archive_bytes" "$compress_s" "$extract_s" "$peak_kib"
}

command -v xz >/dev/null || { echo "xz is needed (Debian package xz-utils)" >&2; exit 1; }
echo "input: ${#files[@]} files, $input_bytes bytes, one stream per row"
printf '%-10s %11s %7s %10s %10s %8s %8s %8s\n' compressor output bpb "comp KB/s" "extr KB/s" "peak MiB" "comp/xz" "extr/xz"
measure_xz
for level in $levels; do measure_kelzo "$level"; done

measure_threads() {
  [ -n "$thread_counts" ] || return 0
  echo
  echo "segments on threads (cores: $(nproc)), against -j 1 at the same level"
  printf '%-14s %11s %9s %10s %10s %9s %9s\n' kelzo output "size" "comp KB/s" "extr KB/s" "comp x" "extr x"
  local level n base_bytes base_c base_d
  for level in $thread_levels; do
    base_bytes=
    for n in $thread_counts; do
      kelzo_round_trip "$level" "$n"
      if [ -z "$base_bytes" ]; then base_bytes=$archive_bytes base_c=$compress_s base_d=$extract_s; fi
      awk -v name="-$level -j $n" -v i="$input_bytes" -v o="$archive_bytes" -v b="$base_bytes" \
          -v c="$compress_s" -v d="$extract_s" -v bc="$base_c" -v bd="$base_d" 'BEGIN {
        printf "%-14s %11d %9.4f %10.1f %10.1f %9.2f %9.2f\n", name, o, o / b, i / c / 1000, i / d / 1000,
               bc / c, bd / d }'
    done
  done
}
measure_threads

[ $ipb = yes ] || exit 0
command -v valgrind >/dev/null || { echo "valgrind is needed for the instruction counts" >&2; exit 1; }
mkdir -p "$work/s" "$work/one"
sample=()
for f in $sample_names; do [ -f "$corpus/$f" ] && sample+=("$f"); done
[ ${#sample[@]} -gt 0 ] || sample=("${files[@]:0:4}")
for f in "${sample[@]}"; do head -c 16384 "$corpus/$f" > "$work/s/$f"; done
sample_bytes=$(cat "$work/s"/* | wc -c)
head -c 1 "$corpus/${files[0]}" > "$work/one/x"

# instructions DIR ARGS...: total instructions executed by kelzo ARGS in DIR.
instructions() {
  local dir=$1
  shift
  (cd "$dir" && valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$kelzo" "$@" \
     2>&1 >/dev/null | awk '/I *refs:/ { gsub(",", "", $NF); print $NF }')
}
echo "instructions per coded bit, sample of $sample_bytes bytes (${sample[*]}):"
for level in 1 4; do
  rm -f "$work/s.kz" "$work/one.kz"
  total=$(instructions "$work/s" "-$level" "$work/s.kz" "${sample[@]}")
  base=$(instructions "$work/one" "-$level" "$work/one.kz" x)
  rm -rf "$work/x"; mkdir "$work/x"
  extract=$(instructions "$work/x" "$work/s.kz")
  awk -v l="$level" -v t="$total" -v b="$base" -v e="$extract" -v n="$sample_bytes" 'BEGIN {
    printf "  level %d: compress %.0f, extract %.0f\n", l, (t - b) / (8 * n), (e - b) / (8 * n) }'
done
