#!/usr/bin/env python3
"""Checks that the outputs shown in the README are what the verifier prints, and that its shell
snippets work when copied.

A block preceded by `<!-- output: COMMAND -->` must equal COMMAND's standard output, one preceded
by `<!-- stderr: COMMAND -->` its standard error. Commands run from the repository root, with
`./build/k4z-verify` standing for the verifier under test.

A `sh` block preceded by `<!-- runs -->` or `<!-- gates: PATH -->` is a script, run the way a user
would run it after the README's build: by `sh` (without and with `-e`) in a scratch directory that
holds a copy of examples/ and the verifier as ./build/k4z-verify. A `k4z-verify` found on PATH
there is a stand-in that fails, since the build installs nothing. Every script must leave
examples/ as it found it, whatever it writes elsewhere. A `runs` script must succeed. A `gates`
script must succeed twice in a row, and must fail, twice in a row, once PATH holds a failing
bundle: a bundle file is replaced by it, a directory receives it as one more file. A script that
uses jq is skipped when jq is not on PATH; the run then exits with SKIPPED_STATUS (unless something
failed), which ctest reports as a skipped test; so is a script that builds on the shared library
libk4z.so.0 when the build made none (a sanitized build).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED_STATUS = 77
SHELLS = (["sh"], ["sh", "-e"])
PATH_STAND_IN = """#!/bin/sh
echo "k4z-verify is not on PATH after the build; the README must call ./build/k4z-verify" >&2
exit 127
"""


def snapshot(directory):
    """Every file below `directory`, by relative path, with its bytes."""
    files = {}
    for parent, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def make_scratch(scratch, verifier, root):
    shutil.copytree(os.path.join(root, "examples"), os.path.join(scratch, "examples"))
    os.mkdir(os.path.join(scratch, "build"))
    stand_in = os.path.join(scratch, "not-installed")
    os.mkdir(stand_in)
    # The programs the build makes, beside each other; none of them is on PATH.
    for program in ("k4z-verify", "k4z-batch"):
        built = os.path.join(os.path.dirname(os.path.abspath(verifier)), program)
        if os.path.exists(built):
            os.symlink(built, os.path.join(scratch, "build", program))
        with open(os.path.join(stand_in, program), "w") as f:
            f.write(PATH_STAND_IN.replace("k4z-verify", program))
        os.chmod(os.path.join(stand_in, program), 0o755)
    # The shared library beside them, and the sources the C and Python snippets build from.
    for name in ("libk4z.so", "libk4z.so.0"):
        built = os.path.join(os.path.dirname(os.path.abspath(verifier)), name)
        if os.path.exists(built):
            os.symlink(built, os.path.join(scratch, "build", name))
    for tree in ("include", "python"):
        os.symlink(os.path.join(os.path.abspath(root), tree), os.path.join(scratch, tree))
    env = dict(os.environ)
    env["PATH"] = stand_in + os.pathsep + env["PATH"]
    return env


def place_failing_bundle(scratch, root, target):
    failing = os.path.join(root, "tests", "data", "bundles", "failing.json")
    destination = os.path.join(scratch, target)
    if os.path.isdir(destination):
        destination = os.path.join(destination, "failing.json")
    shutil.copyfile(failing, destination)


def script_problems(verifier, root, script, failing_target):
    """Runs the script as its marker asks; returns what went wrong, empty when nothing did."""
    problems = []
    cases = [("as shown", None, True)]
    if failing_target is not None:
        cases.append((f"with a failing bundle at {failing_target}", failing_target, False))
    for shell in SHELLS:
        for case, target, should_pass in cases:
            with tempfile.TemporaryDirectory() as scratch:
                env = make_scratch(scratch, verifier, root)
                if target is not None:
                    place_failing_bundle(scratch, root, target)
                inputs = snapshot(os.path.join(scratch, "examples"))
                for attempt in ("first", "second") if failing_target is not None else ("only",):
                    run = subprocess.run(shell + ["-c", script], cwd=scratch, env=env,
                                         capture_output=True)
                    printed = run.stdout.decode() + run.stderr.decode()
                    where = f"`{' '.join(shell)}`, {case}, {attempt} run"
                    if (run.returncode == 0) != should_pass:
                        expected = "succeed" if should_pass else "fail"
                        problems.append(f"{where}: status {run.returncode}, should {expected}\n"
                                        f"--- printed\n{printed}")
                    if snapshot(os.path.join(scratch, "examples")) != inputs:
                        problems.append(f"{where}: wrote into examples/\n--- printed\n{printed}")
    return problems


def main():
    verifier, readme = sys.argv[1], sys.argv[2]
    root = readme.rsplit("/", 1)[0] if "/" in readme else "."
    text = open(readme, encoding="utf-8").read()
    pattern = re.compile(r"<!-- (output|stderr): (.+?) -->\n```[a-z]*\n(.*?)```\n", re.S)
    passed = failed = skipped = 0
    have_jq = shutil.which("jq") is not None
    # A sanitized build makes no shared library, which the C and Python scripts build on.
    have_shared_library = os.path.exists(
        os.path.join(os.path.dirname(os.path.abspath(verifier)), "libk4z.so.0"))
    for stream, command, expected in pattern.findall(text):
        args = command.split()
        assert args[0] == "./build/k4z-verify", command
        run = subprocess.run([verifier] + args[1:], cwd=root, capture_output=True)
        actual = (run.stdout if stream == "output" else run.stderr).decode("utf-8")
        if actual == expected:
            passed += 1
        else:
            failed += 1
            print(f"README {stream} of `{command}` differs:\n--- shown\n{expected}--- printed\n{actual}")
    snippets = re.findall(r"<!-- (runs|gates: (\S+)) -->\n```sh\n(.*?)```\n", text, re.S)
    for _, failing_target, script in snippets:
        if not have_jq and re.search(r"\bjq\b", script):
            skipped += 1
            print(f"README script skipped, jq is not on PATH:\n{script}")
            continue
        if not have_shared_library and re.search(r"libk4z|-lk4z", script):
            skipped += 1
            print(f"README script skipped, the build has no libk4z.so.0:\n{script}")
            continue
        problems = script_problems(verifier, root, script, failing_target or None)
        if problems:
            failed += 1
            print(f"README script does not work as shown:\n{script}" + "".join(
                f"--- {problem}" for problem in problems))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed or passed + skipped == 0:
        return 1
    return SKIPPED_STATUS if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
