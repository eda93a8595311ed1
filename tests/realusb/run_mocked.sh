#!/usr/bin/env bash
# Runs a test program under umockdev's preload (the mocked kernel of the RealUsb/RealHid tests).
# Under AddressSanitizer the preload comes before the sanitizer's runtime in the library list,
# which the runtime accepts only when told to.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec umockdev-wrapper "$@"
