#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# fuzzes each for a fixed time, seeded from its corpus (tests/fuzz/corpus/<target>/; the tree is
# not written). Fails when a target finds a crash, a leak, a sanitizer report, a hang or runs out
# of memory; the input that found it is left in <build>/findings/<target>/.
#   KYR_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   KYR_FUZZ_SECONDS    seconds per target (default 20)
#   KYR_FUZZ_JOBS       targets fuzzed at once (default: the number of cores)
#   arguments           the targets to fuzz (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
dir=${KYR_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${KYR_FUZZ_SECONDS:-20}
jobs=${KYR_FUZZ_JOBS:-$(nproc)}
kyr_configure "$dir" -DKYR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
cmake --build "$dir" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$dir"/bin/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: new inputs go to a scratch corpus of the build, a finding to findings/<target>/.
fuzz() {
  local t=$1 work="$dir/fuzzing/$1" out="$dir/findings/$1"
  rm -rf "$work" && mkdir -p "$work" "$out"
  if "$dir/bin/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$out/" -print_final_stats=1 "$work" "tests/fuzz/corpus/$t" \
      >"$dir/fuzzing/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/fuzzing/$t.log" |
      grep -o '[0-9]*$') runs, no finding"
  else
    tail -n 60 "$dir/fuzzing/$t.log"
    echo "fuzz_$t: FINDING, input in $out/"
    return 1
  fi
}

for t in "${targets[@]}"; do
  [ -x "$dir/bin/fuzz_$t" ] || { echo "no fuzz target $t"; exit 2; }
done
export -f fuzz
export dir seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz "$1"' _ {}
