#!/usr/bin/env bash
# The scripts' set-up step (scripts/common.sh) on a machine that lacks packages: stand-ins for
# dpkg-query, apt-get, sudo and id on the path, and for cmake, ctest and the built kyrhost, record
# what runs. Each case checks what a script installed and how, or that it stopped before building
# with the missing packages and the command that installs them.
#   setup_test.sh SOURCE-DIR
set -uo pipefail
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$src/scripts/common.sh"
all=("${KYR_PACKAGES_MAIN[@]}" "${KYR_PACKAGES_TEST[@]}" "${KYR_PACKAGES_FUZZ[@]}")

# The scripts see these programs only: the machine's own apt-get, sudo or cmake are out of reach.
bin=$tmp/bin
mkdir -p "$bin" "$tmp/sudo" "$tmp/build/bin"
for t in bash env dirname mkdir nproc; do ln -s "$(command -v $t)" "$bin/$t"; done
sh=$(command -v bash)
# stub FILE: a program of the lines on stdin.
stub() {
  { echo "#!$sh"; cat; } >"$1"
  chmod +x "$1"
}
# Each stand-in adds a word to the story of the run ($STUB_DIR/story).
stub "$bin/id" <<'EOF'
[ "$1" = -u ] && echo "$STUB_UID"
EOF
stub "$bin/dpkg-query" <<'EOF'
installed=$'\n'$(<"$STUB_DIR/installed")$'\n' rc=0
for p in "$@"; do
  if [[ $p == -* ]]; then
    :
  elif [[ $installed == *$'\n'$p$'\n'* ]]; then
    echo "$p install ok installed"
  else
    echo "dpkg-query: no packages found matching $p" >&2
    rc=1
  fi
done
exit $rc
EOF
stub "$bin/apt-get" <<'EOF'
verb=$1 pkgs= yes=
for a in "${@:2}"; do case $a in -y) yes=1 ;; -*) ;; *) pkgs+=${pkgs:+,}$a ;; esac; done
# A real apt-get would ask before installing, or debconf would ask its questions.
[ "$DEBIAN_FRONTEND" = noninteractive ] && { [ "$verb" != install ] || [ -n "$yes" ]; } ||
  verb=$verb-asking
