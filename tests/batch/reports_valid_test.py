#!/usr/bin/env python3
"""Every report of k4z-batch stays valid for any bundle bytes and any file name.

    reports_valid_test.py BUILD_DIR REPO_ROOT [sarif]

A tree of bundles of every outcome, with notes and names holding control bytes (C0 and C1),
bidirectional controls, bytes that are not UTF-8, "]]>", "|", backticks, line feeds, mentions,
emoji codes, links and a name of 4 000 bytes, is verified with every report. Then: the JUnit
report is well-formed XML (xmllint); each JSON Lines record is valid by
schema/batch-record.schema.json; the Markdown summary, rendered by cmark-gfm with its table
extension, has one row per bundle that did not pass, and makes no link, no raw HTML, and shows
no bidirectional or C1 control. Exits 77 (skipped) when xmllint, cmark-gfm or the Python
module jsonschema is missing (Debian: libxml2-utils, cmark-gfm, python3-jsonschema).

With "sarif", the SARIF report is checked instead, by `sarif-multitool validate` from the npm
package @microsoft/sarif-multitool: no result of level error. The validator is the one named
by K4Z_SARIF_MULTITOOL, or the one installed under BUILD_DIR/sarif-tool, which is installed
there with npm when missing; without npm the check exits 77 (skipped).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    jsonschema = None

HOSTILE = "\u202eevil\u2066 \u0085\u009b ]]> |pipe| `tick` @team :smile: https://e.com " \
          "www.e.com [x](http://e.com) <script>x</script> &amp; \x01\x1b[31m\nline"


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def hostile_bundle(root, fixture):
    """The fixture with an authority id, which the failing note quotes, made hostile."""
    text = open(os.path.join(root, fixture), encoding="utf-8").read()
    return text.replace('"auth-unknown"', json.dumps(HOSTILE)).encode("utf-8")


def long_name():
    name = b"in/long"
    while len(name) < 3800:
        name += b"/" + b"d" * 200
    return name + b"/" + b"n" * (4000 - len(name) - 6) + b".json"


SARIF_MULTITOOL = "@microsoft/sarif-multitool@5.7.0"


def sarif_validator(build):
    """The validator's command, installed with npm under the build tree when missing."""
    given = os.environ.get("K4Z_SARIF_MULTITOOL")
    if given:
        return given
    prefix = os.path.join(build, "sarif-tool")
    tool = os.path.join(prefix, "node_modules", ".bin", "sarif-multitool")
    if not os.path.exists(tool):
        if shutil.which("npm") is None:
            return None
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", prefix,
                        SARIF_MULTITOOL], check=True, stdout=subprocess.DEVNULL)
    # npm leaves the native program without its execute bit when install scripts are off.
    native = os.path.join(prefix, "node_modules", "@microsoft", "sarif-multitool-linux",
                          "Sarif.Multitool")
    if os.path.exists(native):
        os.chmod(native, 0o755)
    return tool


def check_sarif(validator):
    log = subprocess.run([validator, "validate", "--output", "v.sarif", "r.sarif"],
                         capture_output=True, text=True)
    if not os.path.exists("v.sarif"):
        fail("the validator wrote no log: " + log.stdout + log.stderr)
    results = json.load(open("v.sarif", encoding="utf-8-sig"))["runs"][0].get("results", [])
    errors = [r for r in results if r.get("level") == "error"]
    if errors:
        fail("the SARIF report is not valid: " +
             "; ".join(f"{r['ruleId']}: {r['message'].get('text', r['message'])}" for r in errors))
    print(f"sarif-multitool validate: {len(results)} notes, none of level error")


