#!/usr/bin/env python3
"""Checks that the outputs shown in the README are what the verifier prints.

A block preceded by `<!-- output: COMMAND -->` must equal COMMAND's standard output, one preceded
by `<!-- stderr: COMMAND -->` its standard error. Commands run from the repository root, with
`./build/k4z-verify` standing for the verifier under test. A block preceded by `<!-- runs -->` is
a shell script that must succeed, run with the verifier on PATH in a scratch directory holding a
copy of examples/. A script that uses jq is skipped when jq is not on PATH; the run then exits
with SKIPPED_STATUS (unless something failed), which ctest reports as a skipped test.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED_STATUS = 77


def run_script(verifier, root, script):
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copytree(os.path.join(root, "examples"), os.path.join(scratch, "examples"))
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(verifier)) + os.pathsep + env["PATH"]
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=scratch, env=env,
                             capture_output=True)
        return run.returncode, run.stdout.decode() + run.stderr.decode()


def main():
    verifier, readme = sys.argv[1], sys.argv[2]
    root = readme.rsplit("/", 1)[0] if "/" in readme else "."
    text = open(readme, encoding="utf-8").read()
    pattern = re.compile(r"<!-- (output|stderr): (.+?) -->\n```[a-z]*\n(.*?)```\n", re.S)
    passed = failed = skipped = 0
    have_jq = shutil.which("jq") is not None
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
    for script in re.findall(r"<!-- runs -->\n```sh\n(.*?)```\n", text, re.S):
        if not have_jq and re.search(r"\bjq\b", script):
            skipped += 1
            print(f"README script skipped, jq is not on PATH:\n{script}")
            continue
        status, printed = run_script(verifier, root, script)
        if status == 0:
            passed += 1
        else:
            failed += 1
            print(f"README script failed with status {status}:\n{script}--- printed\n{printed}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed or passed + skipped == 0:
        return 1
    return SKIPPED_STATUS if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
