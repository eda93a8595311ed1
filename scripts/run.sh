#!/usr/bin/env bash
# Main job: installs the Debian packages the build lacks (scripts/common.sh), configures and
# builds the libraries, the module and the stand-in host (all that an install copies), then takes
# a picture with an emulated camera and writes it to a file.
#   KYR_BUILD_DIR   build directory (default build)
#   KYR_JOBS        build jobs (default: the number of cores)
#   KYR_DEBUG_INFO  full or lines, as for scripts/test.sh (default: as the build directory has it)
#   KYR_EMULATE     emulated devices to plug in (default FluvVyr, a colour camera)
#   KYR_SNAP_OUT    picture file, .png, .pgm or .ppm (default out/snap.png)
# Further arguments go to the stand-in host (e.g. --exposure 20, --set Gain=50, --list).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
dir=${KYR_BUILD_DIR:-build}
out=${KYR_SNAP_OUT:-out/snap.png}
export KYR_EMULATE=${KYR_EMULATE:-FluvVyr}
kyr_setup "${KYR_PACKAGES_MAIN[@]}"
# The tests are configured when GoogleTest is there, but not built here.
kyr_configure "$dir" -DKYR_BUILD_BENCH=OFF ${KYR_DEBUG_INFO:+"-DKYR_DEBUG_INFO=$KYR_DEBUG_INFO"}
cmake --build "$dir" -j "$KYR_JOBS" --target kyr_installables
mkdir -p "$(dirname "$out")"
"$dir/bin/kyrhost" --snap "$out" "$@"
