#!/usr/bin/env bash
# Installs the build into an empty prefix, then builds the README's example program outside the
# tree both ways (pkg-config, and CMake's find_package) and runs each against an emulated camera.
# CI runs it first on what scripts/run.sh leaves (the README's order), then in the suite.
#   install_test.sh BUILD-DIR EXAMPLE-DIR
set -euo pipefail
build=$1
example=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libkyrcam.so lib/libkyr_platform.so lib/libmmgr_dal_KYRCamera.so bin/kyrhost \
  include/kyrcam/KYRCamera.h include/kyrcam/PLQFilterWheel.h lib/udev/rules.d/60-kyrcam.rules \
  lib/pkgconfig/kyrcam.pc lib/cmake/kyrcam/kyrcamConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
export KYR_EMULATE=FluvVyr KYR_TIME_SCALE=4 KYR_SETTINGS_DIR=$tmp/settings

# pkg-config
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs kyrcam)
cc -Wall -Wextra -Werror -o "$tmp/snap-pc" "$example/snap.c" $flags -Wl,-rpath,"$prefix/lib"
out=$("$tmp/snap-pc")
echo "$out"
grep -q "^camera 0: " <<<"$out" && grep -q "^picture: " <<<"$out"

# find_package(kyrcam)
cmake -S "$example" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake" >/dev/null
out=$("$tmp/cmake/snap")
echo "$out"
grep -q "^camera 0: " <<<"$out" && grep -q "^picture: " <<<"$out"
echo "1 passed, 0 failed"
