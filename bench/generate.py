#!/usr/bin/env python3
"""Seeded generator of evidence bundles for benchmarking k4z-verify.

    generate.py SHAPE SIZE_BYTES OUT [--seed N] [--profile commercial|federal]
                [--style STYLE [--fit]]

Shapes:
  commercial  many decisions with long evidence and citation lists; escapes and non-ASCII text
  federal     like commercial, but cryptographic_profile "federal" and valid under all four
              locks, with an algorithm on every signature and 96-hex hashes throughout
  citations   one decision with hundreds of thousands of evidence items and citations
  deep        one decision carrying lineage trees nested to depth 126, long keys, many leaves
  typical     a realistic 5-10 KB bundle that passes, every control present
  keys_flood  one object of hundreds of thousands of members whose keys share one hash under
              the reader's key hash of earlier versions; keys_random: the same with random keys
  ids_flood   the citations shape with evidence ids that share one hash under the reader's
              text hash unkeyed (the hash EC-8's id set is keyed by, with the zero seed): the
              ids a bundle would carry if it knew the process's seed, or if there were none;
              ids_random: the same with random ids
  sparse_evidence  one evidence item and one citation among millions of bare zeros

Every shape holds non-ASCII keys ("région", "portée_régionale") and texts.

Styles (--style), each the same document as another producer writes it (see --help):
compact, spaced (the default), indent2, indent2-crlf, escaped, exponent. With --fit the document
is sized so that its text in the style, rather than in the spaced style, is about SIZE_BYTES.

Every bundle passes all eight controls (and the Federal locks when the profile is federal).
The output is valid JSON, a pure function of (shape, size, seed, profile, style), and in the
spaced style exactly SIZE_BYTES long unless the shape's smallest bundle is larger than that.
OUT may be "-" for standard output. Python standard library only.
"""

import argparse
import base64
import datetime
import itertools
import json
import random
import re
import sys

FEDERAL_ALGORITHMS = ("ML-DSA-65", "SLH-DSA-SHA2-128f")
COMMERCIAL_ALGORITHMS = ("Ed25519", "ML-DSA-65", "ECDSA-P256-SHA256", "FALCON-512")
EPOCH = datetime.datetime(1970, 1, 1)
MAX_DEPTH = 126  # Deepest container level of the deep shape; the reader accepts 127.

# Words for free text. Some are non-ASCII (two-, three- and four-byte UTF-8); some carry a
# character that JSON must escape (quote, backslash, tab, line feed, a control character).
WORDS_ASCII = (
    "the applicant income ratio exceeds threshold policy section clause retrieved chunk "
    "model score confidence calibrated reviewer manual override declined approved pending "
    "evidence supports claim account history payment delinquency thirty sixty ninety days "
    "collateral valuation appraisal variance region branch portfolio exposure limit annual "
    "review regulator guidance paragraph subsection consistent inconsistent insufficient "
    "documentation verified employer statement bank transfer anomaly flagged cleared"
).split()
WORDS_EXOTIC = [
    "café", "naïve", "Zürich", "São Paulo", "Ærøskøbing", "façade", "résumé", "Kraków",
    "日本語", "東京都", "数据", "данные", "проверка", "δεδομένα", "מסמך", "وثيقة", "हिन्दी",
    "€1 250,00", "±0.5 %", "≥ 0.35", "—", "“quoted”", "‘single’", "…", "µs", "°C",
    "😀", "🔒", "📄", "𝔘𝔫𝔦𝔠𝔬𝔡𝔢",
    'say "approved"', "C:\\cases\\2024", "line one\nline two", "col\tsep", "bell\u0007",
    "path/to/doc", "<b>bold</b>", "a&b", "100%",
]

STAGES = ("ingest", "normalize", "retrieve", "rerank", "embed", "generate", "ground",
          "redact", "score", "calibrate", "review", "publish")


