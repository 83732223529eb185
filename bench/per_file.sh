#!/usr/bin/env bash
# What a small file costs: the time for 1,000 text files of 400 bytes less
# the time for one text file of the same 400,000 bytes, per file.
#
#   bench/per_file.sh [--levels "0 1 4"] [--runs N] TEXT_FILE
#
# The first 400,000 bytes of TEXT_FILE (English text, such as the corpus's
# brown-fiction.txt) are archived as one file and, cut in order into 1,000
# files, as 1,000 files; each archive is extracted in an empty folder and
# compared. Printed per level and job (archive, extract): the wall seconds
# of the one file and of the 1,000 files, the user CPU seconds of the 1,000
# files, and the difference in milliseconds per file, each the fastest of N
# runs (default 3). Level 0 runs every transform and no model, so its row is
# the cost of the file handling and the text transform alone; at the other
# levels the 1,000 transformed streams are also longer than the one (each
# carries its own frame and dictionary name, and words are cut at the
# edges), which the models pay for per byte.
#
# KELZO=path uses that binary (its dictionary beside it) instead of building
# this tree in build-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/corpus_run.sh"
levels="0 1 4"
runs=3
while [ $# -gt 1 ]; do
  case $1 in
    --levels) levels=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
text=${1:?usage: bench/per_file.sh [--levels LIST] [--runs N] TEXT_FILE}
file_count=1000
file_bytes=400
total=$((file_count * file_bytes))
[ "$(stat -L -c %s "$text")" -ge $total ] || { echo "$text: fewer than $total bytes" >&2; exit 2; }

kelzo_setup
mkdir "$work/one" "$work/many"
head -c $total "$text" > "$work/one/one.txt"
split -a 4 -d -b $file_bytes --additional-suffix=.txt "$work/one/one.txt" "$work/many/f"
many=()
while IFS= read -r f; do many+=("$f"); done < <(cd "$work/many" && ls)

# best DIR COMMAND...: the fastest wall and user seconds of $runs runs of
# COMMAND in DIR ("fresh": a new empty folder each run). $remove, when set,
# is removed before each run.
best() {
  local dir=$1 out=$work/time.txt w u
  shift
  best_wall=999999 best_user=999999
  for _ in $(seq "$runs"); do
    if [ "$dir" = fresh ]; then rm -rf "$work/x"; mkdir "$work/x"; run_dir=$work/x; else run_dir=$dir; fi
    [ -z "${remove:-}" ] || rm -f "$remove"
    (cd "$run_dir" && /usr/bin/time -f '%e %U' -o "$out" "$@" >/dev/null 2>"$work/stderr.txt") || {
      echo "failed: $*" >&2; cat "$out" "$work/stderr.txt" >&2; exit 1; }
    read -r w u < "$out"
    best_wall=$(awk -v a="$best_wall" -v b="$w" 'BEGIN { print (b < a) ? b : a }')
    best_user=$(awk -v a="$best_user" -v b="$u" 'BEGIN { print (b < a) ? b : a }')
  done
  remove=
}

# archive_of NAME DIR FILES...: archives FILES in DIR as $work/NAME.kz (the
# last run's archive is kept).
archive_of() {
  local name=$1 dir=$2
  shift 2
  remove=$work/$name.kz best "$dir" "$kelzo" "-$level" "$work/$name.kz" "$@"
}

row() {  # level job one_s many_s many_user_s
  awk -v l="$1" -v j="$2" -v o="$3" -v m="$4" -v u="$5" -v n="$file_count" 'BEGIN {
    printf "%5d  %-8s %10.2f %12.2f %12.2f %12.3f\n", l, j, o, m, u, (m - o) * 1000 / n }'
}

echo "$file_count files of $file_bytes bytes against one file of $total bytes ($(basename "$text")), fastest of $runs runs"
printf '%5s  %-8s %10s %12s %12s %12s\n' level job "one s" "$file_count s" "$file_count user" "ms per file"
for level in $levels; do
  archive_of one "$work/one" one.txt; one_s=$best_wall
  archive_of many "$work/many" "${many[@]}"; many_s=$best_wall many_u=$best_user
  row "$level" archive "$one_s" "$many_s" "$many_u"
  best fresh "$kelzo" "$work/one.kz"; one_s=$best_wall
  cmp -s "$work/one/one.txt" "$work/x/one.txt" || { echo "level $level: one.txt differs" >&2; exit 1; }
  best fresh "$kelzo" "$work/many.kz"; many_s=$best_wall many_u=$best_user
  (cd "$work/x" && cat "${many[@]}") | cmp -s - "$work/one/one.txt" || { echo "level $level: the 1,000 files differ" >&2; exit 1; }
  row "$level" extract "$one_s" "$many_s" "$many_u"
done
