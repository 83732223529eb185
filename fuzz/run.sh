#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/ and runs
# each on a copy of its seed corpus.
#   fuzz/run.sh [SECONDS [TARGET...]]   every target (or those named) for
#                                       SECONDS each (default 30)
#   fuzz/run.sh probe                   status 0 when clang can build and run
#                                       a libFuzzer program on this machine
# The fuzzing build sizes every level's tables small (KELZO_SMALL_TABLES), so
# archives coded at levels 1 to 4 decode to other bytes there than in a normal
# build: besides the committed seeds, each target also starts from the seeds
# that make_corpus.py writes with the fuzzing build's own kelzo
# (build-fuzz/seeds/), which decode as they were meant to.
# New inputs and anything found go to build-fuzz/runs/<target>/; a crash,
# a sanitizer report or an input that runs longer than 30 s ends the run
# with a failing status and leaves the input there as crash-*, leak-* or
# timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."

probe() {
  local dir status=0
  dir=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 &&
    "$dir/probe" -runs=10 >/dev/null 2>&1 || status=1
  rm -rf "$dir"
  return $status
}

if [ "${1:-}" = probe ]; then
  probe
  exit
fi
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(extract_archive list_archive test_archive text_decoder x86_decoder dictionary_file trailer_decoder)

if ! probe; then
  echo "fuzz/run.sh: clang++ cannot build libFuzzer programs here; fuzzing skipped" >&2
  exit 0
fi
jobs=$(nproc 2>/dev/null || echo 2)
# The archive targets create and remove thousands of files a second in their
# scratch directory; one in memory spares them the file system's journal.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELZO_FUZZ=ON -DKELZO_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target kelzo $(printf 'fuzz_%s ' "${targets[@]}")
seeds=build-fuzz/seeds
rm -rf "$seeds"
if command -v python3 >/dev/null; then
  ASAN_OPTIONS=detect_leaks=0 python3 fuzz/make_corpus.py build-fuzz/kelzo "$seeds" >/dev/null
else
  echo "fuzz/run.sh: no python3; only the committed seeds are used" >&2
fi

for target in "${targets[@]}"; do
  run=build-fuzz/runs/$target
  mkdir -p "$run/corpus"
  cp -n fuzz/corpus/"$target"/* "$run/corpus/"
  echo "== $target, ${seconds} s"
  # The prefix is absolute: the archive targets run in a directory of their own.
  extra=()
  [ -d "$seeds/$target" ] && extra=("$seeds/$target")
  build-fuzz/fuzz/fuzz_"$target" "$run/corpus" "${extra[@]}" -max_total_time="$seconds" -timeout=30 \
    -artifact_prefix="$PWD/$run/" -print_final_stats=1 -close_fd_mask=1 2>"$run/log" || {
    tail -n 60 "$run/log" >&2
    echo "fuzz/run.sh: $target found a fault; the input is in $run/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^Done' "$run/log" || true
  sed -n 's/.*DONE.*\(exec\/s: [0-9]*\).*/\1/p' "$run/log"
done
