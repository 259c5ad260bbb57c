#!/usr/bin/env python3
"""Rewrites the expected outputs of conformance vectors from a verifier binary.

    regenerate.py VERIFIER (NAME... | --all) [--diff] [--dry-run]

Runs each named vector (or, with --all, every vector) exactly as run.sh does and writes
expected.stdout, expected.stderr and expected.status from what VERIFIER printed. A vector that
checks its stderr with expected.stderr.contains keeps that file; the script only says whether the
text is still found. For every vector it prints what changed; --diff adds a unified diff of each
changed file and --dry-run writes nothing. The new expectations are only as right as the binary:
read the diff against the rules of the format before committing it.
"""

import contextlib
import difflib
import os
import pathlib
import shutil
import subprocess
import sys

VECTORS = pathlib.Path(__file__).resolve().parent / "vectors"
EXPECTED = ("expected.stdout", "expected.stderr", "expected.status")


def arguments(vector):
    """The vector's argument list: one argument per line, @INPUT standing for its input file."""
    path = vector / "args"
    if not path.exists():
        return []
    text = path.read_bytes().decode("utf-8")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line.replace("@INPUT", "input.json") for line in lines]


def run(verifier, vector):
    """Runs the verifier as run.sh does; returns the bytes expected.* would hold."""
    def target(name):
        """The device a stream goes to, or None when it is captured."""
        path = vector / name
        return path.read_text(encoding="utf-8").split("\n")[0] if path.exists() else None

    stdin_path = vector / "stdin"
    stdout_to, stderr_to = target("stdout-to"), target("stderr-to")
    with contextlib.ExitStack() as files:
        stdin = files.enter_context(open(stdin_path if stdin_path.exists() else os.devnull, "rb"))
        stdout = files.enter_context(open(stdout_to, "wb")) if stdout_to else subprocess.PIPE
        stderr = files.enter_context(open(stderr_to, "wb")) if stderr_to else subprocess.PIPE
        done = subprocess.run([verifier, *arguments(vector)], cwd=vector, stdin=stdin,
                              stdout=stdout, stderr=stderr)
    return {"expected.stdout": done.stdout or b"", "expected.stderr": done.stderr or b"",
            "expected.status": f"{done.returncode}\n".encode()}


def describe(old, new):
    if old is None:
        return "created"
    old_lines = old.decode("utf-8", "replace").splitlines()
    new_lines = new.decode("utf-8", "replace").splitlines()
    diff = list(difflib.unified_diff(old_lines, new_lines, lineterm="", n=0))[2:]
    added = sum(1 for line in diff if line.startswith("+"))
    removed = sum(1 for line in diff if line.startswith("-"))
    return f"{len(old)} -> {len(new)} bytes, +{added} -{removed} lines"


def show_diff(vector, name, old, new):
    old_text = (old or b"").decode("utf-8", "replace").splitlines(keepends=True)
    new_text = new.decode("utf-8", "replace").splitlines(keepends=True)
    sys.stdout.writelines(difflib.unified_diff(old_text, new_text, f"a/{vector.name}/{name}",
                                               f"b/{vector.name}/{name}"))
    if new_text and not new_text[-1].endswith("\n"):
        sys.stdout.write("\n\\ No newline at end of file\n")


def regenerate(verifier, vector, show, dry_run):
    actual = run(verifier, vector)
    changes = []
    contains = vector / "expected.stderr.contains"
    for name in EXPECTED:
        if name == "expected.stderr" and contains.exists():
            needle = contains.read_bytes().split(b"\n")[0]
            if not needle or needle not in actual[name]:
                changes.append("expected.stderr.contains NO LONGER MATCHES stderr "
                               f"{actual[name][:160]!r} (file kept; fix it by hand)")
            continue
        path = vector / name
        old = path.read_bytes() if path.exists() else None
        if old == actual[name]:
            continue
        changes.append(f"{name} {describe(old, actual[name])}")
        if show:
            show_diff(vector, name, old, actual[name])
        if not dry_run:
            path.write_bytes(actual[name])
    if changes:
        print(f"{'would update' if dry_run else 'updated'} {vector.name}: " + "; ".join(changes))
    else:
        print(f"unchanged {vector.name}")
    return bool(changes)


def main(argv):
    flags = {a for a in argv if a.startswith("--")}
    names = [a for a in argv if not a.startswith("--")]
    unknown = flags - {"--all", "--diff", "--dry-run"}
    if unknown or len(names) < 1 or (("--all" in flags) == (len(names) > 1)):
        sys.stderr.write(__doc__)
        return 2
    verifier = names[0]
    if os.sep not in verifier:
        verifier = shutil.which(verifier) or verifier
    verifier = os.path.abspath(verifier)
    if not os.access(verifier, os.X_OK):
        sys.stderr.write(f"regenerate.py: {verifier} is not executable\n")
        return 2
    if "--all" in flags:
        vectors = sorted(p for p in VECTORS.iterdir() if p.is_dir())
    else:
        vectors = [VECTORS / n for n in names[1:]]
        missing = [v.name for v in vectors if not v.is_dir()]
        if missing:
            sys.stderr.write(f"regenerate.py: no such vector: {', '.join(missing)}\n")
            return 2
    changed = sum(regenerate(verifier, v, "--diff" in flags, "--dry-run" in flags) for v in vectors)
    print(f"{changed} of {len(vectors)} vectors {'would change' if '--dry-run' in flags else 'changed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
