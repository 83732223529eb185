#!/bin/sh
# Shows that tools/check_includes.sh can fail: in a scratch tree whose README
# table lets `low/` depend on nothing of ours, an include of `high/` from
# `low/` (named from the root or by a "../" path) must be named and fail the
# check, as must a "../" path out of the tree and a folder with sources but
# no row, and the same tree without them must pass. `mid/` may include one
# file of `low/` by name, and no other of that folder. Its public headers in
# `include/` may include only each other and the standard library, and its
# `examples/` only the public headers: an include of a folder of the tree
# from either, in either form, must fail too. Run by the test suite (CTest
# test IncludeCheckFindsWhatTheTableForbids).
set -eu
check=$(cd "$(dirname "$0")" && pwd)/check_includes.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/low" "$tree/high" "$tree/mid" "$tree/include/kelzo" "$tree/examples"
cat >"$tree/README.md" <<'TABLE'
## Layout of the source

| folder | holds | depends on |
|---|---|---|
| `low/` | the base | nothing of ours |
| `high/` | what uses it | low |
| `mid/` | what uses one file of it | `low/a.h` |
| `include/` | the public headers | the standard library |
| `examples/` | programs using them | the public headers |

## After the table
TABLE
printf '#include "low/a.h"\n' >"$tree/high/b.cpp"
printf '#include "low/a.h"\n#include "../low/a.h"\n' >"$tree/mid/m.cpp"
printf '#pragma once\n' >"$tree/low/a.h"
printf '#pragma once\n#include <stdint.h>\n#include <string>\n#include "kelzo/b.h"\n#include "b.h"\n' \
  >"$tree/include/kelzo/a.hpp"
printf '#include <kelzo/a.hpp>\n#include "kelzo/a.hpp"\n#include <stdio.h>\n#include <sys/stat.h>\n' \
  >"$tree/examples/use.c"

sh "$check" "$tree" >/dev/null || { echo "a tree that keeps to its table fails the check" >&2; exit 1; }

# Each include below, in the file named, breaks the table; the check must
# fail and print the message after the second "|".
while IFS='|' read -r file include message; do
  printf '#include %s\n' "$include" >"$tree/$file"
  if out=$(sh "$check" "$tree"); then
    echo "#include $include in $file passes the check" >&2
    exit 1
  fi
  case $out in
    *"$file:1: $message"*) ;;
    *) echo "the check does not name #include $include in $file: $out" >&2; exit 1 ;;
  esac
  rm "$tree/$file"
done <<'CASES'
low/a.cpp|"high/b.h"|low/ may not include high/
low/a.cpp|"../high/b.h"|low/ may not include high/
low/a.cpp|"./../high/b.h"|low/ may not include high/
low/a.cpp|"low/../high/b.h"|low/ may not include high/
low/a.cpp|"../../outside.h"|low/ may not include a file outside the folders of the table
mid/n.cpp|"low/b.h"|mid/ may include of low/ only what the table names, not low/b.h
mid/n.cpp|"../low/sub/a.h"|mid/ may include of low/ only what the table names, not low/sub/a.h
mid/n.cpp|"high/b.h"|mid/ may not include high/
include/kelzo/c.h|"low/a.h"|include/ may include only its own headers (kelzo/) and the standard library, not low/a.h
include/kelzo/c.h|"../../low/a.h"|include/ may include only its own headers (kelzo/) and the standard library
include/kelzo/c.h|<low/a.h>|include/ may include only its own headers (kelzo/) and the standard library
include/kelzo/c.h|<kelzo/a.hpp>|include/ may include only its own headers (kelzo/) and the standard library
include/kelzo/c.h|<xxhash.h>|include/ may include only its own headers (kelzo/) and the standard library
examples/b.cpp|"low/a.h"|examples/ may include only the public headers (kelzo/) of the tree
examples/b.cpp|"../high/b.h"|examples/ may include only the public headers (kelzo/) of the tree
examples/b.cpp|<high/b.h>|examples/ may include only the public headers (kelzo/) of the tree
examples/b.cpp|<include/kelzo/a.hpp>|examples/ may include only the public headers (kelzo/) of the tree
CASES

printf '#include "../low/a.h"\n#include "./a.h"\n' >"$tree/low/a.cpp"
sh "$check" "$tree" >/dev/null || { echo "a relative include inside its own folder fails the check" >&2; exit 1; }
rm "$tree/low/a.cpp"

mkdir "$tree/other"
printf '#pragma once\n' >"$tree/other/c.h"
if sh "$check" "$tree" >/dev/null; then
  echo "a folder of sources without a row passes the check" >&2
  exit 1
fi
