#!/usr/bin/env bash
# Builds kelzo and runs its whole test suite.
#   tools/test.sh            release build in build/
#   tools/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   tools/test.sh scalar     release build with only the scalar kernels (KELZO_SCALAR_KERNELS)
#                            in build-scalar/: the golden archives must come out the same
#   tools/test.sh tsan       ThreadSanitizer build in build-tsan/, running the tests that
#                            code on several threads (suites ConcurrentStreams,
#                            OrderedPool and DictionaryCache, and the archives of several
#                            segments, whose runs of the program code and decode on threads)
# Set KELZO_CORPUS to a directory made by the corpus build script to include
# the corpus round-trip tests. What the machine lacks is installed first
# (tools/install-deps.sh); without GoogleTest the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --tests
jobs=$(nproc 2>/dev/null || echo 2)
# A configuration without GoogleTest stops here instead of leaving the tests out.
tests='-DKELZO_TESTS=ON -DKELZO_REQUIRE_TESTS=ON'
exclude=''
if [ "${1:-}" = sanitize ]; then
  dir=build-sanitize
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELZO_SANITIZE=ON $tests >/dev/null
  # The corpus round trips take too long under the sanitizers, and the direct
  # coding of the reference streams repeats what the reference-archive tests do
  # through the program; the release run covers both.
  # The segment trust tables run the program some 6,000 times; the release
  # run covers them, and here only their attribute checks run.
  exclude='Corpus|GoldenStream|SegmentTrust\.(CutAnywhere|OneBitFlippedPerRegion|SegmentsReordered)'
elif [ "${1:-}" = tsan ]; then
  dir=build-tsan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELZO_TSAN=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target kelzo test_format test_archive test_platform test_transforms test_api test_e2e
  # Any report fails the test, not only a crash (a report in the program ends
  # it with another status than the test expects).
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R '^(ConcurrentStreams|OrderedPool|DictionaryCache|Segments|Api)\.'
  exit
elif [ "${1:-}" = scalar ]; then
  dir=build-scalar
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKELZO_SCALAR_KERNELS=ON $tests >/dev/null
  # Everything but the corpus round trips and the segment trust tables,
  # which the release run covers (neither depends on the kernels).
  exclude='Corpus|SegmentTrust'
else
  dir=build
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release $tests >/dev/null
fi
cmake --build "$dir" -j "$jobs"
# The tests that need gigabytes (level 9 and the level 7 and 8 round trips,
# up to 3 GiB each) run one at a time after the others, so that a many-core
# machine does not run out of memory.
heavy='bin_L9|LevelRoundTrip.Level[78]'
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "${exclude:+$exclude|}$heavy"
ctest --test-dir "$dir" --output-on-failure -R "$heavy" ${exclude:+-E "$exclude"}