class Bundles:
    """Builds the JSON text of bundle parts. Every piece is a str of valid JSON."""

    def __init__(self, seed, profile, n_authorities=12):
        self.rng = random.Random(seed)
        self.profile = profile
        self.federal = profile == "federal"
        self.hex_len = 96 if self.federal else 64
        self.algorithms = FEDERAL_ALGORITHMS if self.federal else COMMERCIAL_ALGORITHMS
        rng = self.rng
        self.sentences = [self._sentence() for _ in range(4096)]
        self.authorities = [f"auth-{rng.getrandbits(40):010x}" for _ in range(n_authorities)]
        self.clock = 1_718_000_000_000  # Milliseconds; advances as items are made.
        self.evidence_serial = 0
        self.citation_serial = 0
        self.decision_serial = 0
        self.max_sentences = 1_000_000  # Lowered for small bundles.

    # ---- small values ----

    def _sentence(self):
        rng = self.rng
        words = []
        for _ in range(rng.randint(6, 22)):
            words.append(rng.choice(WORDS_EXOTIC) if rng.random() < 0.12 else
                         rng.choice(WORDS_ASCII))
        return " ".join(words).capitalize() + "."

    def text(self, lo, hi):
        hi = min(hi, self.max_sentences)
        lo = min(lo, hi)
        return " ".join(self.rng.choice(self.sentences) for _ in range(self.rng.randint(lo, hi)))

    def hex(self, length=None):
        length = length or self.hex_len
        return f"{self.rng.getrandbits(length * 4):0{length}x}"

    def b64(self, nbytes):
        return base64.b64encode(self.rng.randbytes(nbytes)).decode("ascii")

    def timestamp(self):
        """An ISO 8601 UTC time with milliseconds, a little later than the previous one."""
        self.clock += self.rng.randint(1, 90_000)
        t = EPOCH + datetime.timedelta(milliseconds=self.clock)
        return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"

    def signature(self, nbytes=96):
        return {"algorithm": self.rng.choice(self.algorithms),
                "key_id": f"kid-{self.rng.getrandbits(48):012x}",
                "signature": self.b64(nbytes)}

    def dumps(self, value):
        # A quarter of the items are written by an ASCII-only producer: every non-ASCII
        # character becomes a \u escape (surrogate pairs for the emoji). Their keys are ASCII,
        # so that only the escaped style spells a key with escapes.
        return json.dumps(value, ensure_ascii=self.rng.random() < 0.25)

    # ---- decision parts ----

    def evidence_item(self, rich=True):
        """An evidence item and its id. A lean item is just an id, a chunk index and a score."""
        rng = self.rng
        self.evidence_serial += 1
        if not rich:
            eid = f"ev-{self.evidence_serial:08d}"
            # One lean item in eight names its region, a non-ASCII key and value.
            region = (', "région": "%s"' % rng.choice(WORDS_EXOTIC[:8])
                      if self.evidence_serial % 8 == 0 else "")
            return eid, ('{"evidence_id": "%s", "chunk_index": %d, "relevance": 0.%04d%s}'
                         % (eid, rng.randint(0, 5000), rng.randint(0, 9999), region))
        eid = f"ev-{self.evidence_serial:08d}-{rng.getrandbits(24):06x}"
        item = {"evidence_id": eid,
                "source_uri": f"corpus://filings/{rng.randint(1000, 9999)}/"
                              f"doc-{rng.getrandbits(32):08x}.pdf#page={rng.randint(1, 400)}",
                "chunk_index": rng.randint(0, 5000),
                "content_hash": self.hex(),
                "retrieved_at": self.timestamp(),
                "relevance": round(rng.random(), 4),
                "excerpt": self.text(1, 4),
                "tags": rng.sample(WORDS_ASCII, rng.randint(0, 4)),
                "redacted": rng.random() < 0.1,
                "attestation": {"algorithm": rng.choice(self.algorithms),
                                "attested_at": self.timestamp(),
                                "signature_ref": f"sig-{rng.getrandbits(64):016x}"}}
        if rng.random() < 0.2:
            item["ocr_confidence"] = float(f"{rng.random():.3e}")
        if rng.random() < 0.1:
            item["supersedes"] = None
        return eid, self.dumps(item)

    def citation(self, cited_id, rich=True):
        """A citation of `cited_id`. A lean one is just the id and a span."""
        rng = self.rng
        self.citation_serial += 1
        start = rng.randint(0, 20_000)
        if not rich:
            return '{"cited_evidence_id": "%s", "span": [%d, %d]}' % (
                cited_id, start, start + rng.randint(10, 900))
        cite = {"citation_id": f"cit-{self.citation_serial:08d}",
                "cited_evidence_id": cited_id,
                "span": {"start": start, "end": start + rng.randint(10, 900)},
                "quote": self.text(1, 2),
                "claim": self.text(1, 1),
                "support": rng.choice(("direct", "partial", "contextual"))}
        return self.dumps(cite)

    def stages(self, count):
        names = list(STAGES[:count])
        required, actual = [], []
        for name in names:
            h = self.hex()
            required.append({"stage_name": name, "stage_hash": h, "mandatory": True})
            actual.append({"stage_name": name, "stage_hash": h,
                           "stage_input_hash": self.hex(), "stage_output_hash": self.hex(),
                           "started_at": self.timestamp(),
                           "duration_ms": self.rng.randint(1, 40_000),
                           "worker": f"node-{self.rng.randint(1, 64):02d}.eu-west",
                           "receipt_signature": self.signature(64)})
        return {"policy_required_stages": required, "actual_stage_receipts": actual}

    def decision_head(self, stage_count=6):
        """Every member of a decision but the evidence and citation lists, as JSON text
        without the closing brace, ending in a comma."""
        rng = self.rng
        self.decision_serial += 1
        d = {
            "decision_id": f"dec-{self.decision_serial:07d}",
            "decided_at": self.timestamp(),
            "subject_ref": f"application/{rng.getrandbits(40):010x}",
            "outcome": {"label": rng.choice(("approve", "decline", "refer")),
                        "score": round(rng.random(), 6),
                        "rationale": self.text(2, 6)},
            "policy_bind": {"policy_id": "credit-risk-policy",
                            "policy_version": f"{rng.randint(1, 9)}.{rng.randint(0, 20)}.0",
                            "policy_hash": self.hex(),
                            "policy_commitment_ns": self.clock * 1_000_000 + rng.randint(0, 999_999),
                            "model_invocation_id": f"inv-{rng.getrandbits(64):016x}",
                            "commitment_receipt_id": f"rcpt-{rng.getrandbits(64):016x}",
                            "commitment_signature": self.signature(128)},
            "model_fingerprint": {"model_id": "underwriter-llm-2024-09",
                                  "weights_hash": self.hex(),
                                  "weights_hash_provenance": "publisher_attested",
                                  "inference_endpoint_hash": self.hex(),
                                  "publisher_key_fingerprint": self.hex()},
            "authority_binding": {"authority_id_used": rng.choice(self.authorities),
                                  "scope": "consumer-credit/eu",
                                  "portée_régionale": rng.choice(WORDS_EXOTIC[:8]),
                                  "valid_from": "2024-01-01T00:00:00Z",
                                  "valid_until": "2026-01-01T00:00:00Z"},
            "calibrated_abstention_bind": {
                "abstained": False,
                "abstention_threshold": 0.35,
                "model_confidence_calibration_ref": {
                    "calibration_id": f"cal-{rng.getrandbits(32):08x}",
                    "provenance": "independently_attested",
                    "canonical_answer_hash": self.hex(),
                    "brier_score": round(rng.random() / 10, 5)}},
            "pipeline_dag": self.stages(stage_count),
        }
        return json.dumps(d, ensure_ascii=False)[:-1] + ", "

    def evidence_head(self):
        return ('"evidence_attestation": {"attested_by": "evidence-service", '
                f'"attested_at": {json.dumps(self.timestamp())}, "evidence_set": [')

    def decision(self, n_evidence, n_citations, stage_count=6):
        parts = [self.decision_head(stage_count), self.evidence_head()]
        ids = []
        items = []
        for _ in range(n_evidence):
            eid, item = self.evidence_item()
            ids.append(eid)
            items.append(item)
        parts.append(", ".join(items))
        parts.append('], "evidence_count": %d}, "result_citation_bind": {"citation_set": ['
                     % n_evidence)
        parts.append(", ".join(self.citation(self.rng.choice(ids)) for _ in range(n_citations)))
        parts.append("]}}")
        return "".join(parts)

    # ---- lineage trees (deep shape) ----

    def long_key(self):
        rng = self.rng
        return "_".join(rng.choice(WORDS_ASCII) for _ in range(rng.randint(3, 7))) + \
            f"_{rng.randint(0, 99)}"

    def leaf(self):
        rng = self.rng
        r = rng.random()
        if r < 0.35:
            return rng.choice(self.sentences)[: rng.randint(4, 60)]
        if r < 0.6:
            return rng.randint(-10**6, 10**9)
        if r < 0.75:
            return round(rng.uniform(-1000, 1000), 3)
        if r < 0.85:
            return rng.random() < 0.5
        if r < 0.9:
            return None
        return self.hex()

    def lineage_tree(self, top_level):
        """One chain of nested objects, with an array every few levels, whose deepest
        container sits at MAX_DEPTH when the tree's own container sits at `top_level`."""
        rng = self.rng
        opens, closes = [], []
        level = top_level
        while level <= MAX_DEPTH:
            node = {self.long_key(): self.leaf() for _ in range(rng.randint(2, 5))}
            if rng.random() < 0.25:
                node["région_" + str(level)] = rng.choice(WORDS_EXOTIC[:17])
            body = json.dumps(node, ensure_ascii=False)[1:-1]
            if level == MAX_DEPTH:
                opens.append("{" + body + "}")
                break
            if level % 9 == 0 and level + 1 < MAX_DEPTH:
                # An array level: the child object sits inside a one-element array.
                opens.append("{" + body + ', "derived_from_' + self.long_key() + '": [')
                closes.append("]}")
                level += 2
            else:
                opens.append("{" + body + ', "derived_from_' + self.long_key() + '": ')
                closes.append("}")
                level += 1
        return "".join(opens) + "".join(reversed(closes))

    # ---- bundle envelope ----

    def top_head(self):
        rng = self.rng
        authorities = [{"authority_id": a, "name": f"Credit Committee {i}",
                        "jurisdiction": rng.choice(("EU", "DE", "FR", "UK")),
                        "publisher_key_fingerprint": self.hex()}
                       for i, a in enumerate(self.authorities)]
        head = {
            "bundle_id": f"bundle-{rng.getrandbits(64):016x}",
            "bundle_version": "0.2",
            "substrate": "OZK v0.2",
            "cryptographic_profile": self.profile,
            "created_at": self.timestamp(),
            "issuer": {"name": "Example Lending GmbH", "contact": "compliance@example.test",
                       "région": "Île-de-France"},
            "authorities": authorities,
            "corpus_pin": {"corpus_id": "filings-2024", "corpus_state_hash": self.hex(),
                           "corpus_pin_receipt_id": f"pin-{rng.getrandbits(64):016x}",
                           "pinned_at": self.timestamp()},
        }
        return json.dumps(head, ensure_ascii=False)[:-1] + ', "decisions": ['

    def top_tail(self):
        # Real signature sizes: 64 bytes for Ed25519, 3309 for ML-DSA-65, 17088 for
        # SLH-DSA-SHA2-128f. A Federal envelope must carry both Federal algorithms.
        if self.federal:
            sigs = [{"algorithm": "ML-DSA-65", "key_id": "kid-envelope-1",
                     "signature": self.b64(3309)},
                    {"algorithm": "SLH-DSA-SHA2-128f", "key_id": "kid-envelope-2",
                     "signature": self.b64(17088)}]
        else:
            sigs = [{"algorithm": "Ed25519", "key_id": "kid-envelope-1",
                     "signature": self.b64(64)}]
        return (', "bundle_hash_sha3_384": "' + self.hex(96) + '", "envelope_signatures": '
                + json.dumps(sigs) + "}")

    def audit_entry(self):
        rng = self.rng
        return json.dumps({"at": self.timestamp(), "event": rng.choice(
            ("exported", "reviewed", "countersigned", "archived")),
            "actor": f"svc-{rng.randint(1, 40):02d}", "detail": ""})

    def audit_log(self, size):
        """`, "audit_log": [...]` of exactly `size` bytes, or the shortest one when `size`
        is smaller than that. The last entry's detail text pads it to the byte."""
        head, tail = ', "audit_log": [', "]"
        entries = []
        used = len(head) + len(tail)
        while True:
            entry = self.audit_entry()
            sep = 2 if entries else 0
            # Stop while there is still room for this entry as the padded last one.
            if used + sep + 2 * len(entry) + 2 > size:
                break
            entries.append(entry)
            used += sep + len(entry)
        sep = 2 if entries else 0
        pad = max(0, size - used - sep - len(entry))
        entries.append(entry[:-2] + "x" * pad + entry[-2:])  # Inside the empty "detail".
        return head + ", ".join(entries) + tail


