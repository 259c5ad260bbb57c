#!/usr/bin/env bash
# Times k4z-batch against k4z-verify under xargs over the same many typical bundles.
#
#   bench/batch_bench.sh
#
# Environment: COUNT (bundles, 10000), SIZE (bytes each, 8192), JOBS (parallel jobs, the cores
# this shell may use), RUNS (timed runs per command, 5; the median is printed), BUILD (build
# directory, build-batch-bench), DATA (where the bundles go, /tmp/k4z-batch-bench; kept and
# reused while COUNT, SIZE and generate.py are unchanged).
#
# Four commands, each with a warm page cache and JOBS at a time:
#   batch          k4z-batch -j JOBS DIR                     (verdicts only)
#   xargs          xargs -P JOBS -n 1 k4z-verify ... >/dev/null
#   batch --out    k4z-batch -j JOBS --out OUT DIR           (one file per bundle)
#   xargs > file   xargs -P JOBS sh -c 'k4z-verify ... > OUT/NAME.verdict.json'
# and the ratios of the medians (xargs time / batch time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

COUNT=${COUNT:-10000}
SIZE=${SIZE:-8192}
JOBS=${JOBS:-$(nproc)}
RUNS=${RUNS:-5}
BUILD=${BUILD:-$root/build-batch-bench}
DATA=${DATA:-/tmp/k4z-batch-bench}

log() { echo "batch_bench: $*" >&2; }

log "building k4z-verify and k4z-batch (Release) in $BUILD"
cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DK4Z_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target k4z-verify k4z-batch -j "$JOBS" >/dev/null
verify=$BUILD/k4z-verify
batch=$BUILD/k4z-batch

stamp="$COUNT $SIZE $(sha256sum bench/generate.py | cut -c1-16)"
bundles=$DATA/bundles
if [ "$(cat "$DATA/stamp" 2>/dev/null)" != "$stamp" ]; then
  log "generating $COUNT typical bundles of $SIZE bytes into $bundles"
  rm -rf "$bundles"
  mkdir -p "$bundles"
  # One Python process for all of them; a hundred bundles per directory, as a real tree has.
  python3 - "$bundles" "$COUNT" "$SIZE" <<'PY'
import os, sys
sys.path.insert(0, "bench")
from generate import generate
out, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    directory = os.path.join(out, f"d{i // 100:03d}")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, f"bundle-{i:05d}.json"), "wb") as f:
        generate("typical", size, i + 1, "commercial", f)
PY
  echo "$stamp" >"$DATA/stamp"
fi
find "$bundles" -name '*.json' -print0 | sort -z >"$DATA/list"
cat "$bundles"/*/*.json >/dev/null  # Into the page cache.

# Every bundle must pass, or the comparison would time error paths.
set +e
"$batch" -j "$JOBS" "$bundles" 2>"$DATA/tally"
status=$?
set -e
[ "$status" -eq 0 ] || { cat "$DATA/tally" >&2; log "the bundles do not all pass ($status)"; exit 1; }

now() { date +%s%N; }
# Median wall time, in milliseconds, of RUNS runs of the shell command $1.
median_ms() {
  local times=() start end
  bash -c "$1" >/dev/null 2>&1  # Warm-up.
  for ((i = 0; i < RUNS; i++)); do
    start=$(now)
    bash -c "$1" >/dev/null 2>&1 || { log "failed: $1"; exit 1; }
    end=$(now)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

out=$DATA/out
export verify batch bundles out DATA JOBS
batch_ms=$(median_ms '"$batch" -j "$JOBS" --mode forensic "$bundles"')
xargs_ms=$(median_ms 'xargs -0 -P "$JOBS" -n 1 "$verify" --mode forensic <"$DATA/list"')
batch_out_ms=$(median_ms 'rm -rf "$out" && "$batch" -j "$JOBS" --mode forensic --out "$out" "$bundles"')
xargs_out_ms=$(median_ms 'rm -rf "$out" && mkdir -p "$out" && xargs -0 -P "$JOBS" -I{} sh -c '\''"$verify" --mode forensic "$1" >"$out/${1##*/}.verdict.json"'\'' _ {} <"$DATA/list"')
rm -rf "$out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
rate() { awk -v n="$COUNT" -v ms="$1" 'BEGIN { printf "%.0f", n / (ms / 1000) }'; }
echo "## k4z-batch against xargs k4z-verify: $COUNT bundles of $SIZE bytes, $JOBS jobs, median of $RUNS"
echo
echo "| command | wall ms | bundles/s | xargs / batch |"
echo "|---|---:|---:|---:|"
echo "| k4z-batch -j $JOBS | $batch_ms | $(rate "$batch_ms") | |"
echo "| xargs -P $JOBS k4z-verify | $xargs_ms | $(rate "$xargs_ms") | $(ratio "$xargs_ms" "$batch_ms") |"
echo "| k4z-batch -j $JOBS --out | $batch_out_ms | $(rate "$batch_out_ms") | |"
echo "| xargs -P $JOBS sh -c 'k4z-verify > file' | $xargs_out_ms | $(rate "$xargs_out_ms") | $(ratio "$xargs_out_ms" "$batch_out_ms") |"
