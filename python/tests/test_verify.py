"""k4z.verify against the command: the same bytes and status for every bundle of the corpus, in
every mode, from bytes and from a path; and what the Python side adds (types, threads)."""

import concurrent.futures
import dataclasses
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import k4z
from conftest import vector_inputs

MODES = ("summary", "report", "forensic")
EXAMPLES = pathlib.Path(os.environ.get("K4Z_EXAMPLES",
                                      pathlib.Path(__file__).parents[2] / "examples"))
PASSING = EXAMPLES / "federal-pass.json"


def expect_same_as_command(result, run):
    assert result.output.encode() == run.stdout
    assert result.status == run.status
    assert (result.error.line.encode() if result.error else b"") == run.stderr


@pytest.mark.parametrize("mode", MODES)
def test_the_corpus_gives_the_command_s_bytes_and_status(mode, run_command):
    inputs = vector_inputs()
    assert inputs, "no conformance vectors found"
    for path in inputs:
        run = run_command(path, mode)
        for data in (path.read_bytes(), path):
            result = k4z.verify(data, mode)
            try:
                expect_same_as_command(result, run)
            except AssertionError:
                raise AssertionError(f"{path.parent.name} ({type(data).__name__}, {mode})")
            if result.error is None:
                assert result.verdict is not None and result.results
                assert result.verdict == max(
                    (r.verdict for r in result.results),
                    key=("PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL").index)
            else:
                assert result.verdict is None and result.results == ()


@pytest.mark.parametrize("name, kind", [
    ("missing.json", "unreadable"),
    (".", "unreadable"),
])
def test_a_path_that_cannot_be_read_gives_the_command_s_line(tmp_path, run_command, name, kind):
    path = tmp_path / name
    result = k4z.verify(path)
    expect_same_as_command(result, run_command(path, "report"))
    assert result.error.kind == kind
    assert result.output == ""


@pytest.mark.parametrize("bytes_, kind, description", [
    (b'{"a": 1,}', "not-json", "trailing comma at line 1 column 9"),
    (b"", "not-json", "EOF while parsing a value at line 1 column 0"),
    (b'{"a": "\xff"}', "not-utf8", "stream did not contain valid UTF-8"),
])
def test_input_errors_are_described(bytes_, kind, description):
    error = k4z.verify(bytes_).error
    assert (error.kind, error.description) == (kind, description)
    assert error.line.endswith(description + "\n")


def test_every_kind_of_bytes_is_judged_alike():
    text = PASSING.read_text()
    expected = k4z.verify(PASSING, "forensic")
    buffer = bytearray(text.encode())
    for data in (text, text.encode(), buffer, memoryview(buffer), memoryview(text.encode()),
                 memoryview(buffer)[0:len(buffer)]):
        assert k4z.verify(data, "forensic") == expected, type(data).__name__
    # A view with a stride is copied in order before it is judged.
    spread = bytearray(b" ".join(bytes([c]) for c in text.encode()) + b" ")
    assert k4z.verify(memoryview(spread)[::2], "forensic") == expected


def test_the_result_is_frozen_and_forensic_is_parsed_only_when_asked():
    forensic = k4z.verify(PASSING, "forensic")
    assert forensic.forensic == json.loads(forensic.output)
    assert forensic.verdict == "PASS" and forensic.status == 0
    assert k4z.verify(PASSING, "report").forensic is None
    assert k4z.verify(b"[", "forensic").forensic is None
    with pytest.raises(dataclasses.FrozenInstanceError):
        forensic.status = 1
    with pytest.raises(dataclasses.FrozenInstanceError):
        forensic.results[0].verdict = "FAIL"


@pytest.mark.parametrize("mode", ["Summary", "", "json", None, 1])
def test_a_bad_mode_is_a_value_error(mode):
    with pytest.raises(ValueError):
        k4z.verify(b"{}", mode)


@pytest.mark.parametrize("data", [None, 42, ["{}"], {"a": 1}])
def test_what_is_not_a_bundle_is_a_type_error(data):
    with pytest.raises(TypeError):
        k4z.verify(data)


def test_eight_threads_judge_one_bundle_alike():
    data = PASSING.read_bytes()
    expected = k4z.verify(data, "forensic")
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda _: k4z.verify(data, "forensic"), range(64)))
    assert all(result == expected for result in results)


def test_the_package_and_library_versions_agree():
    # Python's packaging spells the library's 0.2.0-alpha as 0.2.0a0.
    release, mark = re.fullmatch(r"(\d+\.\d+\.\d+)(?:(a|b|rc)0)?", k4z.__version__).groups()
    prerelease = {None: "", "a": "-alpha", "b": "-beta", "rc": "-rc"}[mark]
    assert k4z.library_version() == release + prerelease


def test_a_bundle_the_memory_cannot_hold_is_an_input_error(tmp_path):
    # In a child whose address space is capped below what the document tree of the bundle needs
    # (the checks read authorities whole: every element, arrays nested 120 deep around a string
    # with an escape, is about 860 bytes of nodes for 245 of text).
    code = """
import resource, sys, k4z
element = b'[' * 120 + b'"\\\\n"' + b']' * 120
data = b'{"authorities": [' + b','.join([element] * (120 << 20 >> 8)) + b']}'
resource.setrlimit(resource.RLIMIT_AS, (400 << 20, resource.RLIM_INFINITY))
result = k4z.verify(data, "forensic")
sys.stdout.write(repr((result.status, result.output, result.verdict, result.error)))
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    line = "k4z-verifier: cannot read input: bundle is too large for the memory available\n"
    assert run.stdout == repr((2, "", None, k4z.InputError(
        kind="unreadable", description="bundle is too large for the memory available",
        line=line)))
