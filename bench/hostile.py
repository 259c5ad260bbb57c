#!/usr/bin/env python3
"""Hostile bundles: the loan-review example (the Federal example for Federal shapes) with one
member's value replaced or grown to about SIZE_MB, or one member added, for the peak memory and
the time of k4z-verify on what an attacker would write.

    hostile.py SIZE_MB OUTDIR [SHAPE...]   writes OUTDIR/SHAPE.json for each shape (default: all)
    hostile.py --list                      one line per shape: its name and what it holds

"Read" members are ones the checks build (authorities, corpus_pin, policy_bind, pipeline_dag,
the calibration bind, the bundle id); "collected" ones are reduced to ids as they are read
(evidence_set, citation_set); "unread" ones are members no check names (x_unread), which the
reader only validates. Shapes marked "known" are gaps already being worked on, kept as rows.
Python standard library only.
"""

import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOAN = (ROOT / "examples" / "loan-review.json").read_text()
FEDERAL = (ROOT / "examples" / "federal-pass.json").read_text()
DECODER = json.JSONDecoder()
# The reader's nesting limit, counting the root as one level.
LIMIT = 127

SHAPES = {}


def shape(description):
    def register(build):
        SHAPES[build.__name__.replace("_", "-")] = (description, build)
        return build
    return register


# --- editing the examples ---------------------------------------------------------------------

def value_span(text, key):
    """The span of the value of the first member named `key`."""
    start = text.index('"%s": ' % key) + len(key) + 4
    _, end = DECODER.raw_decode(text, start)
    return start, end


def replaced(base, key, value):
    start, end = value_span(base, key)
    return base[:start] + value + base[end:]


def with_root_member(base, key, value, last=False):
    """`base` with a member added to the root object, first or last."""
    if last:
        end = base.rindex("}")
        return base[:end].rstrip() + ',\n  "%s": %s\n}\n' % (key, value)
    start = base.index("{") + 1
    return base[:start] + '\n  "%s": %s,' % (key, value) + base[start:]


def unread(base, value, last=False):
    return with_root_member(base, "x_unread", value, last)


# --- values of about `budget` bytes ------------------------------------------------------------

