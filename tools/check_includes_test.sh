#!/bin/sh
# Shows that tools/check_includes.sh can fail: in a scratch tree whose README
# table lets `low/` depend on nothing of ours, an include of `high/` from
# `low/` (named from the root or by a "../" path) must be named and fail the
# check, as must a "../" path out of the tree and a folder with sources but
# no row, and the same tree without them must pass. Run by the test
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

# Each include below, in low/a.cpp, breaks the table; the check must fail
# and print the message after the "|".
while IFS='|' read -r include message; do
  printf '#include "%s"\n' "$include" >"$tree/low/a.cpp"
  if out=$(sh "$check" "$tree"); then
    echo "#include \"$include\" in low/ passes the check" >&2
    exit 1
  fi
  case $out in
    *"low/a.cpp:1: $message"*) ;;
    *) echo "the check does not name #include \"$include\": $out" >&2; exit 1 ;;
  esac
done <<'CASES'
high/b.h|low/ may not include high/
../high/b.h|low/ may not include high/
./../high/b.h|low/ may not include high/
low/../high/b.h|low/ may not include high/
../../outside.h|low/ may not include a file outside the folders of the table
CASES
rm "$tree/low/a.cpp"

printf '#include "../low/a.h"\n#include "./a.h"\n' >"$tree/low/a.cpp"
sh "$check" "$tree" >/dev/null || { echo "a relative include inside its own folder fails the check" >&2; exit 1; }
rm "$tree/low/a.cpp"

mkdir "$tree/other"
printf '#pragma once\n' >"$tree/other/c.h"
if sh "$check" "$tree" >/dev/null; then
  echo "a folder of sources without a row passes the check" >&2
  exit 1
fi
