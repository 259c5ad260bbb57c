#!/usr/bin/env bash
# End-to-end benchmark of k4z-verify against parse-only peers on generated bundles.
#
#   bench/run.sh            16 MB and 256 MB files of every shape in every producer style, plus a
#                           typical bundle
#   QUICK=1 bench/run.sh    16 MB files only, fewer repetitions
#   STYLES=spaced bench/run.sh   the generator's own style only (the other styles: compact
#                           indent2 indent2-crlf escaped exponent; see generate.py --style)
#   bench/run.sh --pin [CPU]   every timed command on one CPU (also PIN=CPU; default CPU: the
#                              last one this shell may run on)
#
# Then the hash floods at 16 MB, each beside its random twin (k4z-verify alone).
#
# Environment: BUILD (build dir, default <repo>/build-bench), DATA (generated files, default
# /tmp/k4z-bench-data), SEED (generator seed, default 1), RUNS (timed runs per command),
# PAIRS (interleaved pairs per ratio), TRUE_RUNS (runs of the /bin/true comparison),
# STYLES (producer styles, default all six), MICRO=0 (skip the in-memory micro-benchmarks),
# OUT (Markdown copy, default $DATA/results.md),
# K4Z (a k4z-verify to time instead of the one built, e.g. one built from an older commit),
# FLOOD_LIMIT (seconds a flood run may take before it is stopped and reported as over, 60).
set -euo pipefail

log() { printf '%s\n' "$*" >&2; }

# ---- pinning ----
PIN=${PIN:-}
while (($#)); do
  case $1 in
    --pin)
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then PIN=$2; shift; else PIN=last; fi ;;
    --pin=*) PIN=${1#--pin=} ;;
    *) log "usage: bench/run.sh [--pin [CPU]]"; exit 2 ;;
  esac
  shift
done
if [[ $PIN == last ]]; then
  # The affinity list reads like "0-3,8-11": its last entry's last CPU.
  PIN=$(taskset -pc $$ | sed 's/.*: *//; s/.*,//; s/.*-//')
fi
# The measuring program (hyperfine, runstat, micro_bench) runs under taskset and its children
# inherit the CPU, so taskset's own start-up stays outside every timed span.
PINNED=()
if [[ -n $PIN ]]; then
  taskset -c "$PIN" true 2>/dev/null || { log "cannot pin to CPU '$PIN'"; exit 2; }
  PINNED=(taskset -c "$PIN")
  PIN_STATE="every timed command on CPU $PIN (taskset -c $PIN)"
else
  PIN_STATE="no (bench/run.sh --pin puts every timed command on one CPU)"
fi

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH="$ROOT/bench"
BUILD=${BUILD:-$ROOT/build-bench}
DATA=${DATA:-/tmp/k4z-bench-data}
SEED=${SEED:-1}
QUICK=${QUICK:-0}
MICRO=${MICRO:-1}
if [[ $QUICK == 1 ]]; then
  RUNS=${RUNS:-5}; PAIRS=${PAIRS:-7}; TRUE_RUNS=${TRUE_RUNS:-100}; WARMUP=1
  SIZES=(16)
else
  RUNS=${RUNS:-15}; PAIRS=${PAIRS:-21}; TRUE_RUNS=${TRUE_RUNS:-400}; WARMUP=3
  SIZES=(16 256)
fi
SHAPES=(commercial federal citations deep)
# Every shape is also written by other producers: the same document, restyled token by token
# (generate.py --style), sized so that each file is about the size of the spaced one.
read -r -a STYLES <<<"${STYLES:-compact spaced indent2 indent2-crlf escaped exponent}"
# Each flood, then its random twin; generated at 16 MB only.
FLOOD_SHAPES=(keys_flood keys_random ids_flood ids_random sparse_evidence)
FLOOD_LIMIT=${FLOOD_LIMIT:-60}
OUT=${OUT:-$DATA/results.md}
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
log "== pinned: $PIN_STATE"

# ---- build ----
log "== building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DK4Z_BUILD_BENCH=ON \
  -DK4Z_BUILD_TESTS=OFF >/dev/null
# What was built, taken before the build so that later edits do not mislabel the numbers.
SOURCE_STATE="$(git -C "$ROOT" log -1 --format='%h %s' 2>/dev/null || echo unknown)$(
  [[ -n $(git -C "$ROOT" status --porcelain -- src CMakeLists.txt 2>/dev/null) ]] &&
    echo ' (plus uncommitted changes)'), built $(date -u +%H:%M)"
