#!/usr/bin/env bash
# Installs the Debian packages the build and the tests lack (scripts/common.sh), then configures,
# builds and runs the test suite.
#   KYR_BUILD_DIR     build directory (default build)
#   KYR_JOBS          build jobs and tests run at once (default: the number of cores)
#   KYR_SANITIZE      "", address or thread
#   KYR_TEST_FILTER   run only the tests whose name matches this regular expression
#   KYR_TEST_SOURCES  build only the test sources whose text matches this regular expression
#   KYR_DEBUG_INFO    full or lines (line tables only); default full, lines in sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
dir=${KYR_BUILD_DIR:-build}
kyr_setup "${KYR_PACKAGES_MAIN[@]}" "${KYR_PACKAGES_TEST[@]}"
kyr_configure "$dir" -DKYR_SANITIZE="${KYR_SANITIZE:-}" -DKYR_BUILD_BENCH=OFF \
  -DKYR_TEST_SOURCES="${KYR_TEST_SOURCES:-}" -DKYR_DEBUG_INFO="${KYR_DEBUG_INFO:-}"
cmake --build "$dir" -j "$KYR_JOBS"
# A run that finds no test fails: the tests were not built, or the filter names none.
args=(--test-dir "$dir" --output-on-failure -j "$KYR_JOBS" --no-tests=error)
[ -n "${KYR_TEST_FILTER:-}" ] && args+=(-R "$KYR_TEST_FILTER")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest "${args[@]}"