def main(build, root, mode):
    if mode == "sarif":
        validator = sarif_validator(build)
        if validator is None:
            print("npm is not installed, so the SARIF validator cannot be: skipped")
            return 77
        missing = []
    else:
        validator = None
        missing = [tool for tool in ("xmllint", "cmark-gfm") if shutil.which(tool) is None]
        if jsonschema is None:
            missing.append("python3-jsonschema")
    if missing:
        print("missing " + ", ".join(missing) + ": skipped")
        return 77
    batch = os.path.join(build, "k4z-batch")
    failing = hostile_bundle(root, "tests/data/bundles/failing.json")
    fixtures = {
        "pass": open(os.path.join(root, "examples/federal-pass.json"), "rb").read(),
        "warn": open(os.path.join(root, "examples/loan-review.json"), "rb").read(),
        "fail": failing,
        "escapes": open(os.path.join(root, "tests/data/bundles/escapes.json"), "rb").read(),
        "broken": open(os.path.join(root, "tests/data/input/trailing-comma.json"), "rb").read(),
        "latin1": open(os.path.join(root, "tests/data/input/invalid-utf8.json"), "rb").read(),
    }
    names = {
        b"in/plain.json": "pass",
        b"in/ctl\x01\x1b[31m.json": "fail",
        b"in/bad\xff\xfe.json": "fail",
        b"in/cdata]]>.json": "broken",
        b"in/pipe|back`tick`.json": "fail",
        b"in/new\nline.json": "latin1",
        "in/bidi\u202eevil\u2066.json".encode(): "fail",
        "in/c1\u0085\u009b.json".encode(): "escapes",
        b"in/@team :smile: [x](http:__e.com) www.e.com <b>&amp;.json": "fail",
        b"in/warn.json": "warn",
        long_name(): "fail",
    }
    work = tempfile.mkdtemp(prefix="k4z-reports-")
    try:
        os.chdir(work)
        for name, kind in names.items():
            os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "wb") as f:
                f.write(fixtures[kind])
        run = subprocess.run([batch, "--junit", "j.xml", "--summary", "s.md", "--jsonl", "r.jsonl",
                              "--sarif", "r.sarif", "in"], capture_output=True)
        if run.returncode != 2:
            fail(f"status {run.returncode}: {run.stderr!r}")
        if mode == "sarif":
            check_sarif(validator)
            return 0
        schema = json.load(open(os.path.join(root, "schema/batch-record.schema.json")))
        validator = jsonschema.Draft202012Validator(schema)
        not_passed = sum(1 for kind in names.values() if kind not in ("pass", "warn"))

        xml = subprocess.run(["xmllint", "--noout", "j.xml"], capture_output=True, text=True)
        if xml.returncode != 0:
            fail("the JUnit report is not well-formed: " + xml.stderr)

        lines = open("r.jsonl", "rb").read().split(b"\n")
        if lines.pop() != b"" or len(lines) != len(names):
            fail(f"{len(lines)} JSON Lines records for {len(names)} bundles")
        for line in lines:
            record = json.loads(line.decode("utf-8"))
            problems = [e.message for e in validator.iter_errors(record)]
            if problems:
                fail(f"record {line[:80]!r}: {problems}")

        html = subprocess.run(["cmark-gfm", "--extension", "table", "--extension", "autolink",
                               "s.md"], capture_output=True, check=True).stdout.decode("utf-8")
        tables = html.split("<table>")[1:]
        if len(tables) != 2:
            fail(f"{len(tables)} tables in the rendered summary, not 2")
        rows = tables[1].count("<tr>") - 1
        if rows != not_passed:
            fail(f"{rows} rows in the rendered summary for {not_passed} bundles that did not pass")
        for bad in ("<a ", "<script", "<b>"):
            if bad in html:
                fail(f"the rendered summary holds {bad!r}")
        for text in ("@team", ":smile:", "https://"):
            if text in html:
                fail(f"the rendered summary shows {text!r}, which GitHub would make live")
        controls = re.findall("[\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\x00-\x09\x0b-\x1f]",
                              html)
        if controls:
            fail(f"the rendered summary shows the controls {controls!r}")
        junit = open("j.xml", encoding="utf-8").read()
        controls = re.findall("[\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]", junit)
        if controls:
            fail(f"the JUnit report shows the controls {controls!r}")
    finally:
        os.chdir("/")
        shutil.rmtree(work)
    print("reports: all valid")
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                  sys.argv[3] if len(sys.argv) > 3 else "reports"))
