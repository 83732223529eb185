# Shared by the benchmark scripts (sourced, not run): the kelzo binary, the
# corpus's files and their tar, and timed runs.
#
#   kelzo_setup               sets kelzo (KELZO=path, or a Release build of
#                             this tree in build-bench/) and work (a scratch
#                             folder removed at exit)
#   corpus_setup CORPUS_DIR   runs kelzo_setup; sets files (the folder's
#                             files but SOURCES.tsv, sorted), input_bytes and
#                             $work/all.tar
#   timed DIR COMMAND...      runs COMMAND in DIR; sets seconds (wall) and
#                             kib (peak resident memory)
#   kelzo_round_trip LEVEL [THREADS]
#                             archives the files as one stream (with THREADS,
#                             "-j THREADS": segments of the default size on
#                             that many threads), extracts the archive in an empty
#                             folder and compares; sets archive_bytes,
#                             compress_s, extract_s, peak_kib

kelzo_setup() {
  if [ -n "${KELZO:-}" ]; then
    kelzo=$(realpath "$KELZO")
  else
    local build=$here/build-bench
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELZO_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kelzo >/dev/null
    kelzo=$build/kelzo
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

corpus_setup() {
  corpus=$(cd "$1" && pwd)
  kelzo_setup
  files=()
  while IFS= read -r f; do files+=("$f"); done < <(cd "$corpus" && find . -maxdepth 1 -type f ! -name SOURCES.tsv -printf '%P\n' | sort)
  input_bytes=0
  for f in "${files[@]}"; do input_bytes=$((input_bytes + $(stat -c %s "$corpus/$f"))); done
  tar -C "$corpus" -cf "$work/all.tar" "${files[@]}"
}

timed() {
  local dir=$1 out=$work/time.txt
  shift
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>"$work/stderr.txt") || {
    echo "failed: $*" >&2; cat "$out" "$work/stderr.txt" >&2; return 1; }
  read -r seconds kib < "$out"
}

# The files are linked into a folder of their own, so that no dictionary file
# an earlier run wrote beside them is taken as an input.
kelzo_round_trip() {
  local level=$1 ck dk threads=()
  [ -n "${2:-}" ] && threads=(-j "$2")
  rm -rf "$work/in" "$work/out" "$work/a.kz"; mkdir "$work/in" "$work/out"
  for f in "${files[@]}"; do ln -s "$corpus/$f" "$work/in/$f"; done
  timed "$work/in" "$kelzo" "${threads[@]}" "-$level" "$work/a.kz" "${files[@]}"; compress_s=$seconds ck=$kib
  timed "$work/out" "$kelzo" "${threads[@]}" "$work/a.kz"; extract_s=$seconds dk=$kib
  for f in "${files[@]}"; do cmp -s "$corpus/$f" "$work/out/$f" || { echo "kelzo -$level: $f differs" >&2; exit 1; }; done
  archive_bytes=$(stat -c %s "$work/a.kz")
  peak_kib=$((ck > dk ? ck : dk))
}
