#!/usr/bin/env bash
# What files of identical content cost, measured on a real tree (by default
# this machine's /usr/share/doc, where one copyright text per package and
# the same changelogs repeat).
#
#   bench/duplicates.sh [--before OLD_KELZO] [--no-level4] [TREE_DIR]
#
# The tree is copied into a scratch folder first (symbolic links kept), so
# that every run reads the same files. Printed per row: what made it, the
# archive's bytes and the seconds it took (whole process, wall):
#   - kelzo -j 0 -4 (segments of the default size, one thread per core),
#     and the same with OLD_KELZO when --before names one (a build from
#     before copies were found), beside 7-Zip's `7zz a -mx=9 -snl` (-snl
#     stores symbolic links as links, as kelzo does, instead of following
#     them);
#   - kelzo -j 8 -1 on the tree and on the tree with every file identical
#     to an earlier one (in byte order of the names, empty files aside)
#     deleted, with OLD_KELZO too when given: the gap is what the repeats cost.
# The level-1 archive of the whole tree is extracted again and compared
# with `diff -r`. --no-level4 leaves the level-4 rows out (they take
# minutes on 126 MB even with many cores).
#
# KELZO=path uses that binary instead of building this tree in build-bench/.
#
# On a Debian machine's /usr/share/doc (120,406,334 bytes in 4,841 files, of
# which 734 files and 28,125,414 bytes repeat an earlier file), with 15
# cores shared with other work (so the seconds are only rough):
#   kelzo -j 0 -4                          40,512,321   (before copies: 46,331,119,
#                                                        with 4 MiB segments)
#   kelzo -j 0 -4 --segment-size=4M        41,895,453
#   7zz a -mx=9 -snl                       41,244,656
#   kelzo -j 8 -1                          42,908,812   (before: 48,623,893)
#   kelzo -j 8 -1, repeats deleted         42,861,658   (the same before)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
before=
level4=1
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$(realpath "$2"); shift 2 ;;
    --no-level4) level4=; shift ;;
    *) break ;;
  esac
done
tree=${1:-/usr/share/doc}
kelzo_setup
mkdir "$work/in" "$work/dedup"
cp -a "$tree/." "$work/in/doc"
cp -a "$tree/." "$work/dedup/doc"
# The same rule as kelzo's: identical bytes, the first name in byte order kept.
python3 - "$work/dedup/doc" <<'EOF'
import hashlib, os, sys
root = sys.argv[1]
names = []
for d, dirs, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        if os.path.isfile(p) and not os.path.islink(p):
            names.append(p)
seen = {}
for p in sorted(names, key=os.fsencode):
    if os.path.getsize(p) == 0:
        continue
    with open(p, 'rb') as f:
        h = hashlib.sha256(f.read()).digest()
    if h in seen:
        os.unlink(p)
    else:
        seen[h] = p
EOF
bytes_of() { du -sb --apparent-size "$1" | cut -f1; }
files_of() { find "$1" -type f | wc -l; }
echo "tree: $tree, $(bytes_of "$work/in/doc") bytes in $(files_of "$work/in/doc") files;" \
     "without repeats $(bytes_of "$work/dedup/doc") bytes in $(files_of "$work/dedup/doc") files"
printf '%-36s %12s %10s\n' run bytes seconds
row() {  # LABEL DIR ARCHIVE COMMAND...
  local label=$1 dir=$2 archive=$3
  shift 3
  rm -f "$archive"
  timed "$dir" "$@"
  printf '%-36s %12d %10.1f\n' "$label" "$(stat -c %s "$archive")" "$seconds"
}
if [ -n "$level4" ]; then
  row "kelzo -j 0 -4" "$work/in" "$work/l4.kz" "$kelzo" -j 0 -4 "$work/l4.kz" doc
  [ -n "$before" ] && row "kelzo -j 0 -4 (before)" "$work/in" "$work/l4b.kz" "$before" -j 0 -4 "$work/l4b.kz" doc
fi
if command -v 7zz >/dev/null; then
  row "7zz a -mx=9 -snl" "$work/in" "$work/doc.7z" 7zz a -mx=9 -snl -bd "$work/doc.7z" doc
else
  echo "7zz: missing (Debian package 7zip)"
fi
row "kelzo -j 8 -1" "$work/in" "$work/l1.kz" "$kelzo" -j 8 -1 "$work/l1.kz" doc
row "kelzo -j 8 -1, repeats deleted" "$work/dedup" "$work/l1d.kz" "$kelzo" -j 8 -1 "$work/l1d.kz" doc
if [ -n "$before" ]; then
  row "kelzo -j 8 -1 (before)" "$work/in" "$work/l1b.kz" "$before" -j 8 -1 "$work/l1b.kz" doc
  row "kelzo -j 8 -1, repeats deleted (before)" "$work/dedup" "$work/l1db.kz" "$before" -j 8 -1 "$work/l1db.kz" doc
fi
mkdir "$work/out"
timed "$work/out" "$kelzo" -j 8 "$work/l1.kz"
diff -r --no-dereference "$work/in/doc" "$work/out/doc" >/dev/null || { echo "kelzo -j 8 -1: the tree does not come back" >&2; exit 1; }
echo "kelzo -j 8 -1: extracted in $seconds s, the tree comes back whole"
