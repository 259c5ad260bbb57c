"""k4z.dask on a real cluster of two worker processes: every record, and every rendering written
below out, against k4z-verify run on the same file; the tally against k4z-batch's; and a run
that loses a worker midway gives the records of a clean run."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import time

import pytest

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
])
def test_paths_are_spelled_as_k4z_batch_spells_them(raw, spelled):
    assert k4z.dask.spelled(raw) == spelled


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
    path.write_bytes(b'{"authorities": [' + b"0," * (40 << 20) + b"0]}")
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
