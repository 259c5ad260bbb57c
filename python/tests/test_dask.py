"""k4z.dask on a real cluster of two worker processes: every record, and every rendering written
below out, against k4z-verify run on the same file; the tally against k4z-batch's; and a run
that loses a worker midway gives the records of a clean run. Over the same tree with hostile
file names, on the synchronous scheduler (the same tasks, in one process): each record against
k4z-batch's JSON Lines line for the bundle, and the summary against its Markdown table."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

dask = pytest.importorskip("dask")
pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

import k4z.dask  # noqa: E402
from conftest import vector_inputs  # noqa: E402


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A few hundred bundles: the corpus (passing, failing, inconclusive, not JSON, not UTF-8),
    and copies of its bundles cut short or with a byte that is not UTF-8."""
    root = tmp_path_factory.mktemp("store")
    paths = []
    for number, source in enumerate(vector_inputs()):
        data = source.read_bytes()
        shelf = root / f"shelf-{number % 7}"
        shelf.mkdir(exist_ok=True)
        variants = [("", data)]
        if number % 5 == 0:
            variants.append(("-cut", data[: len(data) // 2]))
        if number % 11 == 0:
            variants.append(("-latin1", data.replace(b"{", b"{\"\xe9\": 0, ", 1)))
        for suffix, variant in variants:
            path = shelf / f"{source.parent.name}{suffix}.json"
            path.write_bytes(variant)
            paths.append(str(path))
    assert len(paths) >= 300
    return root, sorted(paths)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            yield client


def expect_record_is_the_command_s(record, path, mode, run_command, out):
    run = run_command(path, mode)
    assert record["path"] == path
    assert record["status"] == run.status
    data = open(path, "rb").read() if os.path.isfile(path) else None
    assert record["size"] == (None if data is None else len(data))
    assert record["sha256"] == (None if data is None else hashlib.sha256(data).hexdigest())
    if run.status == 2:
        assert record["error"] == run.stderr.decode()[:-1]
        assert (record["verdict"], record["results"]) == (None, [])
        written = out + path + ".error.txt"
        assert open(written, "rb").read() == run.stderr
    else:
        assert record["error"] is None and run.stderr == b""
        forensic = json.loads(run.stdout)
        assert record["verdict"] == forensic["overall_verdict"]
        # The forensic document writes an absent note as "".
        assert [(r["id"], r["verdict"], r["note"] or "") for r in record["results"]] == [
            (id, result["verdict"], k4z.dask.capped(result["note"] or ""))
            for id, result in forensic["per_ec"].items()]
        assert open(out + path + ".verdict.json", "rb").read() == run.stdout


def test_every_record_and_rendering_is_the_command_s(client, tree, tmp_path, run_command):
    root, paths = tree
    missing = str(root / "missing.json")
    directory = root / "a-directory.json"
    directory.mkdir()
    everything = paths + [missing, str(directory)]
    out = str(tmp_path / "out")
    records = k4z.dask.verify_paths(everything, "forensic", out=out,
                                    partition_size=16).compute()
    assert len(records) == len(everything)
    outcomes = {record["verdict"] for record in records}
    assert {"PASS", "FAIL", None} <= outcomes
    for record, path in zip(records, everything):
        try:
            expect_record_is_the_command_s(record, path, "forensic", run_command, out)
        except AssertionError as failure:
            raise AssertionError(f"{path}: {failure}") from failure
    # Only what the renderings are: no temporary file is left behind.
    written = [os.path.join(d, f) for d, _, files in os.walk(out) for f in files]
    assert len(written) == len(everything)
    assert all(name.endswith((".verdict.json", ".error.txt")) for name in written)


def test_the_summary_gives_k4z_batch_s_tally(client, tree, tmp_path):
    batch = os.environ.get("K4Z_BATCH")
    if not batch:
        pytest.skip("K4Z_BATCH names no k4z-batch")
    root, paths = tree
    missing = str(root / "not-there.json")
    summary = k4z.dask.summarise(k4z.dask.verify_paths([*paths, missing], "report").compute())
    markdown = tmp_path / "summary.md"
    run = subprocess.run([batch, "--mode", "report", "--summary", str(markdown), str(root),
                          missing], capture_output=True)
    lines = run.stderr.decode().splitlines(keepends=True)
    assert summary.tally_line() == lines[-1]
    assert summary.status == run.returncode
    assert markdown.read_text().splitlines()[0] == "### " + summary.heading()
    # "k4z-batch: FAIL NAME (WHY)", "k4z-batch: input error NAME (LINE)", in the order of the
    # names.
    named = []
    for line in lines[:-1]:
        rest = line.removeprefix("k4z-batch: ").rstrip("\n")
        outcome = next(o for o in k4z.dask.OUTCOMES if rest.startswith(o + " "))
        name = rest[len(outcome) + 1:]
        named.append((outcome, name.split(" (")[0]))
    assert [(row.outcome, row.path) for row in summary.rows] == named
    assert summary.not_passed == len(named) > 0


def slowly(records):
    time.sleep(0.3)
    return records


def test_a_killed_worker_loses_and_repeats_no_record(client, tree):
    _, paths = tree
    clean = k4z.dask.verify_paths(paths, "summary", partition_size=20).compute()
    future = client.compute(
        k4z.dask.verify_paths(paths, "summary", partition_size=20).map_partitions(slowly))
    pids = client.run(os.getpid)
    # Kill a worker while it holds tasks of the run.
    deadline = time.monotonic() + 20
    victim = None
    while victim is None and time.monotonic() < deadline:
        busy = [worker for worker, tasks in client.processing().items() if tasks]
        victim = busy[0] if busy else None
        time.sleep(0.05)
    assert victim is not None, "no worker ever held a task"
    os.kill(pids[victim], signal.SIGKILL)
    records = future.result(timeout=60)
    assert records == clean


@pytest.mark.parametrize("mode", ["Forensic", "", None])
def test_a_bad_mode_is_a_value_error_before_any_work(mode):
    with pytest.raises(ValueError):
        k4z.dask.verify_paths(["a.json"], mode)


def test_dask_is_imported_only_when_a_bag_is_made():
    code = "import sys, k4z.dask; assert 'dask' not in sys.modules, sorted(sys.modules)"
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.mark.parametrize("path, clean, mirrored", [
    ("./a//b/", "a/b", "a/b"),
    ("/abs/../x.json", "/abs/../x.json", "abs/__/x.json"),
    ("./", ".", "."),
])
def test_names_are_k4z_batch_s(path, clean, mirrored):
    assert k4z.dask.clean_path(path) == clean
    assert k4z.dask.mirrored_path(clean) == mirrored


@pytest.mark.parametrize("raw, spelled", [
    (b"plain/name.json", "plain/name.json"),
    (b"tab\there.json", "tab\\x09here.json"),
    (b"back\\slash", "back\\\\slash"),
    (b"\xff.json", "\\xFF.json"),
    (b"\xef\xbf\xbe", "\\xEF\\xBF\\xBE"),
    ("é".encode(), "é"),
    (b"c1\xc2\x85.json", "c1\\xC2\\x85.json"),
    (b"bidi\xe2\x80\xae\xe2\x81\xa6", "bidi\\xE2\\x80\\xAE\\xE2\\x81\\xA6"),
    ("\u00a0\u2028".encode(), "\u00a0\u2028"),
])
def test_paths_are_spelled_as_k4z_batch_spells_them(raw, spelled):
    assert k4z.dask.spelled(raw) == spelled
    assert k4z.dask.unspelled(spelled) == raw


@pytest.mark.parametrize("text, limit, capped", [
    ("short", 10, "short"),
    ("abcdefghijk", 4, "abcd\u2026"),
    ("abé", 3, "ab\u2026"),
    ("😀😀", 5, "😀\u2026"),
])
def test_notes_are_capped_at_a_character(text, limit, capped):
    assert k4z.dask.capped(text, limit) == capped


def test_a_bundle_the_memory_cannot_hold_is_that_record_s_input_error(tmp_path):
    path = tmp_path / "huge.json"
    # Every element, arrays nested 120 deep around a string with an escape, is about 860 bytes of
    # nodes for 245 of text.
    element = b'[' * 120 + b'"\\n"' + b']' * 120
    path.write_bytes(b'{"authorities": [' + b','.join([element] * (120 << 20 >> 8)) + b']}')
    code = """
import json, resource, sys, k4z.dask
resource.setrlimit(resource.RLIMIT_AS, (400 << 20, resource.RLIM_INFINITY))
sys.stdout.write(json.dumps(k4z.dask.record_of(sys.argv[1], "forensic")))
"""
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    record = json.loads(run.stdout)
    assert record == {
        "path": str(path), "size": path.stat().st_size,
        "sha256": hashlib.sha256(path.read_bytes()).hexdigest(), "verdict": None, "status": 2,
        "results": [],
        "error": "k4z-verifier: cannot read input: bundle is too large for the memory available"}


# Names no report may take at face value: control bytes and an escape sequence, bytes that are
# not UTF-8, a newline, Markdown's | and backticks, a C1 and a bidirectional control, a
# backslash, quotes, and "ctlA" beside "ctl\x01" (whose spellings sort the other way round).
HOSTILE_NAMES = [b"ctl\x01\x1b[31m.json", b"ctlA.json", b"bad\xff\xfe.json", b"new\nline.json",
                 b"pipe|tick`x`.json", b"c1\xc2\x85bidi\xe2\x80\xae.json", b"back\\slash.json",
                 b"quote\"and'.json", b"fa il (x).json", b"L" * 200 + b".json"]


def provenance_note_bundle(provenance: bytes) -> bytes:
    """A passing bundle whose EC-2 note quotes ``provenance`` (JSON string text)."""
    source = vector_inputs()[0].parents[1] / "ec2-other-provenance-special-characters"
    data = (source / "input.json").read_bytes()
    quoted = '"lab \\"x\\" | ü"'.encode()
    assert quoted in data
    return data.replace(quoted, b'"' + provenance + b'"')


@pytest.fixture(scope="module")
def store(tree, tmp_path_factory):
    """The generated tree, and beside it bundles under hostile names (failing, not JSON, with a
    note whose cut at 1024 bytes falls inside a character, with control characters in a note),
    one of them at the end of a path of about 3 000 bytes."""
    source, _ = tree
    root = tmp_path_factory.mktemp("hostile") / "store"
    shutil.copytree(source, root)
    failing = (vector_inputs()[0].parents[1] / "ec1-policy-bind-missing" / "input.json")
    prefix = len("provenance=")
    contents = [failing.read_bytes(), b'{"decisions": [1,]}',
                provenance_note_bundle(b"a" * (1023 - prefix) + "é".encode() * 8),
                provenance_note_bundle(b"\\u0001\\u007f\\u0085\\u202e\\ufffe\\\\ \\\"|`" * 90)]
    odd = os.fsencode(root / "odd")
    os.mkdir(odd)
    for number, name in enumerate(HOSTILE_NAMES):
        with open(os.path.join(odd, name), "wb") as stream:
            stream.write(contents[number % len(contents)])
    deep = os.path.join(odd, *[b"d" * 200] * 15)
    os.makedirs(deep)
    with open(os.path.join(deep, HOSTILE_NAMES[0]), "wb") as stream:
        stream.write(contents[0])
    return os.fsencode(root)


def bundles_below(root: bytes):
    """The paths k4z-batch finds below ``root``: regular files named *.json."""
    found = []
    for directory, _, files in os.walk(root):
        found += [os.path.join(directory, name) for name in files if name.endswith(b".json")]
    return found


def run_batch(*arguments):
    batch = os.environ.get("K4Z_BATCH")
    if not batch:
        pytest.skip("K4Z_BATCH names no k4z-batch")
    return subprocess.run([batch, "-q", *arguments], capture_output=True)


@pytest.mark.parametrize("mode", ["summary", "report", "forensic"])
def test_each_record_is_the_line_k4z_batch_jsonl_writes(store, tmp_path, mode):
    missing = os.fsencode(tmp_path / "not-there.json")
    jsonl = os.fsencode(tmp_path / "records.jsonl")
    run = run_batch(b"--mode", mode.encode(), b"--jsonl", jsonl, store, missing)
    assert run.returncode == 2, run.stderr
    # Lines end at a line feed alone: a note may hold U+0085 or U+2028, which splitlines() cuts at.
    lines = open(jsonl, "rb").read().decode().split("\n")[:-1]
    with dask.config.set(scheduler="synchronous"):
        records = k4z.dask.verify_paths(bundles_below(store) + [missing], mode).compute()
    # k4z-batch writes its lines in the byte order of the paths.
    records.sort(key=lambda record: k4z.dask.unspelled(record["path"]))
    assert len(lines) == len(records) > len(HOSTILE_NAMES)
    for line, record in zip(lines, records):
        assert json.loads(line) == record, line
        # The same members, in the same order, and no shard for a whole run.
        assert list(json.loads(line)) == list(record) == [
            "path", "size", "sha256", "verdict", "status", "results", "error"]
    odd = {record["path"].rsplit("/", 1)[-1]: record for record in records
           if "/odd/" in record["path"]}
    assert {k4z.dask.unspelled(name) for name in odd} == set(HOSTILE_NAMES)
    # The notes that were cut: at a character's start, marked once, from both sides alike.
    notes = [result["note"] for record in odd.values() for result in record["results"]
             if result["id"] == "EC-2"]
    cut = [note for note in notes if note and note.endswith("\u2026")]
    assert len(cut) >= 2 and all(len(note.encode()) <= 1024 + 3 for note in cut)
    # The "é" across byte 1024 is dropped whole.
    assert any(note.endswith("a\u2026") and len(note.encode()) == 1023 + 3 for note in cut)


def test_shard_lines_are_the_whole_run_s_with_their_shard(store, tmp_path):
    whole = tmp_path / "whole.jsonl"
    run_batch(b"--jsonl", os.fsencode(whole), store)
    whole_lines = whole.read_text().split("\n")[:-1]
    sharded = []
    for k in (1, 2):
        part = tmp_path / f"shard-{k}.jsonl"
        run_batch(b"--shard", f"{k}/2".encode(), b"--jsonl", os.fsencode(part), store)
        for line in part.read_text().split("\n")[:-1]:
            record = json.loads(line)
            assert list(record)[-1] == "shard" and record.pop("shard") == f"{k}/2"
            sharded.append(record)
    assert sorted(sharded, key=lambda record: k4z.dask.unspelled(record["path"])) == [
        json.loads(line) for line in whole_lines]


def markdown_cells(row: str):
    """The cells of a row of k4z-batch's summary table, their Markdown read back, the last one
    split at its <br>s."""
    cells, cell, parts = [], [], []
    text = row.replace("&#8203;", "")
    assert text.startswith("| ") and text.endswith(" |")
    text, at = text[2:-2], 0
    while at < len(text):
        if text[at] == "\\":
            cell.append(text[at + 1])
            at += 2
        elif text.startswith(" | ", at):
            cells.append("".join(cell))
            cell = []
            at += 3
        elif text.startswith("<br>", at):
            parts.append("".join(cell))
            cell = []
            at += 4
        else:
            cell.append(text[at])
            at += 1
    parts.append("".join(cell))
    return cells[0], cells[1], parts


def test_the_summary_is_k4z_batch_s_table_over_hostile_names(store, tmp_path):
    missing = os.fsencode(tmp_path / "not-there.json")
    markdown = tmp_path / "summary.md"
    batch = os.environ.get("K4Z_BATCH")
    if not batch:
        pytest.skip("K4Z_BATCH names no k4z-batch")
    run = subprocess.run([batch, "--mode", "report", "--summary", os.fsencode(markdown), store,
                          missing], capture_output=True)
    with dask.config.set(scheduler="synchronous"):
        records = k4z.dask.verify_paths(bundles_below(store) + [missing], "report").compute()
    summary = k4z.dask.summarise(records)
    assert summary.tally_line() == run.stderr.decode().splitlines(keepends=True)[-1]
    assert summary.status == run.returncode == 2
    text = markdown.read_text().split("\n")[:-1]
    assert text[0] == "### " + summary.heading()
    table = text[text.index("| bundle | verdict | details |") + 2:]
    assert len(table) == len(summary.rows) > len(HOSTILE_NAMES)
    for row, line in zip(summary.rows, table):
        # The details spell a name or a note's bytes as a name is spelled, backslash alone.
        assert markdown_cells(line) == (row.path, row.outcome, [
            k4z.dask.spelled(finding.encode()).replace("\\\\", "\\")
            for finding in row.findings]), line
