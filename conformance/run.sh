#!/bin/sh
# Runs the conformance vectors against a verifier and compares stdout, stderr and the exit status
# byte for byte.
#
#   sh run.sh VERIFIER [VECTOR...]
#
# VERIFIER is the path of any verifier binary (or a command name on PATH). With VECTOR names only
# those vectors run, otherwise all of vectors/*. Prints "ok NAME" or "FAIL NAME: what differed" per
# vector and closes with "N passed, N failed". Exit status: 0 when none failed, 1 when any failed,
# 2 on a usage error or when no vector was found. See README.md for the layout of a vector.

LC_ALL=C
export LC_ALL

usage() {
  echo "usage: sh run.sh VERIFIER [VECTOR...]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
verifier=$1
shift
case $verifier in
  */*) ;;
  *)
    command_name=$verifier
    verifier=$(command -v "$command_name") || { echo "run.sh: $command_name: command not found" >&2; exit 2; }
    ;;
esac
case $verifier in
  /*) ;;
  *) verifier=$(pwd)/$verifier ;;
esac
if [ ! -f "$verifier" ] || [ ! -x "$verifier" ]; then
  echo "run.sh: $verifier is not an executable file" >&2
  exit 2
fi

vectors=$(cd "$(dirname "$0")/vectors" 2>/dev/null && pwd) || {
  echo "run.sh: no vectors directory beside run.sh" >&2
  exit 2
}
scratch=${TMPDIR:-/tmp}/k4z-conformance.$$
mkdir "$scratch" || exit 2
trap 'rm -rf "$scratch"' EXIT
trap 'exit 2' HUP INT TERM

# Describes how two files differ: sizes and the first differing byte.
difference() {
  expected_size=$(wc -c < "$1" | tr -d ' ')
  actual_size=$(wc -c < "$2" | tr -d ' ')
  first=$(cmp "$1" "$2" 2>/dev/null |
    sed -n 's/.* differ: [a-z]* \([0-9]*\), line \([0-9]*\)$/, first difference at byte \1 (line \2)/p')
  echo "expected $expected_size bytes, got $actual_size$first"
}

# The first line of a file, for a message.
first_line() {
  sed -n '1{s/[[:cntrl:]]/?/g;p;}' "$1" | cut -c 1-160
}

# Runs one vector; prints its line and returns 0 when it passed.
run_vector() {
  vdir=$1
  vname=${vdir##*/}
  if [ ! -f "$vdir/expected.status" ] || [ ! -f "$vdir/expected.stdout" ]; then
    echo "FAIL $vname: expected.status or expected.stdout is missing"
    return 1
  fi
  if [ ! -f "$vdir/expected.stderr" ] && [ ! -f "$vdir/expected.stderr.contains" ]; then
    echo "FAIL $vname: expected.stderr is missing"
    return 1
  fi

  # One argument per line; @INPUT stands for the vector's input file.
  set --
  if [ -f "$vdir/args" ]; then
    while IFS= read -r arg || [ -n "$arg" ]; do
      while :; do
        case $arg in
          *@INPUT*) arg="${arg%%@INPUT*}input.json${arg#*@INPUT}" ;;
          *) break ;;
        esac
      done
      set -- "$@" "$arg"
    done < "$vdir/args"
  fi
  stdin=/dev/null
  [ -f "$vdir/stdin" ] && stdin=$vdir/stdin
  stdout=$scratch/stdout
  : > "$stdout"
  if [ -f "$vdir/stdout-to" ]; then
    IFS= read -r stdout < "$vdir/stdout-to"
  fi

  stderr=$scratch/stderr
  : > "$stderr"
  if [ -f "$vdir/stderr-to" ]; then
    IFS= read -r stderr < "$vdir/stderr-to"
  fi

  (cd "$vdir" && exec "$verifier" "$@") < "$stdin" > "$stdout" 2> "$stderr"
  status=$?
  # What went to a device counts as nothing written.
  [ -f "$vdir/stdout-to" ] && stdout=$scratch/empty && : > "$stdout"
  [ -f "$vdir/stderr-to" ] && stderr=$scratch/empty && : > "$stderr"

  problems=
  IFS= read -r expected_status < "$vdir/expected.status"
  if [ "$status" != "$expected_status" ]; then
    problems="$problems; status $status, expected $expected_status"
  fi
  if ! cmp -s "$vdir/expected.stdout" "$stdout"; then
    problems="$problems; stdout differs ($(difference "$vdir/expected.stdout" "$stdout"))"
  fi
  if [ -f "$vdir/expected.stderr" ]; then
    if ! cmp -s "$vdir/expected.stderr" "$stderr"; then
      problems="$problems; stderr differs ($(difference "$vdir/expected.stderr" "$stderr")): $(first_line "$stderr")"
    fi
  else
    IFS= read -r needle < "$vdir/expected.stderr.contains"
    if [ -z "$needle" ] || ! grep -F -q -e "$needle" "$stderr"; then
      problems="$problems; stderr lacks the expected text: $(first_line "$stderr")"
    fi
  fi

  if [ -n "$problems" ]; then
    echo "FAIL $vname: ${problems#; }"
    return 1
  fi
  echo "ok $vname"
  return 0
}

passed=0
failed=0
found=0
if [ $# -gt 0 ]; then
  for name in "$@"; do
    found=$((found + 1))
    if [ ! -d "$vectors/$name" ]; then
      echo "FAIL $name: no such vector"
      failed=$((failed + 1))
    elif run_vector "$vectors/$name"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
else
  for dir in "$vectors"/*/; do
    [ -d "$dir" ] || continue
    found=$((found + 1))
    if run_vector "${dir%/}"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
fi

echo "$passed passed, $failed failed"
[ "$found" -gt 0 ] || exit 2
[ "$failed" -eq 0 ]
