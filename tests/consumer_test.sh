#!/bin/sh
# Installs the built tree into a scratch prefix, builds examples/consumer against the installed
# package and checks what it prints for the loan-review example. The consumer names no C++
# standard: k4z::core brings the one its headers need, also to a compiler whose default is older
# (clang++: C++14).
#
#   sh consumer_test.sh BUILD SOURCE COMPILER...
set -eu
build=$1
source=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
for compiler in "$@"; do
  consumer=$scratch/consumer-$(basename "$compiler")
  cmake -S "$source/examples/consumer" -B "$consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    -DCMAKE_CXX_COMPILER="$compiler" > /dev/null
  cmake --build "$consumer" > /dev/null
  status=0
  "$consumer/verdict_of" "$source/examples/loan-review.json" > "$scratch/out" || status=$?
  diff "$source/tests/data/expected/loan-review.consumer.txt" "$scratch/out" ||
    { echo "the consumer built by $compiler printed something else"; exit 1; }
  [ "$status" -eq 0 ]
done
echo "consumer built against the installed package ($*) and verified the example"