# ---- hash floods ----
#
# Keys and ids that collide under fixed, public hashes: the reader's key mix of earlier versions
# (objects of more than 16 members), and the reader's text hash (json/text_hash.h) under the zero
# seed, which EC-8's set of evidence ids was keyed by before each process drew a seed of its own. Every key of a flood has the same full 64-bit hash, so any
# table indexed by that hash puts them all in one probe run or bucket. The random twins have the
# same lengths and bytes.

MASK64 = (1 << 64) - 1
HIGH_BITS = 0x8080808080808080  # The top bit of every byte of a word.
ALNUM = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
KEY_MIX_SEED = 0x9E3779B97F4A7C15
KEY_MIX_MUL = 0xFF51AFD7ED558CCD
KEY_MIX_MUL2 = 0xC4CEB9FE1A85EC53
TEXT_HASH_M1 = 0x9E3779B97F4A7C15
TEXT_HASH_M2 = 0xC2B2AE3D27D4EB4F
TEXT_HASH_M3 = 0xFF51AFD7ED558CCD
TEXT_HASH_M4 = 0xC4CEB9FE1A85EC53


def inverse(odd):
    return pow(odd, -1, 1 << 64)


def word(data, at=0):
    return int.from_bytes(data[at:at + 8], "little")


def key_mix(key):
    """The reader's key hash of earlier versions."""
    h = KEY_MIX_SEED ^ len(key)
    i = 0
    while i + 8 <= len(key):
        h = ((h ^ word(key, i)) * KEY_MIX_MUL) & MASK64
        h ^= h >> 32
        i += 8
    h ^= int.from_bytes(key[i:], "little")
    h ^= h >> 33
    h = (h * KEY_MIX_MUL) & MASK64
    h ^= h >> 33
    h = (h * KEY_MIX_MUL2) & MASK64
    return h ^ (h >> 33)


