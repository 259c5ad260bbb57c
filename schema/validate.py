#!/usr/bin/env python3
"""Validates evidence bundles and forensic documents against the schemas beside this script.

    validate.py --bundle FILE... [--forensic FILE...]

Files after --bundle are checked against bundle.schema.json, files after --forensic against
forensic.schema.json; the two flags may alternate. A forensic document is also checked for what
JSON Schema cannot say: no repeated keys, the fixed member order and the exact layout, byte for
byte. Files are read as the verifier reads them: JSON that Python would take but the verifier
refuses (numbers beyond 64-bit floating point, lone surrogate escapes, nesting deeper than 127) is
invalid. The schemas describe shape only: no signature, hash value or time is checked, here or by
the verifier. Prints "ok FILE" or "INVALID FILE: ..." per file (one line per problem). Exit
status: 0 when every file is valid, 1 when any is not, 2 on a usage error or when the jsonschema
module is missing (Debian: apt-get install python3-jsonschema, then run this with /usr/bin/python3).
"""

import json
import math
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    sys.stderr.write("validate.py: the Python module jsonschema is missing "
                     "(Debian: apt-get install python3-jsonschema)\n")
    sys.exit(2)

HERE = pathlib.Path(__file__).resolve().parent
TOP_LEVEL_ORDER = ["verifier_version", "bundle_id", "cryptographic_profile", "overall_verdict",
                   "k4z_contact_log", "per_ec"]
RESULT_ORDER = ["EC-3", "EC-1", "EC-5", "EC-6", "EC-2", "EC-7", "EC-8", "EC-4", "FED", "BUNDLE"]
RESULT_MEMBER_ORDER = ["label", "verdict", "note"]


class Problem(Exception):
    pass


class Pairs(list):
    """An object as its (key, value) pairs in document order; the schema sees it as a dict."""


MAX_DEPTH = 127  # Arrays and objects the verifier's reader accepts inside one another.


def reject_constant(name):
    raise Problem(f"{name} is not JSON")


def finite_number(spelling):
    """Python reads 1e400 as infinity; the verifier refuses numbers beyond 64-bit floating point."""
    if math.isinf(float(spelling)):
        raise Problem(f"number out of range: {spelling[:40]}")
    return spelling


def read_float(spelling):
    return float(finite_number(spelling))


def read_int(spelling):
    return int(finite_number(spelling))


def nesting_depth(text):
    """The deepest nesting of arrays and objects, strings skipped, without recursing."""
    depth = deepest = 0
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif ch in "]}":
            depth -= 1
    return deepest


def lone_surrogate(value):
    """The first string or key holding a lone surrogate, which only a \\u escape can yield here:
    Python decodes escapes such as \\ud800 on their own, the verifier refuses them."""
    pending = [value]
    while pending:
        item = pending.pop()
        if isinstance(item, str):
            if any(0xD800 <= ord(ch) <= 0xDFFF for ch in item):
                return item
        elif isinstance(item, (Pairs, dict)):
            pairs = item if isinstance(item, Pairs) else item.items()
            for key, member in pairs:
                pending.extend((key, member))
        elif isinstance(item, list):
            pending.extend(item)
    return None


def load(path, keep_pairs):
    """The file's bytes and value, refusing what the verifier's reader refuses."""
    data = pathlib.Path(path).read_bytes()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Problem(f"not UTF-8: {e}") from None
    if nesting_depth(text) > MAX_DEPTH:
        raise Problem(f"not JSON: arrays and objects nested deeper than {MAX_DEPTH}")
    try:
        value = json.loads(text, parse_constant=reject_constant, parse_float=read_float,
                           parse_int=read_int, object_pairs_hook=Pairs if keep_pairs else None)
    except json.JSONDecodeError as e:
        raise Problem(f"not JSON: {e}") from None
    except Problem as e:
        raise Problem(f"not JSON: {e}") from None
    broken = lone_surrogate(value)
    if broken is not None:
        raise Problem(f"not JSON: lone surrogate escape in the string {ascii(broken)[:80]}")
    return data, value


