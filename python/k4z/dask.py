"""Stores of bundles judged on a Dask cluster: one record per bundle, the record k4z-batch's JSON
Lines report writes, and the tally its Markdown summary shows.

    >>> import k4z.dask
    >>> records = k4z.dask.verify_paths(paths).compute()      # a dask.bag, computed
    >>> print(k4z.dask.summarise(records).tally_line(), end="")

Dask (Debian: python3-dask, python3-distributed) is imported only when a bag is made. Each task
reads its bundles itself, so the paths must name the same files on every worker (a shared file
system). A task that dies with its worker is run again elsewhere, and gives the same records:
a record depends only on the bundle's bytes, its path and the mode.
"""

from __future__ import annotations

import dataclasses
import hashlib
import os
import pathlib
import tempfile
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import k4z
from k4z import _native

__all__ = ["verify_paths", "record_of", "summarise", "Summary", "SummaryRow", "OUTCOMES",
           "spelled", "unspelled"]

# How much of a note, or of an error line, a record keeps (in bytes; at a UTF-8 boundary, with
# "…" appended), as k4z-batch's reports do.
NOTE_LIMIT = 1024
ELLIPSIS = "\u2026"
# The description of a bundle that memory could not hold, as the library gives it.
TOO_LARGE_FOR_MEMORY = "bundle is too large for the memory available"
CANNOT_READ_INPUT = "k4z-verifier: cannot read input: "
# The outcomes a batch counts, in the order of its tally.
OUTCOMES = ("PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL", "input error")
EXTENSIONS = {"summary": ".verdict.txt", "report": ".verdict.md", "forensic": ".verdict.json"}
ERROR_EXTENSION = ".error.txt"

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def clean_path(path: str) -> str:
    """``path`` spelled once, as k4z-batch names a bundle: repeated slashes collapsed, "."
    components and trailing slashes dropped ("./a//b/" is "a/b"); ".." stays."""
    if not path:
        return ""
    parts = [part for part in path.split("/") if part not in ("", ".")]
    cleaned = ("/" if path.startswith("/") else "") + "/".join(parts)
    return cleaned or "."


def mirrored_path(clean_name: str) -> str:
    """Where below ``out`` a bundle's rendering goes: a leading "/" dropped and each ".." written
    "__", so that nothing leaves ``out``."""
    return "/".join("__" if part == ".." else part for part in clean_name.split("/") if part)


# Characters that are UTF-8 but spelled out all the same: U+FFFE and U+FFFF, which are no XML
# characters, and the bidirectional controls, which can make a name read as another.
_SPELLED_OUT = frozenset("\ufffe\uffff\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e"
                         "\u2066\u2067\u2068\u2069")


def spelled(name: bytes) -> str:
    """A path as k4z-batch's reports spell it: a control character (C0 or C1), DEL, U+FFFE,
    U+FFFF, a bidirectional control or a byte that is not part of UTF-8 as \\xHH, and a
    backslash doubled."""
    out = []
    for char in name.decode("utf-8", errors="surrogateescape"):
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02X}")
        elif code < 0x20 or 0x7F <= code <= 0x9F or char in _SPELLED_OUT:
            out.append("".join(f"\\x{byte:02X}" for byte in char.encode()))
        elif char == "\\":
            out.append("\\\\")
        else:
            out.append(char)
    return "".join(out)


def unspelled(text: str) -> bytes:
    """The bytes of the path that ``spelled`` gave as ``text``."""
    out = bytearray()
    at = 0
    while at < len(text):
        if text.startswith("\\\\", at):
            out += b"\\"
            at += 2
        elif text.startswith("\\x", at):
            out.append(int(text[at + 2:at + 4], 16))
            at += 4
        else:
            out += text[at].encode(errors="surrogateescape")
            at += 1
    return bytes(out)


