#!/bin/bash
# Peak memory and time of k4z-verify on hostile bundles (bench/hostile.py), each shape at two
# sizes: peak RSS over the file, the time at each size, the ratio of the two times against the
# ratio of the sizes (linear cost gives the same), and the exit status. A line per shape, with
# flags: PEAK where the peak passes 2x the file plus 64 MiB, SLOPE where it grows by more than
# twice what the file grows (so it passes the bound at some larger size), TIME where the time
# ratio passes 1.15x the sizes' (4.6 for 32 and 128 MB), TIMEOUT, and STATUS where the two
# sizes end differently.
#
#   bench/hostile.sh BINARY OUTDIR [SMALL_MB LARGE_MB]     (default 32 128)
#
# Environment: PIN=CPU (default 14; PIN= runs unpinned), RUNS=N timed runs a size (median, 3),
# SHAPES="a b" (default: every shape of hostile.py --list), MODE=summary|report|forensic,
# TIMEOUT=seconds a run (120; a run cut short counts as a flag), STDIN_SHAPES="a b" shapes also
# given on standard input through a pipe (a "<pipe" row each), BATCH=path of k4z-batch and
# BATCH_SHAPES="a b" shapes also verified by it (a "batch" row each). Each bundle is written to
# OUTDIR, measured and removed, so OUTDIR needs room for the two sizes of one shape.
set -u
if [ $# -lt 2 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 64
fi
bin=$(readlink -f "$1")
out=$2
small=${3:-32}
large=${4:-128}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
runs=${RUNS:-3}
mode=${MODE:-summary}
timeout=${TIMEOUT:-120}
pin=${PIN-14}
shapes=${SHAPES:-$("$python" "$here/hostile.py" --list | cut -d' ' -f1)}
stdin_shapes=" ${STDIN_SHAPES:-escaped-read unread-distinct blanks-after deep-unread-arrays} "
batch=${BATCH:-}
batch_shapes=" ${BATCH_SHAPES:-escaped-read unread-distinct known-corpus-distinct deep-read-arrays} "
mkdir -p "$out"
taskset_cmd=()
[ -n "$pin" ] && taskset_cmd=(taskset -c "$pin")

# measure KIND FILE: sets `seconds` (median of the runs), `peak_kb` (largest) and `status`.
measure() {
  local kind=$1 file=$2 times=() i start end
  peak_kb=0
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    # The pipe is meant: a regular file redirected to standard input is mapped as a named one is.
    # shellcheck disable=SC2002
    case $kind in
      file) "${taskset_cmd[@]}" /usr/bin/time -f %M -o "$out/.mem" \
              timeout "$timeout" "$bin" --mode "$mode" "$file" >/dev/null 2>"$out/.err" ;;
      pipe) cat "$file" | "${taskset_cmd[@]}" /usr/bin/time -f %M -o "$out/.mem" \
              timeout "$timeout" "$bin" --mode "$mode" >/dev/null 2>"$out/.err" ;;
      batch) "${taskset_cmd[@]}" /usr/bin/time -f %M -o "$out/.mem" \
              timeout "$timeout" "$batch" -j 1 -qq --mode "$mode" "$file" >/dev/null 2>"$out/.err" ;;
    esac
    status=$?
    end=$EPOCHREALTIME
    times+=("$(echo "${end/./} - ${start/./}" | bc)")
    local kb
    kb=$(tail -1 "$out/.mem")
    [[ $kb =~ ^[0-9]+$ ]] && ((kb > peak_kb)) && peak_kb=$kb
    # A run cut short gives nothing more to learn from repeating it.
    ((status == 124)) && break
  done
  seconds=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e6 }')
}

where=unpinned
[ -n "$pin" ] && where="pinned on CPU $pin"
printf '# %s --mode %s, %s and %s MB, %s, %d run(s) a size, load %s\n' "$bin" "$mode" \
  "$small" "$large" "$where" "$runs" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %8s %8s %7s %7s %8s %8s %6s %6s  %s\n' shape MB_small MB_large peak_s peak_l \
  t_small t_large t_l/s status flags
flagged=0
row() {
  local name=$1 kind=$2 s_small s_large p_small p_large t_small t_large st_small st_large
  for size in "$small" "$large"; do
    "$python" "$here/hostile.py" "$size" "$out" "$name" >/dev/null || return
    local file=$out/$name.json
    local bytes
    bytes=$(stat -c %s "$file")
    measure "$kind" "$file"
    if [ "$size" = "$small" ]; then
      s_small=$bytes p_small=$peak_kb t_small=$seconds st_small=$status
    else
      s_large=$bytes p_large=$peak_kb t_large=$seconds st_large=$status
    fi
    rm -f "$file"
  done
  local label=""
  [ "$kind" = pipe ] && label=" <pipe"
  [ "$kind" = batch ] && label=" batch"
  local line
  line=$(awk -v n="$name$label" -v ss="$s_small" -v sl="$s_large" -v ps="$p_small" \
    -v pl="$p_large" -v ts="$t_small" -v tl="$t_large" -v a="$st_small" -v b="$st_large" '
    BEGIN {
      MiB = 1048576
      rs = ps * 1024 / ss; rl = pl * 1024 / sl
      ratio = ts > 0 ? tl / ts : 0
      flags = ""
      if (ps * 1024 > 2 * ss + 64 * MiB || pl * 1024 > 2 * sl + 64 * MiB) flags = flags " PEAK"
      # A peak that grows by more than twice what the file grows passes the bound at some size.
      else if ((pl - ps) * 1024 > 2 * (sl - ss)) flags = flags " SLOPE"
      if (ratio > 1.15 * sl / ss && tl > 0.05) flags = flags " TIME"
      if (a == 124 || b == 124) flags = flags " TIMEOUT"
      if (a != b) flags = flags " STATUS"
      printf "%-44s %8.1f %8.1f %6.2fx %6.2fx %8.3f %8.3f %6.2f %6s %s\n", n, ss / MiB, sl / MiB,
        rs, rl, ts, tl, ratio, (a == b ? a : a "/" b), flags
    }')
  echo "$line"
  [[ $line == *" PEAK"* || $line == *" SLOPE"* || $line == *" TIME"* ]] && flagged=$((flagged + 1))
}
count=0
for name in $shapes; do
  row "$name" file
  [[ $stdin_shapes == *" $name "* ]] && row "$name" pipe
  [ -n "$batch" ] && [[ $batch_shapes == *" $name "* ]] && row "$name" batch
  count=$((count + 1))
done
rm -f "$out/.mem" "$out/.err"
printf '# %d shapes, %d row(s) flagged; load %s\n' "$count" "$flagged" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