def rotl(v, r):
    return ((v << r) | (v >> (64 - r))) & MASK64


def finish_text_hash(h):
    h ^= h >> 33
    h = (h * TEXT_HASH_M3) & MASK64
    h ^= h >> 33
    h = (h * TEXT_HASH_M4) & MASK64
    return h ^ (h >> 33)


def text_hash16(data):
    """The reader's text hash of a 16-byte text under the zero seed."""
    first, second = word(data), word(data, 8)
    return finish_text_hash(16 ^ ((first * TEXT_HASH_M1) & MASK64)
                            ^ rotl((second * TEXT_HASH_M2) & MASK64, 31))


PRINTABLE = bytes(c for c in range(0x20, 0x7F) if c not in b'"\\')  # Spelt as themselves.


def printable(word):
    return all(b in PRINTABLE for b in word.to_bytes(8, "little"))


def key_mix_flood(rng, plain=False):
    """Endless distinct 16-byte keys with one key_mix hash: 8 alphanumeric bytes, then 8 below
    0x80 (printable ASCII other than quote and backslash when `plain`). Undoing the final avalanche and the second word's round leaves w2 = goal ^ round(w1)
    with round(w) = xs32(p), p = (start ^ w) * MUL; w2 has no top bit set exactly when p has
    the bits `want` at bits 7, 15, ..., 63, and bit 8j+7 of p depends only on the low j+1
    bytes of w1, so w1 is chosen byte by byte."""
    target = rng.getrandbits(64)
    h = target ^ (target >> 33)
    h = (h * inverse(KEY_MIX_MUL2)) & MASK64
    h ^= h >> 33
    h = (h * inverse(KEY_MIX_MUL)) & MASK64
    h ^= h >> 33
    goal = ((h ^ (h >> 32)) * inverse(KEY_MIX_MUL)) & MASK64
    start = KEY_MIX_SEED ^ 16
    want = (goal ^ (goal >> 32)) & HIGH_BITS
    alphabets = [rng.sample(ALNUM, len(ALNUM)) for _ in range(8)]

    def extend(j, u):
        if j == 8:
            p = (u * KEY_MIX_MUL) & MASK64
            w1, w2 = u ^ start, goal ^ p ^ (p >> 32)
            if not plain or printable(w2):
                yield w1.to_bytes(8, "little") + w2.to_bytes(8, "little")
            return
        shift = 8 * j
        bit = 1 << (shift + 7)
        for c in alphabets[j]:
            v = u | ((c ^ ((start >> shift) & 0xFF)) << shift)
            if (v * KEY_MIX_MUL) & bit == want & bit:
                yield from extend(j + 1, v)
    return extend(0, 0)


