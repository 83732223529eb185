#!/usr/bin/env bash
# Builds kelzo, archives a few of its own source files at the default level,
# extracts them in a scratch directory and compares them with the originals.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target kelzo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
cp README.md cli/driver.cpp tests/golden/inputs/zlib1.dll "$work/in/"
kelzo=$PWD/build/kelzo
(cd "$work/in" && "$kelzo" example.kz README.md driver.cpp zlib1.dll)
echo "--- contents (the header is plain text):"
head -c 200 "$work/in/example.kz" | tr -d '\r' | sed -n '1,4p'
echo "--- extracting:"
cp "$work/in/example.kz" "$work/out/"
(cd "$work/out" && "$kelzo" example.kz)
for f in README.md driver.cpp zlib1.dll; do cmp "$work/in/$f" "$work/out/$f"; done
echo "--- all files restored exactly"
