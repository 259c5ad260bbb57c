#!/bin/sh
# Assembles the fuzz seed corpus from the example bundles and the test fixtures (the JSON
# conformance suite included) into one flat directory: fuzz/corpus-run/seed, which is not part of
# the repository and is made afresh each time, or a new or empty directory given as argument.
# Usage: fuzz/seed-corpus.sh [output-dir]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/fuzz/corpus-run/seed"}
case $out in /*) ;; *) out="$PWD/$out" ;; esac
# Larger seeds would raise libFuzzer's input length limit and slow every mutation down.
max_bytes=65536

[ $# -gt 0 ] || rm -rf "$out"
mkdir -p "$out"
if [ -n "$(ls -A "$out")" ]; then
  echo "seed-corpus: $out is not empty" >&2
  exit 1
fi
cd "$root"
for dir in examples tests/data; do
  [ -d "$dir" ] || continue
  # Each copy is named after its path, so files of the same name do not collide.
  find "$dir" -type f -size -"$max_bytes"c | sort | while IFS= read -r file; do
    cp "$file" "$out/$(printf '%s' "$file" | tr '/ ' '__')"
  done
done
chmod -R u+w "$out"
echo "seed-corpus: $(ls "$out" | wc -l) files in $out"