# The low three bytes of the first word of text_hash_flood's candidates: every alphanumeric
# triple.
LOW_TRIPLES = [int.from_bytes(bytes(t), "little") for t in itertools.product(ALNUM, repeat=3)]


def text_hash_flood_chunk(task):
    """The 16-byte texts of one chunk of candidates whose text_hash16 is `target`: the first
    word alphanumeric (its top five bytes spell the chunk's number), the second below 0x80 in
    every byte, solved from the first by undoing the final mix and the word mixing; about one
    candidate in 256 qualifies."""
    target, chunk, plain = task
    h = target ^ (target >> 33)  # Each xor-shift by 33 is its own inverse.
    h = (h * inverse(TEXT_HASH_M4)) & MASK64
    h ^= h >> 33
    h = (h * inverse(TEXT_HASH_M3)) & MASK64
    mixed = h ^ (h >> 33) ^ 16
    inv2 = inverse(TEXT_HASH_M2)
    high = 0
    for i in range(5):
        chunk, d = divmod(chunk, len(ALNUM))
        high |= ALNUM[d] << (8 * (3 + i))
    found = []
    for low in LOW_TRIPLES:
        w1 = high | low
        rotated = mixed ^ ((w1 * TEXT_HASH_M1) & MASK64)
        w2 = (rotl(rotated, 64 - 31) * inv2) & MASK64
        if not w2 & HIGH_BITS and (not plain or printable(w2)):
            found.append(w1.to_bytes(8, "little") + w2.to_bytes(8, "little"))
    return found


