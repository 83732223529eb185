#!/usr/bin/env bash
# Compares kelzo with general-purpose compressors on a folder of files.
#
#   bench/compare.sh [--no-peers] CORPUS_DIR [LEVEL...]   (default levels: 1 2 3 4 6 9)
#
# For every kelzo level: the folder's files are archived together (one stream),
# the archive is extracted in an empty folder and compared. For the peers the
# same files are packed into one tar first and the tar is compressed as one
# stream. Printed per row: input bytes, output bytes, bits per input byte,
# compress and extract throughput in KB/s (1000 bytes) and peak resident
# memory in MiB (the larger of the two runs). Peers that are not installed
# are listed as missing (Debian packages: xz-utils, zstd, brotli, 7zip).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
peers=yes
if [ "${1:-}" = --no-peers ]; then peers=no; shift; fi
corpus=${1:?usage: bench/compare.sh CORPUS_DIR [LEVEL...]}
shift
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(1 2 3 4 6 9)

corpus_setup "$corpus"

row() {  # name output_bytes compress_s extract_s peak_kib
  awk -v n="$1" -v i="$input_bytes" -v o="$2" -v c="$3" -v d="$4" -v m="$5" 'BEGIN {
    cs = c > 0 ? i / c / 1000 : 0; ds = d > 0 ? i / d / 1000 : 0
    printf "%-26s %11d %11d %7.4f %9.1f %9.1f %8.1f\n", n, i, o, o * 8 / i, cs, ds, m / 1024 }'
}

printf '%-26s %11s %11s %7s %9s %9s %8s\n' "compressor" "input" "output" "bpb" "comp KB/s" "extr KB/s" "peak MiB"
for level in "${levels[@]}"; do
  kelzo_round_trip "$level"
  row "kelzo -$level" "$archive_bytes" "$compress_s" "$extract_s" "$peak_kib"
done

peer() {  # name suffix "compress command using IN OUT" "decompress command using IN OUT"
  local name=$1 tool=$2 comp=$3 decomp=$4
  if ! command -v "$tool" >/dev/null; then printf '%-26s missing\n' "$name"; return; fi
  rm -f "$work/p.out" "$work/p.back"
  timed "$work" bash -c "IN='$work/all.tar' OUT='$work/p.out'; $comp"; local cs=$seconds ck=$kib
  timed "$work" bash -c "IN='$work/p.out' OUT='$work/p.back'; $decomp"; local ds=$seconds dk=$kib
  cmp -s "$work/all.tar" "$work/p.back" || { echo "$name: round trip differs" >&2; return 1; }
  row "$name" "$(stat -c %s "$work/p.out")" "$cs" "$ds" $((ck > dk ? ck : dk))
}
[ $peers = yes ] || exit 0
peer "xz -9e" xz 'xz -9e -T1 -c "$IN" > "$OUT"' 'xz -d -c "$IN" > "$OUT"'
peer "zstd --ultra -22" zstd 'zstd -q --ultra -22 -T1 -c "$IN" > "$OUT"' 'zstd -q -d -c "$IN" > "$OUT"'
peer "brotli -q 11 -w 24" brotli 'brotli -q 11 -w 24 -c "$IN" > "$OUT"' 'brotli -d -c "$IN" > "$OUT"'
peer "7zz PPMd o=32 mem=1g" 7zz 'rm -f "$OUT.7z"; 7zz a -bd -m0=PPMd:mem=1g:o=32 -mx=9 "$OUT.7z" "$IN" >/dev/null && mv "$OUT.7z" "$OUT"' \
  'rm -rf "$OUT.d"; mkdir "$OUT.d" && 7zz e -bd -o"$OUT.d" "$IN" >/dev/null && mv "$OUT.d"/* "$OUT" && rmdir "$OUT.d"'
