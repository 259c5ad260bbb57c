#!/bin/sh
# Installs the built tree into a scratch prefix, builds examples/consumer against the installed
# package and checks what it prints for the loan-review example.
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
cmake -S "$source/examples/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
cmake --build "$scratch/consumer" > /dev/null
status=0
"$scratch/consumer/verdict_of" "$source/examples/loan-review.json" > "$scratch/out" || status=$?
diff "$source/tests/data/expected/loan-review.consumer.txt" "$scratch/out"
[ "$status" -eq 0 ]
echo "consumer built against the installed package and verified the example"
