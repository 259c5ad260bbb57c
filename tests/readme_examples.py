#!/usr/bin/env python3
"""Checks that the outputs shown in the README are what the verifier prints.

A block preceded by `<!-- output: COMMAND -->` must equal COMMAND's standard output, one preceded
by `<!-- stderr: COMMAND -->` its standard error. Commands run from the repository root, with
`./build/k4z-verify` standing for the verifier under test.
"""
import re
import subprocess
import sys


def main():
    verifier, readme = sys.argv[1], sys.argv[2]
    root = readme.rsplit("/", 1)[0] if "/" in readme else "."
    text = open(readme, encoding="utf-8").read()
    pattern = re.compile(r"<!-- (output|stderr): (.+?) -->\n```[a-z]*\n(.*?)```\n", re.S)
    passed = failed = 0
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
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
