#!/usr/bin/env bash
# Main job: configures and builds everything, then lists what was built.
#   KYR_BUILD_DIR   build directory (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KYR_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DKYR_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
libs=$(cd "$dir/lib" && ls -1 *.so 2>/dev/null | sort | tr '\n' ' ')
echo "built: ${libs% }"
