#!/usr/bin/env bash
# Runs tools/install-deps.sh against stand-ins for g++, cmake, make, id, sudo,
# apt-get, GNU parallel and pkg-config, so that no package is touched: what it installs, how, and
# what it says when it cannot. Run by the test suite (CTest test
# InstallScriptInstallsOrNamesWhatIsMissing).
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"

# g++ finds a header unless the case lists it as missing and apt-get has not
# installed its package since.
cat > "$bin/g++" <<'EOF'
#!/usr/bin/env bash
line=$(cat)
for h in $FAKE_MISSING; do
  case "$line" in *"<$h>"*) [ -e "$FAKE_STATE/installed-$h" ] || exit 1 ;; esac
done
EOF
cat > "$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$FAKE_AS apt-get $*" >> "$FAKE_STATE/log"
if [ "$1" = install ] && [ "${FAKE_APT_WORKS:-yes}" = yes ]; then
  for p in "$@"; do
    case "$p" in
      libxxhash-dev) touch "$FAKE_STATE/installed-xxhash.h" ;;
      libgtest-dev) touch "$FAKE_STATE/installed-gtest/gtest.h" ;;
      parallel) touch "$FAKE_STATE/installed-parallel" ;;
      pkg-config) touch "$FAKE_STATE/installed-pkg-config" ;;
    esac
  done
fi
EOF
cat > "$bin/sudo" <<'EOF'
#!/usr/bin/env bash
[ "$FAKE_SUDO" = yes ] || exit 1
[ "$1" = -n ] && shift
[ $# -eq 1 ] && [ "$1" = true ] && exit 0
FAKE_AS=sudo "$@"
EOF
printf '#!/bin/sh\necho "cmake version 3.25.1"\n' > "$bin/cmake"
printf '#!/bin/sh\n' > "$bin/make"
# GNU parallel is there unless the case lists it as missing (as a header is).
cat > "$bin/parallel" <<'EOF'
#!/usr/bin/env bash
case " $FAKE_MISSING " in *" parallel "*) [ -e "$FAKE_STATE/installed-parallel" ] || exit 1 ;; esac
echo "GNU parallel 20221122"
EOF
# pkg-config likewise.
cat > "$bin/pkg-config" <<'EOF'
#!/usr/bin/env bash
case " $FAKE_MISSING " in *" pkg-config "*) [ -e "$FAKE_STATE/installed-pkg-config" ] || exit 1 ;; esac
echo "1.8.1"
EOF
printf '#!/bin/sh\necho "$FAKE_UID"\n' > "$bin/id"
chmod +x "$bin"/*

failures=0
# name, uid, sudo works, headers missing, option, apt-get installs | status,
# apt-get calls, a line of the output (none: no output at all)
check() {
  local name=$1 uid=$2 sudo=$3 missing=$4 option=$5 apt=$6 want_status=$7 want_log=$8 want_message=$9
  local state=$work/$name
  mkdir -p "$state/installed-gtest"
  : > "$state/log"
  local status=0
  FAKE_UID=$uid FAKE_SUDO=$sudo FAKE_MISSING=$missing FAKE_APT_WORKS=$apt FAKE_STATE=$state FAKE_AS=root \
    PATH="$bin:$PATH" bash "$script" $option > "$state/out" 2>&1 || status=$?
  local log
  log=$(tr '\n' ';' < "$state/log")
  # No message wanted: nothing may be printed.
  local said=true
  if [ -n "$want_message" ]; then grep -qF -- "$want_message" "$state/out" || said=false
  else [ ! -s "$state/out" ] || said=false; fi
  if [ "$status" != "$want_status" ] || [ "$log" != "$want_log" ] || ! $said; then
    echo "FAIL $name: status $status (want $want_status), apt-get calls '$log' (want '$want_log')"
    sed 's/^/  | /' "$state/out"
    failures=$((failures + 1))
  fi
}

apt_xxhash='root apt-get update -q;root apt-get install -y -q libxxhash-dev;'
apt_gtest_sudo='sudo apt-get update -q;sudo apt-get install -y -q libgtest-dev;'
check nothing_missing      0    no  ''                    --tests yes 0 '' ''
check root_installs        0    no  'xxhash.h'            ''      yes 0 "$apt_xxhash" 'Installing libxxhash-dev'
check tests_only_if_asked  0    no  'gtest/gtest.h'       ''      yes 0 '' ''
check sudo_installs        1000 yes 'gtest/gtest.h'       --tests yes 0 "$apt_gtest_sudo" 'Installing libgtest-dev'
check names_and_stops      1000 no  'xxhash.h gtest/gtest.h' --tests yes 1 '' \
      'sudo apt-get install libxxhash-dev libgtest-dev'
check parallel_for_tests   0    no  'parallel'            --tests yes 0 \
      'root apt-get update -q;root apt-get install -y -q parallel;' 'Installing parallel'
check pkg_config_for_tests 0  no  'pkg-config'          --tests yes 0 \
      'root apt-get update -q;root apt-get install -y -q pkg-config;' 'Installing pkg-config'
check install_fails        0    no  'xxhash.h'            ''      no  1 "$apt_xxhash" 'still missing after apt-get install: libxxhash-dev'

[ "$failures" -eq 0 ] && echo "install-deps.sh: all cases pass"
exit "$failures"