def text_hash_flood(rng, plain=False):
    """Endless distinct 16-byte texts with one text_hash16, found on all CPUs a round at a time;
    printable when `plain` (about ten times slower to find)."""
    import multiprocessing
    target = rng.getrandbits(64)
    workers = min(8, multiprocessing.cpu_count())
    with multiprocessing.Pool(workers) as pool:
        for first in itertools.count(0, workers):
            tasks = [(target, chunk, plain) for chunk in range(first, first + workers)]
            for found in pool.map(text_hash_flood_chunk, tasks):
                assert all(text_hash16(text) == target for text in found)
                yield from found


def random_twin(rng, plain=False):
    """Endless random 16-byte texts like the floods' (8 alphanumeric bytes, 8 below 0x80)."""
    while True:
        second = bytes(rng.choice(PRINTABLE) for _ in range(8)) if plain else \
            (rng.getrandbits(64) & ~HIGH_BITS).to_bytes(8, "little")
        yield bytes(rng.choice(ALNUM) for _ in range(8)) + second


# ---- producer styles ----
#
# The generator writes the spaced style (", " and ": " between tokens, one line). Every other
# style is the same document rewritten token by token, the way another producer would write it:
# the same values in the same order, so every style of one (shape, size, seed) verifies to the
# same output.

STYLES = ("compact", "spaced", "indent2", "indent2-crlf", "escaped", "exponent")
STYLE_NOTES = {
    "compact": "no blanks: \",\" and \":\" (JSON.stringify, serde_json)",
    "spaced": "\", \" and \": \" on one line (Python's json.dumps with ensure_ascii=False)",
    "indent2": "one member or element per line, indented by 2, LF line ends",
    "indent2-crlf": "indent2 with CRLF line ends",
    "escaped": "spaced, every non-ASCII character a \\u escape, surrogate pairs above U+FFFF "
               "(Python's json.dumps default)",
    "exponent": "compact, every fraction and every integer of 16 digits or more in exponent "
                "form (1.5e3, 2E-7, 1.7e+18)",
}

TOKEN = re.compile(rb'"[^"\\]*(?:\\.[^"\\]*)*"|[{}\[\],:]|[ \t\r\n]+|[^ \t\r\n{}\[\],:"]+',
                   re.S)
BLANKS = b" \t\r\n"
OPENS, CLOSES = b"{[", b"}]"
COMMA, COLON, QUOTE = ord(","), ord(":"), ord('"')
NUMBER = re.compile(rb"(-?)([0-9]+)(?:\.([0-9]+))?(?:[eE]([-+]?[0-9]+))?")


def escape_non_ascii(token):
    """A string token with each non-ASCII character written as \\uXXXX (a surrogate pair above
    U+FFFF); its escapes and ASCII bytes stay as they are."""
    if token.isascii():
        return token
    out = []
    for ch in token.decode("utf-8"):
        code = ord(ch)
        if code < 0x80:
            out.append(ch)
        elif code < 0x10000:
            out.append("\\u%04x" % code)
        else:
            code -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)))
    return "".join(out).encode("ascii")


class ExponentSpeller:
    """Rewrites a number token in exponent form, exactly (digits moved, never rounded), where
    a producer printing doubles would: fractions and integers of 16 digits or more. The
    exponent marks cycle through e, E, e+, E+; a negative exponent has its minus after the e."""

    MARKS = (b"e", b"E", b"e+", b"E+")

    def __init__(self):
        self.count = 0

    def __call__(self, token):
        m = NUMBER.fullmatch(token)
        if not m:
            return token
        sign, whole, fraction, exponent = m.groups()
        fraction = fraction or b""
        if not fraction and exponent is None and len(whole) < 16:
            return token
        digits = whole + fraction
        significant = digits.lstrip(b"0")
        if not significant:
            return token  # A zero stays as written.
        power = len(whole) - (len(digits) - len(significant)) - 1 + int(exponent or b"0")
        mantissa = significant.rstrip(b"0")
        mark = self.MARKS[self.count % len(self.MARKS)]
        self.count += 1
        if power < 0:
            mark = mark[:1] + b"-"
            power = -power
        body = mantissa[:1] + (b"." + mantissa[1:] if len(mantissa) > 1 else b"")
        return sign + body + mark + str(power).encode()