def as_plain(value):
    """Turns Pairs into dicts, rejecting a key that occurs twice."""
    if isinstance(value, Pairs):
        plain = {}
        for key, member in value:
            if key in plain:
                raise Problem(f"key {json.dumps(key)} occurs twice")
            plain[key] = as_plain(member)
        return plain
    if isinstance(value, list):
        return [as_plain(v) for v in value]
    return value


def quoted(text):
    """A JSON string as the verifier writes it: only quote, backslash and controls escaped."""
    return json.dumps(text, ensure_ascii=False)


def forensic_layout(doc):
    """The exact bytes a forensic document with these values has."""
    lines = ["{"]
    for key in TOP_LEVEL_ORDER[:4]:
        lines.append(f"  {quoted(key)}: {quoted(doc[key])},")
    lines.append('  "k4z_contact_log": [],')
    lines.append('  "per_ec": {')
    results = list(doc["per_ec"].items())
    for i, (rid, r) in enumerate(results):
        sep = "," if i + 1 < len(results) else ""
        lines.append(f'    {quoted(rid)}: {{ "label": {quoted(r["label"])}, '
                     f'"verdict": {quoted(r["verdict"])}, "note": {quoted(r["note"])} }}{sep}')
    lines.append("  }")
    lines.append("}")
    return ("\n".join(lines) + "\n").encode("utf-8")


def order_problems(pairs):
    problems = []
    keys = [k for k, _ in pairs]
    if keys != TOP_LEVEL_ORDER:
        problems.append(f"members stand in the order {keys}, not {TOP_LEVEL_ORDER}")
    per_ec = dict(pairs).get("per_ec")
    if isinstance(per_ec, Pairs):
        ids = [k for k, _ in per_ec]
        if ids != sorted(ids, key=lambda k: RESULT_ORDER.index(k) if k in RESULT_ORDER else 99):
            problems.append(f"per_ec members stand in the order {ids}")
        for rid, result in per_ec:
            if isinstance(result, Pairs) and [k for k, _ in result] != RESULT_MEMBER_ORDER:
                problems.append(f"per_ec.{rid} members stand in the order {[k for k, _ in result]}, "
                                f"not {RESULT_MEMBER_ORDER}")
    return problems


def schema_problems(validator, instance):
    problems = []
    for error in sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path)):
        where = "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in error.absolute_path)
        problems.append(f"${where}: {error.message}")
    return problems


def check(path, kind, validators):
    try:
        data, value = load(path, keep_pairs=(kind == "forensic"))
        if kind == "bundle":
            return schema_problems(validators[kind], value)
        plain = as_plain(value)
        problems = schema_problems(validators[kind], plain)
        if not problems:
            problems = order_problems(value)
        if not problems and data != forensic_layout(plain):
            problems.append("the bytes differ from the fixed layout (spacing, line breaks or escapes)")
        return problems
    except (OSError, Problem) as e:
        return [str(e)]


def main(argv):
    validators = {}
    for kind in ("bundle", "forensic"):
        schema = json.loads((HERE / f"{kind}.schema.json").read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[kind] = jsonschema.Draft202012Validator(schema)
    kind, files = None, []
    for arg in argv:
        if arg in ("--bundle", "--forensic"):
            kind = arg[2:]
        elif kind is None or arg.startswith("--"):
            sys.stderr.write(__doc__)
            return 2
        else:
            files.append((kind, arg))
    if not files:
        sys.stderr.write(__doc__)
        return 2
    failed = 0
    for kind, path in files:
        problems = check(path, kind, validators)
        if problems:
            failed += 1
            for problem in problems:
                print(f"INVALID {path} ({kind}): {problem}")
        else:
            print(f"ok {path} ({kind})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