echo "apt-$verb@$(id -u)${pkgs:+:$pkgs}" >>"$STUB_DIR/story"
[ -z "${STUB_APT_FAILS:-}" ] || exit 100
[ "$verb" != install ] || printf '%s\n' ${pkgs//,/ } >>"$STUB_DIR/installed"
EOF
stub "$tmp/sudo/sudo" <<'EOF'
[ "$1" = -n ] && { [ "$STUB_SUDO" = nopasswd ]; exit; }
echo sudo >>"$STUB_DIR/story"
STUB_UID=0 exec "$@"
EOF
stub "$bin/cmake" <<'EOF'
if [ "$1" = --build ]; then
  while [ $# -gt 0 ] && [ "$1" != -j ]; do shift; done
  echo "build-j$2" >>"$STUB_DIR/story"
else
  echo configure >>"$STUB_DIR/story"
  if [ -n "${STUB_CMAKE_FAILS:-}" ]; then
    echo "--   Package 'libusb-1.0', required by 'virtual:world', not found"
    echo "CMake Error: A required package was not found" >&2
    exit 1
  fi
fi
EOF
stub "$bin/ctest" <<'EOF'
while [ $# -gt 0 ] && [ "$1" != -j ]; do shift; done
echo "ctest-j$2" >>"$STUB_DIR/story"
EOF
stub "$tmp/build/bin/kyrhost" <<'EOF'
echo kyrhost >>"$STUB_DIR/story"
EOF

passed=0 failed=0
# check NAME SCRIPT USER SUDO MISSING STORY STATUS [EXPECT...]
#   USER root or user; SUDO none, nopasswd or password (sudo asks for it: no terminal here);
#   MISSING the packages not installed, or "all"; STORY the stand-ins' words in order; STATUS 0 or
#   fail; EXPECT: +PKG / !PKG, named / not named among the missing packages; other text: a line
#   the output must hold. The variables in $EXTRA go to the script's environment too.
check() {
  local name=$1 script=$2 user=$3 sudo=$4 missing=$5 story=$6 status=$7 path=$bin p e why=
  shift 7
  : >"$tmp/installed"
  : >"$tmp/story"
  for p in "${all[@]}"; do
    [[ $missing == all || " $missing " == *" $p "* ]] || echo "$p" >>"$tmp/installed"
  done
  [ "$sudo" = none ] || path=$tmp/sudo:$bin
  local uid=1000
  [ "$user" != root ] || uid=0
  local out rc
  out=$(env -i PATH="$path" HOME="$tmp" STUB_DIR="$tmp" STUB_SUDO="$sudo" \
    STUB_UID="$uid" KYR_JOBS=1 KYR_BUILD_DIR="$tmp/build" \
    KYR_SNAP_OUT="$tmp/out/snap.png" ${EXTRA:-} "$sh" "$src/$script" </dev/null 2>&1)
  rc=$?
  local got
  got=$(<"$tmp/story")
  got=${got//$'\n'/ }
  [ "$got" = "$story" ] || why+="ran '$got', not '$story'; "
  if [ "$status" = 0 ]; then
    [ "$rc" = 0 ] || why+="exit status $rc; "
  else
    [ "$rc" != 0 ] || why+="exit status 0; "
  fi
  local listed=" "
  [[ $out =~ missing\ packages:\ ([^$'\n']*) ]] && listed+="${BASH_REMATCH[1]} "
  for e in "$@"; do
    case $e in
      +*) [[ $listed == *" ${e#+} "* ]] || why+="${e#+} not named missing; " ;;
      !*) [[ $listed != *" ${e#!} "* ]] || why+="${e#!} named missing; " ;;
      *) [[ $'\n'$out$'\n' == *$'\n'"$e"$'\n'* ]] || why+="no line '$e'; " ;;
    esac
  done
  if [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s: %s\n--- output:\n%s\n---\n' "$name" "$why" "$out"
  fi
}

build="configure build-j1 kyrhost"
check NothingMissing scripts/run.sh user none "" "$build" 0
check MissingAsRoot scripts/run.sh root none "libpng-dev libusb-1.0-0-dev" \
  "apt-update@0 apt-install@0:libpng-dev,libusb-1.0-0-dev $build" 0
check MissingThroughSudo scripts/run.sh user nopasswd "libusb-1.0-0-dev" \
  "sudo apt-update@0 sudo apt-install@0:libusb-1.0-0-dev $build" 0
check SudoWantsPassword scripts/run.sh user password "libusb-1.0-0-dev" "" fail \
  +libusb-1.0-0-dev "  sudo apt-get install libusb-1.0-0-dev"
check NoSudo scripts/run.sh user none "libusb-1.0-0-dev" "" fail \
  +libusb-1.0-0-dev "  su -c 'apt-get install libusb-1.0-0-dev'"
EXTRA=STUB_APT_FAILS=1 check AptGetFails scripts/run.sh root none "libusb-1.0-0-dev" \
  "apt-update@0" fail "  apt-get install libusb-1.0-0-dev"
# What configure did not find is shown, not only that it failed.
EXTRA=STUB_CMAKE_FAILS=1 check ConfigureFails scripts/run.sh root none "" "configure" fail \
  "--   Package 'libusb-1.0', required by 'virtual:world', not found"
EXTRA=KYR_JOBS=2 check TestJobs scripts/test.sh root none "" "configure build-j2 ctest-j2" 0

# Each script asks for what it needs: the main job not for the tests' packages, CI for the fuzz
# targets' too.
check RunNeeds scripts/run.sh user none all "" fail +cmake +g++ +ninja-build +pkg-config \
  +libpng-dev +libusb-1.0-0-dev !libgtest-dev !umockdev !libumockdev-dev !clang-14
check TestNeeds scripts/test.sh user none all "" fail +libusb-1.0-0-dev +libpng-dev \
  +libgtest-dev +umockdev +libumockdev-dev !clang-14 !libfuzzer-14-dev
check CiNeeds .ci/run user none all "" fail +libusb-1.0-0-dev +libgtest-dev +umockdev +clang-14 \
  +libfuzzer-14-dev

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
