#!/bin/sh
# Holds the source to the README's "Layout of the source" table: every
# #include "folder/..." in a folder's sources, and every "../..." followed to
# the folder it reaches, must name the folder itself or one the table lists
# in its "depends on" column ("everything" allows all, "nothing of ours" and
# "—" none); a "../" that leaves the folders of the table is refused. Rows
# with an empty column (tests, tools) are not checked, and every top-level
# folder holding sources needs a row. Two rows say more than folders:
# "the standard library" (the public headers) allows #include "..." only of
# the folder's own headers (kelzo/...) and #include <...> only of the C and
# C++ standard headers; "the public headers" (programs built against the
# installed library) allows no include, "..." or <...>, that reaches a folder
# of the tree (kelzo/... is the installed headers' name, not a folder). An
# entry that names a file (`coding/interval_coder.h`) allows that file alone
# of its folder.
# Prints each include against the table and fails if there is any. Run by
# the test suite (CTest test IncludesFollowTheLayoutTable).
#   tools/check_includes.sh [source dir]
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

# "folder deps..." per checked row, e.g. "coding models modelling platform".
rows=$(awk -F'|' '
  /^## Layout of the source/ { in_table = 1; next }
  in_table && /^## / { exit }
  in_table && $2 ~ /`[a-z_]+\/`/ {
    folder = $2; gsub(/[ `\/]/, "", folder)
    deps = $4; gsub(/^ +| +$/, "", deps); gsub(/`/, "", deps)
    if (deps == "") next
    if (deps == "nothing of ours" || deps == "—") deps = ""
    if (deps == "the standard library") deps = "@standard"
    if (deps == "the public headers") deps = "@public"
    gsub(/,/, " ", deps)
    print folder " " deps
  }' README.md)

if [ -z "$rows" ]; then
  echo "check_includes: no layout table found in README.md" >&2
  exit 1
fi
listed=$(awk -F'|' '/^## Layout of the source/ { t = 1; next } t && /^## / { exit }
  t && $2 ~ /`[a-z_]+\/`/ { f = $2; gsub(/[ `\/]/, "", f); print f }' README.md)

# Every top-level folder holding sources must have a row.
unlisted=$(find . -mindepth 2 -maxdepth 2 \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) \
             -not -path './build*' -not -path './out*' | cut -d/ -f2 | sort -u |
           while read -r dir; do
             printf '%s\n' "$listed" | grep -qx "$dir" || echo "$dir/ holds sources but has no row"
           done)

# "line folder path" for each #include "..." of the file $1 that names a
# folder: the top-level folder the included path reaches, and the path from
# the root. A path beginning with "./" or "../" is taken from the file's own
# folder, any other from the root, and ".." steps are followed, so
# "../format/layout.h" in transforms/ reaches format/. A relative path that
# climbs out of the root or ends beside the folders gives "/"; a bare
# "name.h" (the file's own folder) gives nothing.
included_folders() {
  awk -v dir="${1%/*}" '
    match($0, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"/) {
      path = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", path); sub(/"$/, "", path)
      relative = path ~ /^\.\.?\//
      if (!relative && path !~ /\//) next
      n = split((relative ? dir "/" : "") path, part, "/")
      depth = 0; out = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] != "..") { kept[++depth] = part[i]; continue }
        if (depth == 0) { out = 1; break }
        depth--
      }
      if (out || depth < 2) { if (relative) print FNR " /"; next }
      joined = kept[1]
      for (i = 2; i <= depth; i++) joined = joined "/" kept[i]
      print FNR " " kept[1] " " joined
    }' "$1"
}

# "line form path" for each #include of the file $1, the form q for "..."
# and a for <...>.
all_includes() {
  awk 'match($0, /^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]*"|<[^>]*>)/) {
      s = substr($0, RSTART, RLENGTH); form = s ~ /"/ ? "q" : "a"
      sub(/^[^"<]*["<]/, "", s); sub(/[">]$/, "", s)
      print FNR " " form " " s
    }' "$1"
}

c_headers=" assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h "
c_headers="$c_headers locale.h math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h "
c_headers="$c_headers stddef.h stdint.h stdio.h stdlib.h stdnoreturn.h string.h tgmath.h threads.h "
c_headers="$c_headers time.h uchar.h wchar.h wctype.h "

# The folder $1's headers include their own (kelzo/..., or a name beside
# them) and the standard library's, nothing else.
check_standard_only() {
  find "$1" \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | sort | while read -r file; do
    all_includes "$file" | while read -r line form path; do
      case $form:$path in
        q:*..*) ;;
        q:kelzo/*) continue ;;
        q:*/*) ;;
        q:*) continue ;;
        a:*/*) ;;
        a:*.*) case $c_headers in *" $path "*) continue ;; esac ;;
        a:*) continue ;;
      esac
      echo "$file:$line: $1/ may include only its own headers (kelzo/) and the standard library, not ${path}"
    done
  done
}

# The folder $1's sources include nothing of the tree but the public
# headers, by their installed name kelzo/...
check_public_only() {
  find "$1" \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | sort | while read -r file; do
    included_folders "$file" | while read -r line target _; do
      [ "$target" = "/" ] || { [ "$target" != "$1" ] && [ -d "$target" ]; } || continue
      echo "$file:$line: $1/ may include only the public headers (kelzo/) of the tree"
    done
    all_includes "$file" | while read -r line form path; do
      [ "$form" = a ] && [ "${path#*/}" != "$path" ] && [ -d "${path%%/*}" ] || continue
      echo "$file:$line: $1/ may include only the public headers (kelzo/) of the tree"
    done
  done
}

violations=$(printf '%s\n' "$rows" | while read -r folder deps; do
  if [ ! -d "$folder" ]; then
    echo "$folder/ is in the table but not in the tree"
    continue
  fi
  case " $deps " in
    *" everything "*) continue ;;
    " @standard ") check_standard_only "$folder"; continue ;;
    " @public ") check_public_only "$folder"; continue ;;
  esac
  find "$folder" \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | sort | while read -r file; do
    included_folders "$file" | while read -r line target path; do
      if [ "$target" = "/" ]; then
        echo "$file:$line: $folder/ may not include a file outside the folders of the table"
        continue
      fi
      [ "$target" = "$folder" ] && continue
      [ -d "$target" ] || continue  # not a folder of ours
      case " $deps " in *" $target "* | *" $path "*) continue ;; esac
      case " $deps " in
        *" $target/"*) echo "$file:$line: $folder/ may include of $target/ only what the table names, not $path" ;;
        *) echo "$file:$line: $folder/ may not include $target/ (README \"Layout of the source\")" ;;
      esac
    done
  done
done)
if [ -n "$unlisted$violations" ]; then
  printf "%s\n" "$unlisted" "$violations" | sed '/^$/d'
  exit 1
fi