class Styler:
    """Rewrites a stream of spaced JSON text into one style. feed() takes any pieces of the text
    (a token cut between pieces is held back until it is whole) and returns what can be written
    so far; finish() returns the rest."""

    def __init__(self, style):
        if style not in STYLES:
            raise SystemExit(f"unknown style {style!r}")
        self.style = style
        self.carry = b""
        self.depth = 0
        self.just_opened = False
        newline = b"\r\n" if style == "indent2-crlf" else b"\n"
        self.breaks = [newline + b"  " * d for d in range(200)]
        self.spell_number = ExponentSpeller()

    def feed(self, data):
        if self.style == "spaced":
            return data
        data = self.carry + data
        self.carry = b""
        tokens = []
        end = 0
        for m in TOKEN.finditer(data):
            if m.start() != end:  # A string that is not closed yet.
                break
            tokens.append(m.group())
            end = m.end()
        if end < len(data):
            self.carry = data[end:]
        elif tokens and tokens[-1][0] not in OPENS + CLOSES + bytes((COMMA, COLON, QUOTE)) \
                and tokens[-1][0] not in BLANKS:
            self.carry = tokens.pop()  # A number or literal may go on in the next piece.
        return self.lay_out(tokens)

    def finish(self):
        data, self.carry = self.carry, b""
        return self.lay_out([data]) if data else b""

    def lay_out(self, tokens):
        style = self.style
        out = []
        if style in ("compact", "exponent", "escaped"):
            for t in tokens:
                first = t[0]
                if first in BLANKS:
                    continue
                if style == "exponent" and (first == 45 or 48 <= first <= 57):
                    t = self.spell_number(t)
                elif style == "escaped":
                    if first == QUOTE:
                        t = escape_non_ascii(t)
                    elif first == COMMA:
                        t = b", "
                    elif first == COLON:
                        t = b": "
                out.append(t)
            return b"".join(out)
        breaks = self.breaks
        for t in tokens:
            first = t[0]
            if first in BLANKS:
                continue
            if first in CLOSES:
                self.depth -= 1
                out.append(t if self.just_opened else breaks[self.depth] + t)
                self.just_opened = False
                continue
            if self.just_opened:
                out.append(breaks[self.depth])
                self.just_opened = False
            if first in OPENS:
                out.append(t)
                self.depth += 1
                self.just_opened = True
            elif first == COMMA:
                out.append(b"," + breaks[self.depth])
            elif first == COLON:
                out.append(b": ")
            else:
                out.append(t)
        return b"".join(out)


def json_text(data):
    return json.dumps(data.decode("ascii"))


def utf8_len(s):
    return len(s.encode("utf-8"))


class Writer:
    """Writes the spaced text through a Styler; `size` counts the spaced bytes, which the
    shapes fill to, and `written` the bytes of the style."""

    def __init__(self, out, style="spaced"):
        self.out = out
        self.size = 0
        self.written = 0
        self.styler = Styler(style)

    def write(self, s):
        b = s.encode("utf-8")
        self.size += len(b)
        self.emit(self.styler.feed(b))

    def emit(self, b):
        self.out.write(b)
        self.written += len(b)

    def close(self):
        self.emit(self.styler.finish())


def fill_with(writer, target, reserve, make_unit, sep=", "):
    """Writes units from make_unit() while they fit below target - reserve. The first unit is
    always written. Returns the number of units written."""
    count = 0
    while True:
        unit = make_unit()
        piece = (sep if count else "") + unit
        if count and writer.size + utf8_len(piece) + reserve > target:
            return count
        writer.write(piece)
        count += 1


SHAPES = ("commercial", "federal", "citations", "deep", "typical", "keys_flood", "keys_random",
          "ids_flood", "ids_random", "sparse_evidence")


