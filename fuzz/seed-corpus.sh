#!/bin/sh
# Assembles the fuzz seed corpus from the example bundles and the test fixtures (the JSON
# conformance suite included) into one flat directory: fuzz/corpus-run/seed, which is not part of
# the repository and is made afresh each time, or a new or empty directory given as argument.
#
# With python3 it adds generated seeds that are hard on the structures keyed by bundle content:
# an object of thousands of members with repeated keys, one whose keys all share one hash, an
# evidence set and citation list of thousands of ids, one whose ids all share one hash (the
# reader's key hash of earlier versions, and the text hash the id set is keyed by;
# bench/generate.py finds such keys), and an evidence
# set of bare numbers. They go into the seed directory at 64 KB, and again at 256 KB into a
# sibling directory of the same name ending in "-large" (fuzz/corpus-run/seed-large), long
# enough that a quadratic path over them takes seconds (see .ci/hardening.sh). It also adds the
# Federal example shifted by 0 to 63 leading blanks, so that the text the scanning kernels look
# for, and the strings they scan, fall at every offset of their 16- and 32-byte blocks, and
# Federal bundles whose objects repeat keys over findings.
# Usage: fuzz/seed-corpus.sh [output-dir]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/fuzz/corpus-run/seed"}
case $out in /*) ;; *) out="$PWD/$out" ;; esac
large="$out-large"
# Copies at most this long; the generated seeds in the seed directory are this long.
max_bytes=65536
large_bytes=262144

[ $# -gt 0 ] || rm -rf "$out" "$large"
mkdir -p "$out" "$large"
for dir in "$out" "$large"; do
  if [ -n "$(ls -A "$dir")" ]; then
    echo "seed-corpus: $dir is not empty" >&2
    exit 1
  fi
done
cd "$root"
for dir in examples tests/data; do
  [ -d "$dir" ] || continue
  # Each copy is named after its path, so files of the same name do not collide.
  find "$dir" -type f -size -"$max_bytes"c | sort | while IFS= read -r file; do
    cp "$file" "$out/$(printf '%s' "$file" | tr '/ ' '__')"
  done
done
if command -v python3 >/dev/null 2>&1; then
  python3 - "$root" "$out" "$max_bytes" "$large" "$large_bytes" <<'PY'
import itertools, random, sys
root = sys.argv[1]
sys.path.insert(0, root + "/bench")
import generate as g

bundle = open(root + "/examples/loan-review.json", encoding="utf-8").read()
DECISION = '"decisions": [\n    {'


def array_body(name):
    """The elements of the bundle's array `name`, with its opening bracket."""
    start = bundle.index('"%s": [' % name)
    return bundle[start:bundle.index("]", start)]


EVIDENCE, CITATIONS = array_body("evidence_set"), array_body("citation_set")


def with_object(keys):
    """The loan review with an object of `keys` (member i valued i) first in its decision."""
    members = ",".join("%s:%d" % (k, i) for i, k in enumerate(keys))
    return bundle.replace(DECISION, DECISION + '"review_annotations": {%s},' % members, 1)


def with_evidence(ids, cited, zeros=0):
    items = ",".join(['{"evidence_id":%s}' % i for i in ids] + ["0"] * zeros)
    citations = ",".join('{"cited_evidence_id":%s}' % i for i in cited)
    text = bundle.replace(EVIDENCE, '"evidence_set": [' + items, 1)
    return text.replace(CITATIONS, '"citation_set": [' + citations, 1)


def repeated(keys):
    """`keys`, the first one again as the 16th, 17th and 41st, and every seventh at the end."""
    keys = list(keys)
    keys[15] = keys[16] = keys[40] = keys[0]
    return keys + keys[::7]


def longest(limit, make_text, pieces):
    """make_text(pieces[:n]) for the largest n that keeps it within `limit` bytes."""
    low, high = 1, len(pieces)
    while low < high:
        mid = (low + high + 1) // 2
        if len(make_text(pieces[:mid]).encode()) <= limit:
            low = mid
        else:
            high = mid - 1
    return make_text(pieces[:low])


def first(count, texts):
    return [g.json_text(text) for text in itertools.islice(texts, count)]


# Enough pieces for the larger size; printable keys and ids, so that more fit.
rng = random.Random(1)
numbered = ['"k%d"' % n for n in range(60000)]
key_flood = first(20000, g.key_mix_flood(rng, plain=True))
ids = first(8000, g.random_twin(rng, plain=True))
id_flood = first(8000, g.text_hash_flood(rng, plain=True))
SEEDS = {
    "object_repeated_keys": (lambda keys: with_object(repeated(keys)), numbered),
    "object_key_flood": (lambda keys: with_object(repeated(keys)), key_flood),
    "evidence_ids": (lambda some: with_evidence(some, some[::-1]), ids),
    "evidence_id_flood": (lambda some: with_evidence(some, some[::-1]), id_flood),
    "evidence_sparse": (lambda zeros: with_evidence(ids[:3], ids[:3], len(zeros)), [0] * 10**6),
}
federal = open(root + "/examples/federal-pass.json", encoding="utf-8").read()
for shift in range(64):
    with open("%s/shifted_federal_%02d.json" % (sys.argv[2], shift), "w", encoding="utf-8") as f:
        f.write(" " * shift + federal)
# Federal bundles whose objects repeat keys, few and many (past the keys compared pairwise),
# with findings in replaced values, in arrays, and after, in compact and spaced writing.
FINDINGS = ['{"algorithm":"FALCON-%d"}', '[0,{"algorithm":"RSA-%d"}]', '{"weights_hash":"%x"}', "%d"]
for number, members in enumerate((6, 40, 300)):
    for spaced in (False, True):
        comma, colon = (", ", ": ") if spaced else (",", ":")
        pairs = ['"k%d"%s%s' % (rng.randrange(members // 3 + 1), colon, rng.choice(FINDINGS) % n)
                 for n in range(members)]
        text = federal.replace('"substrate"', '"attestations"%s{%s},"substrate"' %
                               (colon, comma.join(pairs)), 1)
        name = "%s/federal_repeated_keys_%d%s.json" % (sys.argv[2], number, "_spaced" * spaced)
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
for out, limit in ((sys.argv[2], int(sys.argv[3])), (sys.argv[4], int(sys.argv[5]))):
    for name, (make_text, pieces) in SEEDS.items():
        with open("%s/large_%s.json" % (out, name), "w", encoding="utf-8") as f:
            f.write(longest(limit, make_text, pieces))
PY
fi
chmod -R u+w "$out" "$large"
echo "seed-corpus: $(ls "$out" | wc -l) files in $out, $(ls "$large" | wc -l) in $large"
