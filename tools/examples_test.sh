#!/usr/bin/env bash
# Installs a built kelzo into a scratch prefix and builds the examples
# against the installed library alone, once through find_package (the CMake
# package, CMAKE_PREFIX_PATH) and once through pkg-config (PKG_CONFIG_PATH);
# then runs both builds on a small file: the C program's round trip, and the
# C++ program's listing and extraction of an archive the installed kelzo
# made. Run by the test suite (CTest test InstalledLibraryBuildsTheExamples).
#   tools/examples_test.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name libkelzo.so.0 -printf '%h\n')
[ -n "$lib" ] || { echo "the install holds no libkelzo.so.0" >&2; exit 1; }

cmake -S "$src/examples" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
grep -qx "kelzo_DIR:PATH=$lib/cmake/kelzo" "$work/cmake/CMakeCache.txt" ||
  { echo "find_package found another kelzo: $(grep kelzo_DIR "$work/cmake/CMakeCache.txt")" >&2; exit 1; }
cmake --build "$work/cmake" >/dev/null
# The script finds the .pc under the prefix and sets PKG_CONFIG_PATH to it.
sh "$src/examples/build_with_pkg_config.sh" "$prefix" "$work/pkg-config"

mkdir "$work/in"
for i in $(seq 200); do echo "line $i of a small file for the examples"; done >"$work/in/small.txt"
(cd "$work/in" && "$prefix/bin/kelzo" -q -4 "$work/small.kz" small.txt >/dev/null)

failures=0
for built in cmake pkg-config; do
  bin=$work/$built
  # Taken whole first: grep -q may stop reading early, and under pipefail the
  # pipe ldd then writes into would fail the check.
  loaded=$(LD_LIBRARY_PATH=$lib ldd "$bin/round_trip")
  if ! grep -q "libkelzo.so.0 => $lib/" <<<"$loaded"; then
    echo "$built: round_trip does not load the installed libkelzo.so.0" >&2
    failures=$((failures + 1))
  fi
  if ! LD_LIBRARY_PATH=$lib "$bin/round_trip" "$work/in/small.txt"; then
    echo "$built: round_trip failed" >&2
    failures=$((failures + 1))
  fi
  out=$(LD_LIBRARY_PATH=$lib "$bin/list_extract" "$work/small.kz" "$work/out-$built") || {
    echo "$built: list_extract failed" >&2
    failures=$((failures + 1))
    continue
  }
  case $out in
    *small.txt*) ;;
    *) echo "$built: list_extract does not list small.txt: $out" >&2; failures=$((failures + 1)) ;;
  esac
  cmp "$work/in/small.txt" "$work/out-$built/small.txt" ||
    { echo "$built: list_extract did not extract small.txt" >&2; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "examples_test: both builds of the examples pass"
exit "$failures"
