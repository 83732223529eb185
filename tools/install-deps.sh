#!/usr/bin/env bash
# Makes sure the machine has what building (and testing) kelzo needs, and
# installs what it lacks with apt-get when it can: as root, or through sudo
# when sudo needs no password. Otherwise it names the Debian packages to
# install and fails. tools/example.sh, tools/test.sh and .ci/run start here.
#   tools/install-deps.sh          g++, make, CMake 3.25 or later, xxHash
#   tools/install-deps.sh --tests  and GoogleTest, GNU parallel (which runs
#                                  the shards of an archive in a test),
#                                  pkg-config (which builds the examples
#                                  against the installed library) and the
#                                  attr and acl tools (getfattr, setfacl:
#                                  the tests of extended attributes)
set -euo pipefail

tests=false
case "${1:-}" in
  "") ;;
  --tests) tests=true ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# A header counts as present when the compiler finds it, wherever it lies.
has_header() {
  command -v g++ >/dev/null && printf '#include <%s>\n' "$1" | g++ -E -x c++ - >/dev/null 2>&1
}

# Debian's moreutils has a parallel of its own, which is not the one meant.
gnu_parallel() {
  # Its whole output first: under pipefail a grep that stops early would
  # fail the pipe parallel still writes into.
  local version
  version=$(parallel --version 2>/dev/null) || return 1
  grep -q '^GNU parallel' <<<"$version"
}

cmake_recent() {
  command -v cmake >/dev/null || return 1
  local v
  v=$(cmake --version | sed -n '1s/[^0-9]*\([0-9][0-9]*\)\.\([0-9][0-9]*\).*/\1 \2/p')
  set -- $v
  [ $# -eq 2 ] && { [ "$1" -gt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -ge 25 ]; }; }
}

missing_packages() {
  local m=()
  command -v g++ >/dev/null || m+=(g++)
  command -v make >/dev/null || m+=(make)
  cmake_recent || m+=(cmake)
  has_header xxhash.h || m+=(libxxhash-dev)
  if $tests; then
    has_header gtest/gtest.h || m+=(libgtest-dev)
    gnu_parallel || m+=(parallel)
    command -v getfattr >/dev/null || m+=(attr)
    command -v setfacl >/dev/null || m+=(acl)
    pkg-config --version >/dev/null 2>&1 || m+=(pkg-config)
  fi
  echo "${m[@]}"
}

read -r -a missing <<< "$(missing_packages)"
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then as_root=(sudo -n); else as_root=(none); fi
fi
if [ "${as_root[0]:-}" = none ] || ! command -v apt-get >/dev/null; then
  echo "kelzo needs these Debian packages, which are not installed: ${missing[*]}" >&2
  echo "Install them, for example with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q "${missing[@]}"

read -r -a still <<< "$(missing_packages)"
if [ ${#still[@]} -gt 0 ]; then
  echo "still missing after apt-get install: ${still[*]}" >&2
  exit 1
fi
