#!/usr/bin/env bash
# Where does k4z-verify --mode forensic spend its time? Profiles whole runs on the 16 MB files
# that bench/run.sh generated (run it, or QUICK=1 bench/run.sh, first).
#
#   bench/profile.sh [FILE...]
#
# Uses perf (software cpu-clock sampling, so it works without hardware counters) when
# `perf record` works, else valgrind's callgrind (instructions, user space only).
# Environment: DATA (default /tmp/k4z-bench-data), PROF_BUILD (default /tmp/k4z-build-prof),
# REPEAT (runs per file under perf, default 20).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DATA=${DATA:-/tmp/k4z-bench-data}
PROF_BUILD=${PROF_BUILD:-/tmp/k4z-build-prof}
REPEAT=${REPEAT:-20}

# Release code generation, plus symbols and frame pointers for the call chains.
cmake -S "$ROOT" -B "$PROF_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" -DK4Z_BUILD_TESTS=OFF >/dev/null
cmake --build "$PROF_BUILD" --target k4z-verify >/dev/null
K4Z="$PROF_BUILD/k4z-verify"
[[ -x $K4Z ]] || K4Z="$PROF_BUILD/src/driver/k4z-verify"

files=("$@")
if ((${#files[@]} == 0)); then files=("$DATA"/*-16M.json); fi
[[ -f ${files[0]} ]] || { echo "no input files; run bench/run.sh first" >&2; exit 1; }

if perf record -e cpu-clock -o /dev/null -- true >/dev/null 2>&1; then
  for f in "${files[@]}"; do
    echo "### $(basename "$f") ($REPEAT runs, perf cpu-clock)"
    data=$(mktemp /tmp/k4z-perf.XXXXXX)
    perf record -q -e cpu-clock -F 20000 -g -o "$data" -- \
      bash -c 'for ((i = 0; i < $1; i++)); do "$2" --mode forensic "$3" >/dev/null; done' \
      _ "$REPEAT" "$K4Z" "$f" >/dev/null 2>&1 || true
    perf script -i "$data" --comm k4z-verify 2>/dev/null | python3 "$ROOT/bench/perf_buckets.py"
    rm -f "$data"
    echo
  done
else
  for f in "${files[@]}"; do
    echo "### $(basename "$f") (callgrind, instructions in user space)"
    out=$(mktemp /tmp/k4z-callgrind.XXXXXX)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$K4Z" --mode forensic "$f" \
      >/dev/null 2>&1 || true
    callgrind_annotate --inclusive=no "$out" 2>/dev/null | sed -n '1,40p'
    rm -f "$out"
    echo
  done
fi
