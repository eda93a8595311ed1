# Sourced by scripts/run.sh, scripts/test.sh, scripts/fuzz.sh and .ci/run (from the top folder):
# the Debian packages each needs, the step that installs the missing ones, and the configure step.

# The libraries, the host module and the stand-in host (scripts/run.sh).
KYR_PACKAGES_MAIN=(cmake g++ ninja-build pkg-config libpng-dev libusb-1.0-0-dev)
# The tests besides (scripts/test.sh): GoogleTest, and umockdev for the tests of the real USB and
# HID backends.
KYR_PACKAGES_TEST=(libgtest-dev umockdev libumockdev-dev)
# The fuzz targets besides (scripts/fuzz.sh, which CI runs).
KYR_PACKAGES_FUZZ=(clang-14 libfuzzer-14-dev)

# Jobs for building and for running the tests.
KYR_JOBS=${KYR_JOBS:-$(nproc)}
if ! [[ $KYR_JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: KYR_JOBS must be a positive number of jobs, not '$KYR_JOBS'" >&2
  exit 2
fi

# kyr_setup PACKAGE...: installs those of the packages that are missing, with apt-get, as root or
# through sudo. Where that cannot be done (not root, and no sudo, or a sudo that wants a password
# with no terminal to ask it on), names the missing packages and the command that installs them,
# and fails. Does nothing on a system without dpkg: there the configure step says what it lacks.
kyr_setup() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local pkg known missing=()
  known=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)$'\n'
  for pkg in "$@"; do
    [[ $known == *$'\n'"$pkg install ok installed"$'\n'* ]] || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=() why= how="sudo apt-get install ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      why="not root, and there is no sudo"
      how="su -c 'apt-get install ${missing[*]}'"
    elif sudo -n true 2>/dev/null || [ -t 0 ]; then
      sudo=(sudo)
    else
      why="not root, and sudo wants a password but there is no terminal to ask it on"
    fi
  else
    how="apt-get install ${missing[*]}"
  fi
  if [ -z "$why" ]; then
    echo "$0: installing the missing packages: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" &&
      return 0
    why="the install failed"
  fi
  {
    echo "$0: missing packages: ${missing[*]}"
    echo "They could not be installed ($why). Install them with this command, then run $0 again:"
    echo "  $how"
  } >&2
  return 1
}

# kyr_configure BUILD-DIR CMAKE-OPTION...: configures the build (Ninja). Its messages go to
# stderr as they come; its report is shown when it fails, since that names what was not found.
kyr_configure() {
  local dir=$1 report
  shift
  if ! report=$(cmake -S . -B "$dir" -G Ninja "$@"); then
    printf '%s\n' "$report" >&2
    echo "$0: configuring $dir failed" >&2
    return 1
  fi
}