def array_of(unit, budget):
    return "[" + ",".join([unit] * max(1, budget // (len(unit) + 1))) + "]"


def array_from(make, budget):
    """An array of make(0), make(1), ... up to `budget` bytes."""
    parts, used, i = [], 0, 0
    while used < budget:
        part = make(i)
        parts.append(part)
        used += len(part) + 1
        i += 1
    return "[" + ",".join(parts) + "]"


def object_from(make, budget):
    """An object of the members make(0), make(1), ... up to `budget` bytes."""
    return "{" + array_from(make, budget)[1:-1] + "}"


def string_of(unit, budget):
    return '"' + unit * max(1, budget // len(unit)) + '"'


def nested_arrays(depth, inner=""):
    return "[" * depth + inner + "]" * depth


def nested_objects(depth, inner="0"):
    return '{"a":' * depth + inner + "}" * depth


def size_of(base, size):
    return max(1024, size - len(base))


def authorities_of(unit, size):
    """The loan example whose authorities are `unit` repeated, to about `size` bytes."""
    return replaced(LOAN, "authorities", array_of(unit, size_of(LOAN, size)))

# --- nesting -------------------------------------------------------------------------------------
# authorities' elements are at level 3, x_unread's at 3, evidence items at 6.

@shape("authorities: arrays nested to the limit, repeated")
def deep_read_arrays(size):
    return authorities_of(nested_arrays(LIMIT - 2), size)


@shape("authorities: objects nested to the limit, repeated")
def deep_read_objects(size):
    return authorities_of(nested_objects(LIMIT - 2), size)


@shape("unread: arrays nested to the limit, repeated")
def deep_unread_arrays(size):
    return unread(LOAN, array_of(nested_arrays(LIMIT - 2), size_of(LOAN, size)))


@shape("unread: objects nested to the limit, repeated")
def deep_unread_objects(size):
    return unread(LOAN, array_of(nested_objects(LIMIT - 2), size_of(LOAN, size)))


@shape("unread: nested to the limit, repeated, one level past it at the end (status 2)")
def deep_past_limit_at_end(size):
    value = array_of(nested_arrays(LIMIT - 2), size_of(LOAN, size))
    return unread(LOAN, value[:-1] + "," + nested_arrays(LIMIT - 1) + "]", last=True)


@shape("evidence items each holding a member nested to the limit")
def deep_evidence_items(size):
    item = '{"evidence_id":"ev-%d","x":' + nested_arrays(LIMIT - 6) + "}"
    return replaced(LOAN, "evidence_set", array_from(lambda i: item % i, size_of(LOAN, size)))


@shape("citations each holding a member nested to the limit")
def deep_citations(size):
    item = '{"cited_evidence_id":"ev-credit-report","x":' + nested_objects(LIMIT - 6) + "}"
    return replaced(LOAN, "citation_set", array_of(item, size_of(LOAN, size)))


@shape("Federal, unread: objects nested to the limit ending in a FALCON algorithm, repeated")
def federal_deep_findings(size):
    unit = nested_objects(LIMIT - 3, '{"algorithm":"FALCON-512"}')
    return unread(FEDERAL, array_of(unit, size_of(FEDERAL, size)))


# --- keys ----------------------------------------------------------------------------------------

@shape("corpus_pin: one key of the whole size")
def long_key_read(size):
    return replaced(LOAN, "corpus_pin",
                    '{"%s":0,"corpus_state_hash":"h","corpus_pin_receipt_id":"r"}'
                    % ("k" * size_of(LOAN, size)))


@shape("unread: one key of the whole size")
def long_key_unread(size):
    return unread(LOAN, '{"%s":0}' % ("k" * size_of(LOAN, size)))


@shape("Federal, unread: one key of the whole size holding a finding")
def federal_long_key(size):
    return unread(FEDERAL, '{"%s":{"algorithm":"RSA"}}' % ("k" * size_of(FEDERAL, size)))


LONG_PREFIX = "p" * 1000


@shape("corpus_pin: distinct 1 KB keys sharing a 1000-byte prefix")
def prefix_keys_read(size):
    return replaced(LOAN, "corpus_pin",
                    object_from(lambda i: '"%s%x":0' % (LONG_PREFIX, i), size_of(LOAN, size)))


@shape("unread: distinct 1 KB keys sharing a 1000-byte prefix")
def prefix_keys_unread(size):
    return unread(LOAN, object_from(lambda i: '"%s%x":0' % (LONG_PREFIX, i), size_of(LOAN, size)))


@shape("Federal, unread: distinct 1 KB keys sharing a 1000-byte prefix")
def federal_prefix_keys(size):
    return unread(FEDERAL, object_from(lambda i: '"%s%x":0' % (LONG_PREFIX, i),
                                       size_of(FEDERAL, size)))


@shape("Federal, unread: 1 KB keys sharing a 1000-byte prefix, repeating among 1000")
def federal_prefix_keys_repeating(size):
    return unread(FEDERAL, object_from(lambda i: '"%s%x":0' % (LONG_PREFIX, i * 7919 % 1000),
                                       size_of(FEDERAL, size)))


@shape("known: corpus_pin of one tiny key repeated")
def known_corpus_repeat(size):
    return replaced(LOAN, "corpus_pin", object_from(lambda i: '"a":0', size_of(LOAN, size)))


@shape("known: corpus_pin of distinct tiny keys")
def known_corpus_distinct(size):
    return replaced(LOAN, "corpus_pin", object_from(lambda i: '"k%x":0' % i, size_of(LOAN, size)))


@shape("corpus_pin: one plain member, then distinct tiny keys written with an escape")
def corpus_escaped_keys(size):
    return replaced(LOAN, "corpus_pin", object_from(
        lambda i: '"a":0' if i == 0 else '"\\u006b%x":0' % i, size_of(LOAN, size)))


@shape("known: corpus_pin of distinct tiny keys, each value an escape")
def known_corpus_escaped_values(size):
    return replaced(LOAN, "corpus_pin", object_from(lambda i: '"k%x":"\\n"' % i, size_of(LOAN, size)))


@shape("authorities: objects of a key written with an escape")
def objects_of_escaped_keys(size):
    return authorities_of('{"\\u0061":0}', size)


@shape("policy_bind of distinct tiny keys, then its five members")
def policy_bind_distinct(size):
    start, end = value_span(LOAN, "policy_bind")
    rest = LOAN[start + 1:end]
    return LOAN[:start] + object_from(lambda i: '"k%x":0' % i, size_of(LOAN, size))[:-1] + \
        "," + rest + LOAN[end:]


@shape("unread: one tiny key repeated")
def unread_repeat(size):
    return unread(LOAN, object_from(lambda i: '"a":0', size_of(LOAN, size)))


@shape("unread: distinct tiny keys")
def unread_distinct(size):
    return unread(LOAN, object_from(lambda i: '"k%x":0' % i, size_of(LOAN, size)))


@shape("root: the corpus_pin member repeated (last one wins)")
def root_repeated_member(size):
    start, end = value_span(LOAN, "corpus_pin")
    member = '"corpus_pin": ' + LOAN[start:end]
    return with_root_member(LOAN, "bundle_id", "\"b\"," + ",".join(
        [member] * (size_of(LOAN, size) // (len(member) + 1))))


@shape("root: an unread tiny member repeated")
def root_repeated_tiny(size):
    return with_root_member(LOAN, "bundle_id", '"b",' + ",".join(
        ['"z":0'] * (size_of(LOAN, size) // 6)))


@shape("root: an unread member under a 1 KB key, repeated")
def root_repeated_long_key(size):
    member = '"%s":0' % ("q" * 1024)
    return with_root_member(LOAN, "bundle_id", '"b",' + ",".join(
        [member] * (size_of(LOAN, size) // (len(member) + 1))))


@shape("root: distinct unread tiny members")
def root_distinct_tiny(size):
    return with_root_member(LOAN, "bundle_id", '"b",' + object_from(
        lambda i: '"z%x":0' % i, size_of(LOAN, size))[1:-1])


@shape("evidence items of 100 tiny keys each")
def evidence_many_keys(size):
    tail = "".join(',"k%d":0' % k for k in range(100))
    return replaced(LOAN, "evidence_set",
                    array_from(lambda i: '{"evidence_id":"ev-%d"%s}' % (i, tail),
                               size_of(LOAN, size)))


@shape("evidence items of 100 tiny keys each, the id last")
def evidence_id_last(size):
    head = "".join('"k%d":0,' % k for k in range(100))
    return replaced(LOAN, "evidence_set",
                    array_from(lambda i: '{%s"evidence_id":"ev-%d"}' % (head, i),
                               size_of(LOAN, size)))


@shape("evidence items in three layouts, taken in turn")
def evidence_three_layouts(size):
    layouts = ['{"evidence_id":"ev-%d"}', '{"kind":"d","evidence_id":"ev-%d"}',
               '{ "evidence_id" : "ev-%d", "kind": 1 }']
    return replaced(LOAN, "evidence_set",
                    array_from(lambda i: layouts[i % 3] % i, size_of(LOAN, size)))


@shape("an object of keys repeating in pairs, then evidence items repeating their id key")
def repeated_pairs_then_ids(size):
    half = size_of(LOAN, size) // 2
    pairs = object_from(lambda i: '"r%x":0' % (i // 2), half)
    items = array_from(lambda i: '{"evidence_id":"a%d","evidence_id":"ev-%d"}' % (i, i), half)
    return replaced(unread(LOAN, pairs), "evidence_set", items)


# --- strings -------------------------------------------------------------------------------------

@shape("corpus_pin.corpus_state_hash: every character a \\u escape")
def escaped_read(size):
    return replaced(LOAN, "corpus_state_hash", string_of("\\u00e9", size_of(LOAN, size)))


@shape("corpus_pin.corpus_state_hash: surrogate pairs")
def surrogates_read(size):
    return replaced(LOAN, "corpus_state_hash", string_of("\\ud83d\\ude00", size_of(LOAN, size)))


@shape("unread: a string of \\u escapes")
def escaped_unread(size):
    return unread(LOAN, string_of("\\u00e9", size_of(LOAN, size)))


@shape("unread: a string of surrogate pairs")
def surrogates_unread(size):
    return unread(LOAN, string_of("\\ud83d\\ude00", size_of(LOAN, size)))


@shape("unread: a string of two-byte escapes (\\n \\\" \\\\)")
def short_escapes_unread(size):
    return unread(LOAN, string_of('\\n\\"\\\\\\t', size_of(LOAN, size)))


@shape("authorities: strings of escapes, many")
def escaped_strings_array(size):
    return authorities_of('"\\u00e9\\ud83d\\ude00\\n"', size)


@shape("bundle_id: control characters, each \\u0001 (the forensic rendering prints it)")
def bundle_id_controls(size):
    return replaced(LOAN, "bundle_id", string_of("\\u0001", size_of(LOAN, size)))


@shape("bundle_id: quotes, each \\\" (the forensic rendering escapes them)")
def bundle_id_quotes(size):
    return replaced(LOAN, "bundle_id", string_of('\\"', size_of(LOAN, size)))


@shape("weights_hash_provenance: bars, which the report escapes (the note carries it)")
def provenance_bars(size):
    return replaced(LOAN, "weights_hash_provenance", string_of("|", size_of(LOAN, size)))


@shape("weights_hash_provenance: quotes, which the forensic rendering escapes")
def provenance_quotes(size):
    return replaced(LOAN, "weights_hash_provenance", string_of('\\"', size_of(LOAN, size)))


@shape("weights_hash_provenance: control characters, each \\u0001 (forensic escapes them)")
def provenance_controls(size):
    return replaced(LOAN, "weights_hash_provenance", string_of("\\u0001", size_of(LOAN, size)))


@shape("authority_id_used: bars (the note carries it)")
def authority_used_bars(size):
    return replaced(LOAN, "authority_id_used", string_of("|", size_of(LOAN, size)))


@shape("pipeline_dag: one stage whose two names differ in the last byte (the note carries both)")
def stage_names_bars(size):
    name = "|" * (size_of(LOAN, size) // 2)
    dag = ('{"policy_required_stages":[{"stage_name":"%s","stage_hash":"h"}],'
           '"actual_stage_receipts":[{"stage_name":"%sx","stage_hash":"h"}]}' % (name, name))
    return replaced(LOAN, "pipeline_dag", dag)


@shape("calibration provenance: bars (the note carries it)")
def calibration_bars(size):
    return replaced(LOAN, "provenance", string_of("|", size_of(LOAN, size)))


# --- ids -----------------------------------------------------------------------------------------

@shape("evidence and citations: one id, repeated")
def same_ids(size):
    half = size_of(LOAN, size) // 2
    text = replaced(LOAN, "evidence_set", array_of('{"evidence_id":"ev"}', half))
    return replaced(text, "citation_set", array_of('{"cited_evidence_id":"ev"}', half))


@shape("evidence and citations: distinct ids as short as they come")
def short_ids(size):
    half = size_of(LOAN, size) // 2
    text = replaced(LOAN, "evidence_set", array_from(lambda i: '{"evidence_id":"%x"}' % i, half))
    return replaced(text, "citation_set",
                    array_from(lambda i: '{"cited_evidence_id":"%x"}' % i, half))


@shape("evidence only: distinct ids as short as they come, the example's few citations")
def evidence_short_ids(size):
    return replaced(LOAN, "evidence_set",
                    array_from(lambda i: '{"evidence_id":"%x"}' % i, size_of(LOAN, size)))


@shape("evidence only: one id, repeated, the example's few citations")
def evidence_same_id(size):
    return replaced(LOAN, "evidence_set", array_of('{"evidence_id":"a"}', size_of(LOAN, size)))


@shape("evidence and citations: 4 KB ids equal but for their last bytes")
def long_similar_ids(size):
    prefix = "i" * 4096
    half = size_of(LOAN, size) // 2
    text = replaced(LOAN, "evidence_set",
                    array_from(lambda i: '{"evidence_id":"%s%x"}' % (prefix, i), half))
    return replaced(text, "citation_set",
                    array_from(lambda i: '{"cited_evidence_id":"%s%x"}' % (prefix, i), half))


@shape("evidence and citations: ids written with \\u escapes")
def escaped_ids(size):
    half = size_of(LOAN, size) // 2
    text = replaced(LOAN, "evidence_set",
                    array_from(lambda i: '{"evidence_id":"\\u0065v-%x"}' % i, half))
    return replaced(text, "citation_set",
                    array_from(lambda i: '{"cited_evidence_id":"\\u0065v-%x"}' % i, half))


@shape("citations: each cites an id no evidence item has")
def missing_citations(size):
    return replaced(LOAN, "citation_set",
                    array_from(lambda i: '{"cited_evidence_id":"no-%x"}' % i, size_of(LOAN, size)))


@shape("evidence items whose ids are not texts (numbers, objects, arrays)")
def odd_ids(size):
    units = ['{"evidence_id":1}', '{"evidence_id":{"a":[1,2]}}', '{"evidence_id":[]}',
             '{"evidence_id":null}', '{}', '0', '"ev"', '[]']
    return replaced(LOAN, "evidence_set",
                    array_from(lambda i: units[i % len(units)], size_of(LOAN, size)))


@shape("evidence_set: bare zeros")
def evidence_zeros(size):
    return replaced(LOAN, "evidence_set", array_of("0", size_of(LOAN, size)))


@shape("citation_set: bare zeros")
def citation_zeros(size):
    return replaced(LOAN, "citation_set", array_of("0", size_of(LOAN, size)))


# --- numbers -------------------------------------------------------------------------------------

@shape("policy_commitment_ns: one fraction of the whole size")
def long_fraction_read(size):
    return replaced(LOAN, "policy_commitment_ns", "0." + "1" * size_of(LOAN, size))


@shape("unread: one fraction of the whole size")
def long_fraction_unread(size):
    return unread(LOAN, "0." + "1" * size_of(LOAN, size))


@shape("unread: an integer of the whole size (out of range: status 2)")
def long_integer_unread(size):
    return unread(LOAN, "1" * size_of(LOAN, size))


@shape("unread: an exponent of the whole size, zeros then 1")
def long_exponent_unread(size):
    return unread(LOAN, "1e-" + "0" * size_of(LOAN, size) + "1")


@shape("unread: zeros then 1 in a fraction, with a large exponent")
def long_small_fraction_unread(size):
    return unread(LOAN, "0." + "0" * size_of(LOAN, size) + "1e300")


@shape("authorities: exponent numbers near the double's limits")
def exponent_numbers_read(size):
    return authorities_of("1.7976931348623157e308,-4.9e-324,2.2250738585072014E-308", size)


@shape("unread: exponent numbers near the double's limits")
def exponent_numbers_unread(size):
    return unread(LOAN, array_of("1.7976931348623157e308,-4.9e-324,2.2250738585072014E-308",
                                 size_of(LOAN, size)))


@shape("authorities: 40-digit numbers, many")
def long_numbers_array(size):
    return authorities_of("1234567890123456789012345678901234567890", size)


# --- arrays of small containers --------------------------------------------------------------

@shape("authorities: arrays of an empty object")
def arrays_of_objects(size):
    return authorities_of("[{}]", size)


@shape("authorities: three arrays deep around a zero")
def arrays_of_arrays(size):
    return authorities_of("[[[0]]]", size)


@shape("known: authorities: arrays of one escaped string")
def known_arrays_of_escapes(size):
    return authorities_of('["\\n"]', size)


@shape("authorities: objects of one escaped string")
def objects_of_escapes(size):
    return authorities_of('{"a":"\\n"}', size)


@shape("authorities: small containers just over the 32-byte run limit")
def containers_over_run_limit(size):
    return authorities_of('{"a":[0,1,2,3,4,5,6,7,8,9,10,11]}', size)


@shape("authorities: runs of zeros alternating with a container of an escape")
def broken_runs(size):
    return authorities_of('0,["\\n"]', size)


@shape("authorities: objects of six tiny members, just over the run limit")
def objects_of_tiny_members(size):
    return authorities_of('{"a":0,"b":0,"c":0,"d":0,"e":0,"f":0}', size)


@shape("authorities: ordinary authorities, an id and a date each")
def ordinary_authorities(size):
    return replaced(LOAN, "authorities",
                    array_from(lambda i: '{"authority_id":"a-%x","valid_from":"2024-01-01"}' % i,
                               size_of(LOAN, size)))


@shape("pipeline_dag: many equal stages in both lists")
def many_stages(size):
    stage = '{"stage_name":"s","stage_hash":"h"}'
    half = size_of(LOAN, size) // 2
    return replaced(LOAN, "pipeline_dag",
                    '{"policy_required_stages":%s,"actual_stage_receipts":%s}'
                    % (array_of(stage, half), array_of(stage, half)))


@shape("decisions: the first decision, then many empty ones")
def many_decisions(size):
    start, end = value_span(LOAN, "decisions")
    first = LOAN[start + 1:end - 1].strip()
    rest = array_of("{}", size_of(LOAN, size))[1:]
    return LOAN[:start] + "[" + first + "," + rest + LOAN[end:]


@shape("authorities: many authorities, the used one last")
def many_authorities(size):
    used = '{"authority_id":"auth-credit-committee-2024"}'
    return replaced(LOAN, "authorities",
                    array_of('{"authority_id":"other"}', size_of(LOAN, size))[:-1] + "," + used +
                    "]")


# --- the Federal profile -------------------------------------------------------------------------

@shape("Federal, unread: a non-Federal algorithm in every element")
def federal_findings_everywhere(size):
    return unread(FEDERAL, array_of('{"algorithm":"RSA"}', size_of(FEDERAL, size)))


@shape("Federal, unread: a FALCON algorithm in every element")
def federal_falcon_everywhere(size):
    return unread(FEDERAL, array_of('{"algorithm":"FALCON-512"}', size_of(FEDERAL, size)))


@shape("Federal, unread: a hash of the wrong width in every element, nested")
def federal_widths_everywhere(size):
    return unread(FEDERAL, array_of('[{"x":{"stage_hash":"ab"}}]', size_of(FEDERAL, size)))


@shape("Federal, last member: findings in every position, arrays in arrays")
def federal_findings_last(size):
    unit = '[{"k.algorithm":"X"},{"policy_hash":"0"},[{"algorithm":"ML-DSA-65"}]]'
    return unread(FEDERAL, array_of(unit, size_of(FEDERAL, size)), last=True)


@shape("Federal, unread: findings under escaped keys")
def federal_escaped_keys(size):
    unit = '{"\\u0061lgorithm":"RSA","p\\u006flicy_hash":"0"}'
    return unread(FEDERAL, array_of(unit, size_of(FEDERAL, size)))


@shape("Federal, unread: distinct keys each holding a finding (as federal_flood.py)")
def known_federal_flood(size):
    return unread(FEDERAL, object_from(lambda i: '"k%x":{"algorithm":"X"}' % i,
                                       size_of(FEDERAL, size)))


@shape("Federal, unread: distinct tiny keys, no finding")
def federal_distinct_tiny(size):
    return unread(FEDERAL, object_from(lambda i: '"k%x":0' % i, size_of(FEDERAL, size)))


@shape("Federal, unread: distinct tiny keys written with an escape, no finding")
def federal_distinct_escaped(size):
    return unread(FEDERAL, object_from(lambda i: '"\\u006b%x":0' % i, size_of(FEDERAL, size)))


@shape("Federal, unread: distinct tiny keys in objects of 1000 members each, no finding")
def federal_distinct_in_objects(size):
    member = lambda i: '"k%x":0' % i
    block = "{" + ",".join(member(i) for i in range(1000)) + "}"
    return unread(FEDERAL, array_of(block, size_of(FEDERAL, size)))


@shape("Federal, unread: objects of 17 distinct tiny keys, no finding")
def federal_objects_of_17_keys(size):
    block = "{" + ",".join('"k%x":0' % i for i in range(17)) + "}"
    return unread(FEDERAL, array_of(block, size_of(FEDERAL, size)))


@shape("Federal, unread: distinct keys each holding a large object, no finding")
def federal_distinct_large_values(size):
    value = "{" + ",".join('"v%d":0' % i for i in range(100)) + "}"
    return unread(FEDERAL, object_from(lambda i: '"k%x":%s' % (i, value), size_of(FEDERAL, size)))


@shape("Federal, unread: one key repeated, each holding a finding")
def federal_repeated_key(size):
    return unread(FEDERAL, object_from(lambda i: '"k":{"algorithm":"X"}',
                                       size_of(FEDERAL, size)))


@shape("Federal: the envelope's signatures, many")
def federal_many_signatures(size):
    return replaced(FEDERAL, "envelope_signatures",
                    array_of('{"algorithm":"ML-DSA-65","key_id":"k","signature":"s"}',
                             size_of(FEDERAL, size)))


@shape("Federal: the profile name written with escapes, findings everywhere")
def federal_escaped_profile(size):
    text = replaced(FEDERAL, "cryptographic_profile", '"\\u0066ederal"')
    return unread(text, array_of('{"algorithm":"RSA"}', size_of(FEDERAL, size)))


# --- each member the checks build whole, with each value that costs most ---------------------
# The member, its example, and the level of its value (the root is level 1).

WHOLE_READ_MEMBERS = [("bundle_id", LOAN, 2), ("cryptographic_profile", FEDERAL, 2),
                      ("authorities", LOAN, 2), ("corpus_pin", LOAN, 2),
                      ("envelope_signatures", FEDERAL, 2), ("policy_bind", LOAN, 4),
                      ("model_fingerprint", LOAN, 4), ("authority_binding", LOAN, 4),
                      ("pipeline_dag", LOAN, 4), ("calibrated_abstention_bind", LOAN, 4),
                      ("policy_required_stages", LOAN, 5)]
COSTLY_VALUES = {
    "deep": lambda level, budget: array_of(nested_arrays(LIMIT - level), budget),
    "tiny-keys": lambda level, budget: object_from(lambda i: '"k%x":0' % i, budget),
    "broken-runs": lambda level, budget: array_of('0,["\\n"]', budget),
    "tiny-objects": lambda level, budget: array_of('{"a":0,"b":0,"c":0,"d":0,"e":0,"f":0}',
                                                   budget),
}


def register_whole_read(member, base, level, value_name, value):
    def build(size):
        return replaced(base, member, value(level, size_of(base, size)))
    SHAPES["whole-%s-%s" % (member.replace("_", "-"), value_name)] = (
        "%s: %s (read whole)" % (member, value_name), build)


for member, base, level in WHOLE_READ_MEMBERS:
    for value_name, value in COSTLY_VALUES.items():
        register_whole_read(member, base, level, value_name, value)


# --- blanks --------------------------------------------------------------------------------------

@shape("blanks: megabytes of spaces before the corpus_pin value")
def blanks_before_read(size):
    start, _ = value_span(LOAN, "corpus_pin")
    return LOAN[:start] + " " * size_of(LOAN, size) + LOAN[start:]


@shape("blanks: CRLF between the elements of authorities")
def crlf_in_read(size):
    return authorities_of("\r\n0\r\n", size)


@shape("blanks: CRLF and tabs between the elements of an unread array")
def crlf_in_unread(size):
    return unread(LOAN, array_of("\r\n\t0\t\r\n", size_of(LOAN, size)))


@shape("blanks: the whole size after the document")
def blanks_after(size):
    return LOAN + " " * size_of(LOAN, size)


@shape("blanks: lines of blanks in the evidence items")
def blanks_in_items(size):
    item = '{\r\n        "evidence_id" :\r\n   "ev-%d"  \r\n   }'
    return replaced(LOAN, "evidence_set", array_from(lambda i: item % i, size_of(LOAN, size)))


@shape("blanks: a blank flood then a syntax error at the end (status 2)")
def blanks_then_error(size):
    return LOAN.rstrip()[:-1] + "\n" * size_of(LOAN, size) + ",}"


def main(argv):
    if argv[1:] == ["--list"]:
        for name, (description, _) in SHAPES.items():
            print("%-32s %s" % (name, description))
        return 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    size = int(float(argv[1]) * (1 << 20))
    out = pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    names = argv[3:] or list(SHAPES)
    for name in names:
        if name not in SHAPES:
            print("unknown shape: " + name, file=sys.stderr)
            return 2
    for name in names:
        text = SHAPES[name][1](size)
        (out / (name + ".json")).write_bytes(text.encode())
        print(name, len(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
