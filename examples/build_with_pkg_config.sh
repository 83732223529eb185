#!/bin/sh
# Builds the examples against the kelzo installed under PREFIX, with the
# flags pkg-config gives, into OUTDIR.
#   examples/build_with_pkg_config.sh PREFIX OUTDIR
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 PREFIX OUTDIR" >&2
  exit 2
fi
src=$(dirname "$0")
pc=$(find "$1" -path '*/pkgconfig/kelzo.pc' | head -n 1)
if [ -z "$pc" ]; then
  echo "no kelzo.pc under $1" >&2
  exit 1
fi
PKG_CONFIG_PATH=$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
export PKG_CONFIG_PATH
mkdir -p "$2"
${CXX:-c++} -std=c++17 -O2 -o "$2/list_extract" "$src/list_extract.cpp" $(pkg-config --cflags --libs kelzo)
${CC:-cc} -O2 -o "$2/round_trip" "$src/round_trip.c" $(pkg-config --cflags --libs kelzo)
