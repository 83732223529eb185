#!/bin/sh
# Shows that tools/check_includes.sh can fail: in a scratch tree whose README
# table lets `low/` depend on nothing of ours, an include of `high/` from
# `low/` must be named and fail the check, a folder with sources but no row
# must fail it too, and the same tree without them must pass. Run by the test
# suite (CTest test IncludeCheckFindsWhatTheTableForbids).
set -eu
check=$(cd "$(dirname "$0")" && pwd)/check_includes.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/low" "$tree/high"
cat >"$tree/README.md" <<'TABLE'
## Layout of the source

| folder | holds | depends on |
|---|---|---|
| `low/` | the base | nothing of ours |
| `high/` | what uses it | low |

## After the table
TABLE
printf '#include "low/a.h"\n' >"$tree/high/b.cpp"
printf '#pragma once\n' >"$tree/low/a.h"

sh "$check" "$tree" >/dev/null || { echo "a tree that keeps to its table fails the check" >&2; exit 1; }

printf '#include "high/b.h"\n' >"$tree/low/a.cpp"
if out=$(sh "$check" "$tree"); then
  echo "an include against the table passes the check" >&2
  exit 1
fi
case $out in
  *"low/a.cpp:1: low/ may not include high/"*) ;;
  *) echo "the check does not name the include: $out" >&2; exit 1 ;;
esac
rm "$tree/low/a.cpp"

mkdir "$tree/other"
printf '#pragma once\n' >"$tree/other/c.h"
if sh "$check" "$tree" >/dev/null; then
  echo "a folder of sources without a row passes the check" >&2
  exit 1
fi
