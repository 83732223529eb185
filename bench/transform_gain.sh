#!/usr/bin/env bash
# Measures what the x86 and text transforms gain: each named file is archived
# on its own at one level by the normal build and by a build that stores what
# the transform would take untransformed (kind 0).
#
#   bench/transform_gain.sh x86|text LEVEL FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
which=${1:?usage: bench/transform_gain.sh x86|text LEVEL FILE...}
level=${2:?usage: bench/transform_gain.sh x86|text LEVEL FILE...}
shift 2
case $which in
  x86) option=KELZO_WITHOUT_X86 ;;
  text) option=KELZO_WITHOUT_TEXT ;;
  *) echo "first argument: x86 or text" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
for variant in with without; do
  dir=$here/build-gain-$which-$variant
  flag=OFF; [ $variant = without ] && flag=ON
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKELZO_TESTS=OFF -D$option=$flag >/dev/null
  cmake --build "$dir" -j "$jobs" --target kelzo >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-34s %11s %12s %12s %8s\n' file bytes "with $which" "without" gain
for f in "$@"; do
  name=$(basename "$f")
  for variant in with without; do
    mkdir -p "$work/$variant"
    ln -sf "$(cd "$(dirname "$f")" && pwd)/$name" "$work/$variant/$name"
    (cd "$work/$variant" && "$here/build-gain-$which-$variant/kelzo" "-$level" "$name.kz" "$name" >/dev/null) &
  done
  wait
  a=$(stat -c %s "$work/with/$name.kz"); b=$(stat -c %s "$work/without/$name.kz")
  printf '%-34s %11d %12d %12d %7.2f%%\n' "$name" "$(stat -L -c %s "$f")" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print (b - a) * 100 / b }')"
done