def capped(text: str, limit: int = NOTE_LIMIT) -> str:
    """``text`` cut after ``limit`` bytes of its UTF-8, at a character's start, with "…"."""
    raw = text.encode(errors="surrogateescape")
    if len(raw) <= limit:
        return text
    cut = limit
    while cut > 0 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return raw[:cut].decode(errors="surrogateescape") + ELLIPSIS


def _check_mode(mode: str) -> None:
    if not isinstance(mode, str) or mode not in _native.MODES:
        raise ValueError(f"mode must be 'summary', 'report' or 'forensic', not {mode!r}")


def _write_atomically(path: str, data: bytes) -> None:
    directory = os.path.dirname(path) or "."
    os.makedirs(directory, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _write_rendering(out: str, name: str, mode: str, judged: bool, rendering: str) -> None:
    base = os.path.join(out, mirrored_path(name))
    verdict, error = base + EXTENSIONS[mode], base + ERROR_EXTENSION
    _write_atomically(verdict if judged else error, rendering.encode(errors="surrogateescape"))
    # No earlier output may contradict this one.
    try:
        os.unlink(error if judged else verdict)
    except FileNotFoundError:
        pass


def record_of(path: PathArg, mode: str = "forensic", out: Optional[PathArg] = None
              ) -> Dict[str, Any]:
    """The record of one bundle: ``path``, ``size`` and ``sha256`` of the bytes judged (``None``
    when they could not be read), ``verdict`` (``None`` for an input error), ``status`` (the
    command's exit status for this bundle alone), ``results`` (``[{"id", "verdict", "note"}]``)
    and ``error`` (the command's standard error line without its line feed, or ``None``).

    With ``out``, the bundle's rendering (its error line for an input error) is written below
    ``out`` where ``k4z-batch --out`` writes it: PATH.verdict.txt, .md or .json, or
    PATH.error.txt, each replaced whole by a rename.
    """
    _check_mode(mode)
    raw = os.fsencode(path)
    name = clean_path(os.fsdecode(raw))
    size = sha256 = None
    try:
        try:
            with open(raw, "rb") as stream:
                data = stream.read()
        except OSError:
            # The library reads it again, for the command's own error line.
            result = k4z.verify(pathlib.Path(os.fsdecode(raw)), mode)
        else:
            size, sha256 = len(data), hashlib.sha256(data).hexdigest()
            result = k4z.verify(data, mode)
            del data
        line = result.error.line if result.error else None
        verdict, status, output = result.verdict, result.status, result.output
        results = [{"id": r.id, "verdict": r.verdict,
                    "note": None if r.note is None else capped(r.note)} for r in result.results]
    except MemoryError:
        line = CANNOT_READ_INPUT + TOO_LARGE_FOR_MEMORY + "\n"
        verdict, status, output, results = None, 2, "", []
    if out is not None:
        _write_rendering(os.fsdecode(out), name, mode, verdict is not None,
                         output if line is None else line)
    return {
        "path": spelled(os.fsencode(name)),
        "size": size,
        "sha256": sha256,
        "verdict": verdict,
        "status": status,
        "results": results,
        "error": None if line is None else capped(line[:-1]),
    }


def verify_paths(paths: Iterable[PathArg], mode: str = "forensic", out: Optional[PathArg] = None,
                 partition_size: Optional[int] = None) -> Any:
    """A Dask bag of the records (see ``record_of``) of the bundles at ``paths``, in their order;
    with ``out``, each bundle's rendering is written below it as ``k4z-batch --out`` writes it.
    ``partition_size`` is how many bundles a task judges (Dask's default otherwise)."""
    _check_mode(mode)
    import dask.bag

    paths = [os.fspath(path) for path in paths]
    if out is not None:
        out = os.fspath(out)
    kwargs = {} if partition_size is None else {"partition_size": partition_size}
    return dask.bag.from_sequence(paths, **kwargs).map(record_of, mode=mode, out=out)


@dataclasses.dataclass(frozen=True)
class SummaryRow:
    """A bundle that did not pass: its path, its outcome, and its findings: one per control that
    failed or was inconclusive ("EC-3 Time-Bound Authority: FAIL: note"), or the error line."""

    path: str
    outcome: str
    findings: Tuple[str, ...]


@dataclasses.dataclass(frozen=True)
class Summary:
    """What k4z-batch's Markdown summary shows of a run: how many bundles had each outcome
    (``counts``, in the order of ``OUTCOMES``) and the rows of those that did not pass, in the
    byte order of their paths."""

    counts: Tuple[Tuple[str, int], ...]
    rows: Tuple[SummaryRow, ...]

    @property
    def total(self) -> int:
        return sum(count for _, count in self.counts)

    @property
    def not_passed(self) -> int:
        return sum(count for outcome, count in self.counts if outcome not in OUTCOMES[:2])

    @property
    def status(self) -> int:
        """k4z-batch's exit status for the run: 2 when any bundle could not be judged, else 3
        when any failed, else 1 when any was inconclusive, else 0."""
        count = dict(self.counts)
        for outcome, status in (("input error", 2), ("FAIL", 3), ("INCONCLUSIVE", 1)):
            if count[outcome]:
                return status
        return 0

    def heading(self) -> str:
        """The summary's heading, e.g. "k4z-batch: 300 bundles, 120 did not pass"."""
        if self.total == 0:
            return "k4z-batch: no bundles"
        bundles = f"{self.total} bundle" + ("" if self.total == 1 else "s")
        passed = "all passed" if self.not_passed == 0 else f"{self.not_passed} did not pass"
        return f"k4z-batch: {bundles}, {passed}"

    def tally_line(self) -> str:
        """k4z-batch's closing line, e.g. "k4z-batch: 5 bundles: 1 PASS, 1 PASS WITH WARNINGS,
        0 INCONCLUSIVE, 2 FAIL, 1 input error", line feed included."""
        bundles = f"{self.total} bundle" + ("" if self.total == 1 else "s")
        counts = ", ".join(f"{count} {outcome}" for outcome, count in self.counts)
        return f"k4z-batch: {bundles}: {counts}\n"


_LABELS = {
    "EC-1": "Pre-Execution Policy Bind", "EC-2": "Decision-Time Model Fingerprint",
    "EC-3": "Time-Bound Authority", "EC-4": "Calibrated Abstention Bind",
    "EC-5": "Pipeline DAG Receipt", "EC-6": "Corpus Identity Bind",
    "EC-7": "Evidence Attestation", "EC-8": "Result-Citation Bind",
    "FED": "Federal Profile Enforcement", "BUNDLE": "Bundle Structure",
}


def _row(record: Dict[str, Any]) -> Optional[SummaryRow]:
    if record["verdict"] in OUTCOMES[:2]:
        return None
    if record["verdict"] is None:
        return SummaryRow(record["path"], "input error", (record["error"],))
    findings = []
    for result in record["results"]:
        if result["verdict"] not in ("FAIL", "INCONCLUSIVE"):
            continue
        finding = f"{result['id']} {_LABELS.get(result['id'], '')}: {result['verdict']}"
        if result["note"]:
            finding += ": " + result["note"]
        findings.append(finding)
    return SummaryRow(record["path"], record["verdict"], tuple(findings))


def summarise(records: Iterable[Dict[str, Any]]) -> Summary:
    """The tally and the rows of the bundles that did not pass, from records of ``verify_paths``
    (or lines of ``k4z-batch --jsonl``, parsed), as k4z-batch's summary gives them."""
    counts = dict.fromkeys(OUTCOMES, 0)
    rows: List[SummaryRow] = []
    for record in records:
        counts["input error" if record["verdict"] is None else record["verdict"]] += 1
        row = _row(record)
        if row is not None:
            rows.append(row)
    # In the byte order of the paths themselves, not of their spelling ("\\x01" sorts after "A").
    rows.sort(key=lambda row: unspelled(row.path))
    return Summary(counts=tuple(counts.items()), rows=tuple(rows))
