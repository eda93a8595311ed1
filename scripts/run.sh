#!/usr/bin/env bash
# Main job: configures and builds the module and the stand-in host, then takes a picture with an
# emulated camera and writes it to a file.
#   KYR_BUILD_DIR   build directory (default build)
#   KYR_EMULATE     emulated devices to plug in (default FluvVyr, a colour camera)
#   KYR_SNAP_OUT    picture file, .png, .pgm or .ppm (default out/snap.png)
# Further arguments go to the stand-in host (e.g. --exposure 20, --set Gain=50, --list).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KYR_BUILD_DIR:-build}
out=${KYR_SNAP_OUT:-out/snap.png}
export KYR_EMULATE=${KYR_EMULATE:-FluvVyr}
cmake -S . -B "$dir" -G Ninja -DKYR_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target kyrhost
mkdir -p "$(dirname "$out")"
"$dir/bin/kyrhost" --snap "$out" "$@"
