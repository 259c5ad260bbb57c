#!/bin/sh
# Hardening checks: the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a bounded time, then the whole run once on each large seed. Fails on
# any test failure, sanitizer report, fuzzer crash or input over its time limit. FUZZ_SECONDS
# sets each target's run time (default 60).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${FUZZ_SECONDS:-60}
# Build jobs, as in .ci/run: the sanitized and fuzz builds take about 1 GB a compiler each.
jobs=${K4Z_JOBS:-4}

# (a) clang and its sanitizer and libFuzzer runtimes.
missing=""
command -v clang++ >/dev/null 2>&1 || missing="clang"
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || missing="$missing libclang-rt-14-dev"
command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# (b) The test suite, sanitized.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DK4Z_SANITIZE=ON
cmake --build "$root/build-asan" --parallel "$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure

# (c) The fuzz targets, each for a bounded time over the seed corpus and its own corpus: the
# reader, the whole run, and the run read every way (each scanning kernel, the tree the checks
# read and the whole tree). Each takes inputs as long as the 64 KB seeds, one second each at
# most: such a seed costs up to 0.1 s in the reader's target and 0.3 s in the others here, while
# the 64 KB object of keys sharing one hash took 2.3 s when the reader probed a table on that
# hash.
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DK4Z_BUILD_FUZZ=ON -DK4Z_BUILD_TESTS=OFF
cmake --build "$root/build-fuzz" --parallel "$jobs" --target fuzz_json_reader fuzz_run fuzz_differential
runs="$root/fuzz/corpus-run"
"$root/fuzz/seed-corpus.sh" >/dev/null
mkdir -p "$runs/artifacts"
for target in fuzz_json_reader fuzz_run fuzz_differential; do
  mkdir -p "$runs/$target"
  limits="-max_len=65536 -timeout=1"
  echo "hardening: $target for ${fuzz_seconds}s ($limits)"
  # shellcheck disable=SC2086 # $limits holds two flags.
  "$root/build-fuzz/$target" -max_total_time="$fuzz_seconds" $limits \
    -rss_limit_mb=4096 -dict="$root/fuzz/dict/bundle.dict" -print_final_stats=1 \
    -artifact_prefix="$runs/artifacts/$target-" "$runs/$target" "$runs/seed" || {
    echo "hardening: $target failed; the input that failed is in $runs/artifacts" >&2
    exit 1
  }
done
# (d) The whole run once on each 256 KB seed, two seconds each at most: they cost up to 0.45 s
# here, while the ids sharing one hash took 4.9 s, and the keys 31 s, under tables probing on
# those hashes (at 64 KB the ids took only 0.5 s, too little to tell apart).
echo "hardening: fuzz_run on the 256 KB seeds"
"$root/build-fuzz/fuzz_run" -timeout=2 -rss_limit_mb=4096 \
  -artifact_prefix="$runs/artifacts/fuzz_run-large-" "$runs/seed-large"/* || {
  echo "hardening: fuzz_run failed on a 256 KB seed; see $runs/artifacts" >&2
  exit 1
}
echo "hardening: all passed"