cmake --build "$BUILD" --parallel 4 >/dev/null
# Executables land in the build root or in their source directory's build directory.
find_bin() {
  local d
  for d in "$BUILD" "$BUILD/bench" "$BUILD/src/driver"; do
    if [[ -x $d/$1 && ! -d $d/$1 ]]; then echo "$d/$1"; return; fi
  done
}
K4Z=${K4Z:-$(find_bin k4z-verify)}
RUNSTAT=$(find_bin runstat)
[[ -n $K4Z && -n $RUNSTAT ]] || { log "k4z-verify or runstat was not built"; exit 1; }
RUN=("${PINNED[@]}" "$RUNSTAT")  # One timed run, pinned when asked.

# Label and binary of every peer that was built; the first two are the ratio references.
PEER_LABELS=() PEER_BINS=()
add_peer() {
  local bin
  bin=$(find_bin "$2")
  if [[ -n $bin ]]; then PEER_LABELS+=("$1"); PEER_BINS+=("$bin")
  else log "   peer $2 not built (library missing): skipped"; fi
}
add_peer "simdjson DOM load" peer_simdjson
add_peer "read() floor" peer_read_floor
add_peer "map floor" peer_map_floor
add_peer "RapidJSON Parse" peer_rapidjson
add_peer "RapidJSON ParseInsitu" peer_rapidjson_insitu
add_peer "nlohmann ordered_json" peer_nlohmann
READ_FLOOR=$(find_bin peer_read_floor) MAP_FLOOR=$(find_bin peer_map_floor)

