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
cat > "$scratch/expected" <<'END'
EC-3 PASS
EC-1 PASS
EC-5 PASS
EC-6 PASS
EC-2 PASS WITH WARNINGS
EC-7 PASS
EC-8 PASS
EC-4 PASS
overall PASS WITH WARNINGS
END
diff "$scratch/expected" "$scratch/out"
[ "$status" -eq 0 ]
echo "consumer built against the installed package and verified the example"