def generate(shape, size, seed, profile, out, style="spaced"):
    """Writes the bundle to `out` in `style`; returns the number of bytes written."""
    g = Bundles(seed, profile, n_authorities=3 if shape == "typical" else 12)
    w = Writer(out, style)
    tail = g.top_tail()
    filler_room = 4096  # Kept for the audit log that trims the file to its exact size.
    reserve = utf8_len(tail) + filler_room

    w.write(g.top_head())
    if shape in ("commercial", "federal"):
        rng = g.rng

        def one_decision():
            return g.decision(n_evidence=rng.randint(20, 300), n_citations=rng.randint(10, 160),
                              stage_count=rng.randint(3, len(STAGES)))
        fill_with(w, size, reserve, one_decision)
    elif shape == "citations":
        w.write(g.decision_head(stage_count=8) + g.evidence_head())
        ids = []

        def one_item():
            eid, item = g.evidence_item(rich=False)
            ids.append(eid)
            return item
        # Evidence first, up to about 55 % of the bytes, then citations into that evidence.
        evidence_target = int(size * 0.55)
        # The unit that no longer fitted was made but not written: forget its id.
        del ids[fill_with(w, evidence_target, 0, one_item):]
        w.write('], "evidence_count": %d}, "result_citation_bind": {"citation_set": ['
                % len(ids))
        fill_with(w, size, reserve + 3, lambda: g.citation(g.rng.choice(ids), rich=False))
        w.write("]}}")
    elif shape == "deep":
        # The tree list is the last member of the first decision: bundle (1), decisions (2),
        # decision (3), lineage_trees (4), each tree from level 5 down to MAX_DEPTH.
        head = g.decision(n_evidence=12, n_citations=8)
        w.write(head[:-1] + ', "lineage_trees": [')
        fill_with(w, size, reserve + 2, lambda: g.lineage_tree(top_level=5))
        w.write("]}")
    elif shape in ("keys_flood", "keys_random"):
        # One object of hundreds of thousands of members, the last member of the decision.
        keys = key_mix_flood(g.rng) if shape == "keys_flood" else random_twin(g.rng)
        head = g.decision(n_evidence=12, n_citations=8)
        w.write(head[:-1] + ', "review_annotations": {')
        fill_with(w, size, reserve + 2,
                  lambda: "%s: %d" % (json_text(next(keys)), g.rng.randint(0, 999)))
        w.write("}}")
    elif shape in ("ids_flood", "ids_random"):
        # The citations shape with 16-byte evidence ids.
        texts = text_hash_flood(g.rng) if shape == "ids_flood" else random_twin(g.rng)
        w.write(g.decision_head(stage_count=8) + g.evidence_head())
        ids = []

        def one_id():
            ids.append(json_text(next(texts)))
            return '{"evidence_id": %s, "chunk_index": %d}' % (ids[-1], g.rng.randint(0, 5000))
        del ids[fill_with(w, int(size * 0.55), 0, one_id):]
        w.write('], "evidence_count": %d}, "result_citation_bind": {"citation_set": ['
                % len(ids))
        fill_with(w, size, reserve + 3,
                  lambda: '{"cited_evidence_id": %s}' % g.rng.choice(ids))
        w.write("]}}")
    elif shape == "sparse_evidence":
        # One evidence item among millions of bare zeros, and one citation of it.
        w.write(g.decision_head(stage_count=8) + g.evidence_head())
        w.write('{"evidence_id": "ev-only"}')
        fill_with(w, size, reserve + 80, lambda: ",0", sep="")
        w.write('], "evidence_count": 1}, "result_citation_bind": {"citation_set": '
                '[{"cited_evidence_id": "ev-only"}]}}')
    elif shape == "typical":
        g.max_sentences = 1
        w.write(g.decision(n_evidence=3, n_citations=2, stage_count=3))
        reserve = utf8_len(tail)
    else:
        raise SystemExit(f"unknown shape {shape!r}")
    w.write("]")
    w.write(g.audit_log(size - w.size - utf8_len(tail)))
    w.write(tail)
    w.close()
    return w.written


class Counter:
    def __init__(self):
        self.size = 0

    def write(self, b):
        self.size += len(b)


def fitted_size(shape, size, seed, profile, style):
    """The size of the spaced bundle whose `style` form is about `size` bytes, from the ratio of
    the two forms on a bundle of the same shape of at most 1 MiB."""
    if style == "spaced":
        return size
    sample = min(size, 1 << 20)
    ratio = generate(shape, sample, seed, profile, Counter(), style) / \
        generate(shape, sample, seed, profile, Counter())
    return max(1, round(size / ratio))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="styles:\n" + "\n".join(f"  {name:13} {note}" for name, note in STYLE_NOTES.items()))
    parser.add_argument("shape", choices=SHAPES)
    parser.add_argument("size", type=int, help="target size in bytes")
    parser.add_argument("out", help="output file, or - for standard output")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--profile", choices=("commercial", "federal"),
                        help="cryptographic profile (default: federal for the federal shape, "
                             "commercial otherwise)")
    parser.add_argument("--style", choices=STYLES, default="spaced",
                        help="how the producer writes the text (default: spaced); every style "
                             "of one shape, size and seed is the same document")
    parser.add_argument("--fit", action="store_true",
                        help="size the document so that its text in --style, rather than in "
                             "the spaced style, is about SIZE_BYTES")
    args = parser.parse_args()
    profile = args.profile or ("federal" if args.shape == "federal" else "commercial")
    size = args.size
    if args.fit:
        size = fitted_size(args.shape, args.size, args.seed, profile, args.style)
    if args.out == "-":
        written = generate(args.shape, size, args.seed, profile, sys.stdout.buffer, args.style)
    else:
        with open(args.out, "wb") as out:
            written = generate(args.shape, size, args.seed, profile, out, args.style)
    if (args.style == "spaced" or args.fit) and \
            abs(written - args.size) > max(0.03 * args.size, 64):
        print(f"generate.py: wrote {written} bytes for a target of {args.size}", file=sys.stderr)


if __name__ == "__main__":
    main()