# ---- data ----
mkdir -p "$DATA"
STAMP="$(sha256sum "$BENCH/generate.py" | cut -c1-16)-seed$SEED"
if [[ ! -f $DATA/.stamp || $(cat "$DATA/.stamp") != "$STAMP" ]]; then
  rm -f "$DATA"/*.json
  echo "$STAMP" >"$DATA/.stamp"
fi
FILES=() STYLED_FILES=()
make_file() {  # SHAPE BYTES NAME [GENERATOR OPTIONS...]
  local out="$DATA/$3.json"
  if [[ ! -f $out ]]; then
    log "   generating $3"
    python3 "$BENCH/generate.py" "$1" "$2" "$out.tmp" --seed "$SEED" "${@:4}"
    mv "$out.tmp" "$out"
  fi
}
gen() { make_file "$@"; FILES+=("$DATA/$3.json"); }
log "== generating bundles into $DATA (seed $SEED)"
for size in "${SIZES[@]}"; do
  for shape in "${SHAPES[@]}"; do
    for style in "${STYLES[@]}"; do
      # The spaced files keep their names of old; another style's name adds the style.
      if [[ $style == spaced ]]; then
        gen "$shape" $((size << 20)) "$shape-${size}M"
      else
        make_file "$shape" $((size << 20)) "$shape-${size}M.$style" --style "$style" --fit
        STYLED_FILES+=("$DATA/$shape-${size}M.$style.json")
      fi
    done
  done
done
gen typical 8192 typical
for shape in "${FLOOD_SHAPES[@]}"; do make_file "$shape" $((16 << 20)) "$shape-16M"; done
# For the micro-benchmarks only: the Federal walk over the deep shape's long paths.
make_file deep $((16 << 20)) deep_federal-16M --profile federal
TYPICAL="$DATA/typical.json"

# Every bundle must verify (exit 0), so the whole evaluation runs; this also warms the cache.
for f in "${FILES[@]}" "${STYLED_FILES[@]}" "$DATA/deep_federal-16M.json"; do
  cat "$f" >/dev/null
  status=0; "$K4Z" --mode forensic "$f" >/dev/null || status=$?
  [[ $status == 0 ]] || log "   WARNING: k4z-verify exits $status on $(basename "$f")"
done

RAW="$DATA/raw.tsv"
: >"$RAW"
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.stdin.read().split()))'; }

# Median wall time of one command line: hyperfine if installed, else runstat in a loop.
time_command() {  # FILE_KEY LABEL RUNS CMD...
  local key=$1 label=$2 runs=$3; shift 3
  local med
  if command -v hyperfine >/dev/null; then
    local json="$DATA/hyperfine.json"
    "${PINNED[@]}" hyperfine -N -i --style none --warmup "$WARMUP" --runs "$runs" --export-json "$json" \
      -- "$(printf '%q ' "$@")" >/dev/null 2>>"$DATA/hyperfine.log"
    med=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json")
  else
    for ((i = 0; i < WARMUP; i++)); do "${RUN[@]}" "$@" >/dev/null; done
    med=$(for ((i = 0; i < runs; i++)); do "${RUN[@]}" "$@" | cut -d' ' -f1; done | median)
  fi
  # Peak RSS: the largest of three runs.
  local rss
  rss=$(for i in 1 2 3; do "${RUN[@]}" "$@" | cut -d' ' -f2; done | sort -n | tail -1)
  printf 'wall\t%s\t%s\t%s\n' "$key" "$label" "$med" >>"$RAW"
  printf 'rss\t%s\t%s\t%s\n' "$key" "$label" "$rss" >>"$RAW"
}

# Median of the per-pair ratios t(k4z)/t(peer), runs alternating, the order swapped each pair.
# (Any command can stand in for k4z: the map floor is compared with the read() floor so.)
interleave() {  # FILE_KEY LABEL PAIRS PEER_CMD... -- K4Z_CMD...
  local key=$1 label=$2 pairs=$3; shift 3
  local peer=() k=()
  while [[ $1 != -- ]]; do peer+=("$1"); shift; done
  shift; k=("$@")
  "${RUN[@]}" "${peer[@]}" >/dev/null; "${RUN[@]}" "${k[@]}" >/dev/null
  local ratios=() tk tp
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2)); then
      tp=$("${RUN[@]}" "${peer[@]}" | cut -d' ' -f1); tk=$("${RUN[@]}" "${k[@]}" | cut -d' ' -f1)
    else
      tk=$("${RUN[@]}" "${k[@]}" | cut -d' ' -f1); tp=$("${RUN[@]}" "${peer[@]}" | cut -d' ' -f1)
    fi
    ratios+=("$(python3 -c "print($tk / $tp)")")
  done
  printf 'pair\t%s\t%s\t%s\n' "$key" "$label" "$(printf '%s\n' "${ratios[@]}" | median)" >>"$RAW"
}

log "== timing ($RUNS runs per command, $PAIRS interleaved pairs per ratio)"
for f in "${FILES[@]}"; do
  key=$(basename "$f" .json)
  printf 'size\t%s\t%s\n' "$key" "$(stat -c %s "$f")" >>"$RAW"
  log "   $key"
  time_command "$key" "k4z-verify --mode forensic" "$RUNS" "$K4Z" --mode forensic "$f"
  for i in "${!PEER_BINS[@]}"; do
    time_command "$key" "${PEER_LABELS[$i]}" "$RUNS" "${PEER_BINS[$i]}" "$f"
  done
  for i in "${!PEER_BINS[@]}"; do
    case ${PEER_LABELS[$i]} in
      "simdjson DOM load" | "read() floor")
        interleave "$key" "${PEER_LABELS[$i]}" "$PAIRS" "${PEER_BINS[$i]}" "$f" -- \
          "$K4Z" --mode forensic "$f" ;;
    esac
  done
  if [[ -n $READ_FLOOR && -n $MAP_FLOOR ]]; then
    interleave "$key" "map floor / read() floor" "$PAIRS" "$READ_FLOOR" "$f" -- "$MAP_FLOOR" "$f"
  fi
done
# The other styles against the two references of the targets only.
for f in "${STYLED_FILES[@]}"; do
  key=$(basename "$f" .json)
  printf 'size\t%s\t%s\n' "$key" "$(stat -c %s "$f")" >>"$RAW"
  log "   $key"
  time_command "$key" "k4z-verify --mode forensic" "$RUNS" "$K4Z" --mode forensic "$f"
  # Two loops, as above: time_command's own loop counter is the global i.
  references=()
  for i in "${!PEER_BINS[@]}"; do
    case ${PEER_LABELS[$i]} in "simdjson DOM load" | "read() floor") references+=("$i") ;; esac
  done
  for i in "${references[@]}"; do
    time_command "$key" "${PEER_LABELS[$i]}" "$RUNS" "${PEER_BINS[$i]}" "$f"
  done
  for i in "${references[@]}"; do
    interleave "$key" "${PEER_LABELS[$i]}" "$PAIRS" "${PEER_BINS[$i]}" "$f" -- \
      "$K4Z" --mode forensic "$f"
  done
done

log "   typical vs /bin/true"
printf 'size\ttypical\t%s\n' "$(stat -c %s "$TYPICAL")" >>"$RAW"
time_command typical "k4z-verify --mode forensic" "$TRUE_RUNS" "$K4Z" --mode forensic "$TYPICAL"
time_command typical "/bin/true" "$TRUE_RUNS" /bin/true
interleave typical "/bin/true" $((PAIRS * 10 + 1)) /bin/true -- "$K4Z" --mode forensic "$TYPICAL"

{
  echo "Source: $SOURCE_STATE"
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $LOAD_AT_START at start, $(cut -d' ' -f1-3 /proc/loadavg) at the end of timing"
  echo "Pinned: $PIN_STATE"
  echo
  python3 "$BENCH/report.py" "$RAW"
} | tee "$OUT"

# Hash floods: a quadratic structure takes minutes here, so the first run has a time limit and
# only a run within it is repeated.
log "== hash floods (16 MB, limit ${FLOOD_LIMIT}s a run)"
FLOODS="$DATA/floods.tsv"
: >"$FLOODS"
for shape in "${FLOOD_SHAPES[@]}"; do
  f="$DATA/$shape-16M.json"
  log "   $shape"
  first=$(timeout "$FLOOD_LIMIT" "${RUN[@]}" "$K4Z" --mode forensic "$f") || first=""
  if [[ -z $first ]]; then
    printf '%s\t%s\tover\t\t\n' "$shape" "$(stat -c %s "$f")" >>"$FLOODS"
    continue
  fi
  runs=$(for ((i = 0; i < RUNS; i++)); do "${RUN[@]}" "$K4Z" --mode forensic "$f"; done)
  med=$(cut -d' ' -f1 <<<"$runs" | median)
  rss=$(cut -d' ' -f2 <<<"$runs" | sort -n | tail -1)
  printf '%s\t%s\t%s\t%s\t%s\n' "$shape" "$(stat -c %s "$f")" "$med" "$rss" \
    "$(cut -d' ' -f3 <<<"$first")" >>"$FLOODS"
done
python3 - "$FLOODS" "$FLOOD_LIMIT" <<'PY' | tee -a "$OUT"
import sys
print("### Hash floods (k4z-verify --mode forensic, median of runs, whole process)\n")
print("| file | MB | median ms | peak RSS MB | exit |")
print("|---|---:|---:|---:|---:|")
for line in open(sys.argv[1], encoding="utf-8"):
    shape, size, med, rss, status = line.rstrip("\n").split("\t")
    mb = int(size) / 2**20
    if med == "over":
        print(f"| {shape}-16M | {mb:.0f} | over {sys.argv[2]} s | | |")
    else:
        print(f"| {shape}-16M | {mb:.0f} | {float(med) * 1e3:.1f} | {int(rss) / 1024:.1f} | {status} |")
print()
PY

# What the fastest parser here needs for the parse alone, its memory warm and the file in
# memory: a floor under any exact verifier of the same text, beside the read() floor's median.
SIMDJSON=$(find_bin peer_simdjson)
if [[ -n $SIMDJSON ]]; then
  log "== simdjson warm parse in process (reference)"
  {
    echo "### simdjson DOM parse alone, warm, in process (reference)"
    echo
    echo "| file | fastest warm parse ms | read() floor median ms | warm parse / read() floor |"
    echo "|---|---:|---:|---:|"
    for f in "${FILES[@]}" "${STYLED_FILES[@]}"; do
      key=$(basename "$f" .json)
      [[ $key == typical ]] && continue
      warm=$("${PINNED[@]}" "$SIMDJSON" --warm 20 "$f" | cut -d' ' -f1)
      floor=$(awk -F'\t' -v k="$key" '$1 == "wall" && $2 == k && $3 == "read() floor" {print $4}' "$RAW")
      if [[ -n $floor ]]; then
        printf '| %s | %.1f | %.1f | %.2f |\n' "$key" "$warm" "$(awk -v f="$floor" 'BEGIN {print f * 1000}')" \
          "$(awk -v w="$warm" -v f="$floor" 'BEGIN {print w / (f * 1000)}')"
      fi
    done
    echo
  } | tee -a "$OUT"
fi

MICRO_BENCH=$(find_bin micro_bench)
if [[ $MICRO == 1 && -n $MICRO_BENCH ]]; then
  log "== in-memory micro-benchmarks (16 MB files and the typical bundle)"
  min_time=0.5; [[ $QUICK == 1 ]] && min_time=0.1
  K4Z_BENCH_DATA="$DATA" "${PINNED[@]}" "$MICRO_BENCH" --benchmark_min_time="$min_time" \
    | tee "$DATA/micro.txt"
fi
log "Markdown written to $OUT"
