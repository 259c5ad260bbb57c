#!/usr/bin/env python3
"""Checks that the outputs shown in the README are what the verifier prints, and that the shell
snippets of the README and of the manual pages work when copied.

    readme_examples.py VERIFIER README [MANPAGE...]

A README block preceded by `<!-- output: COMMAND -->` must equal COMMAND's standard output, one
preceded by `<!-- stderr: COMMAND -->` its standard error. Commands run from the repository root,
with `./build/k4z-verify` standing for the verifier under test.

Every `sh` block of the README, and every example (.EX to .EE) of a manual page, is a script
unless it says otherwise. The line before it says how it runs:

  <!-- runs -->            .\\" runs            must succeed
  <!-- gates: PATH -->     .\\" gates: PATH     must succeed twice in a row, and fail twice in a
                                              row once PATH holds a failing bundle (a bundle
                                              file is replaced by it, a directory receives it)
  <!-- shows -->           .\\" shows           not a script: an output, a table, or commands
                                              for machines that the test has not (a cluster)
A README block that builds the project (`cmake -S`, `dpkg-buildpackage`) is not run here: the CI
runs those builds. Any other block without one of these lines fails the check.

Each script runs by `sh` and by `sh -e` in a scratch directory, with TMPDIR inside it, and must
print the same lines under both (in any order, as parallel runs may print):
- a README script, as a user would run it in the source tree after the README's build: the
  scratch directory holds a copy of examples/ and the programs as ./build/k4z-verify and
  ./build/k4z-batch, the shared library as ./build/libk4z.so and ./build/libk4z.so.0, and
  links to the sources that the C and Python scripts build from (include/, python/). A
  `k4z-verify` or `k4z-batch` found on PATH is a stand-in that fails, since the build installs
  nothing. It must leave the directory as it found it: what it writes goes
  under TMPDIR (mktemp), never into the tree.
- a manual page's script, as a user would run it with the programs installed: both are on PATH,
  and the scratch directory holds the bundles the pages name (bundle.json, b.json,
  release/bundle.json, bundles/, each a passing example) and a file `stamp` older than them.
Either may call `ssh HOST "cd DIR && COMMAND"`: a stand-in runs COMMAND here, with the programs
on PATH, in a directory that holds the bundles once directly and once under bundles/. A script
must leave its bundles as it found them, and the source tree as well.

A script that uses jq is skipped when jq is not on PATH, and so is one that builds on the shared
library libk4z.so.0 when the build made none (a sanitized build); the run then exits with
SKIPPED_STATUS (unless something failed), which ctest reports as a skipped test.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED_STATUS = 77
SHELLS = (["sh"], ["sh", "-e"])
PROGRAMS = ("k4z-verify", "k4z-batch")
SHARED_LIBRARY_FILES = ("libk4z.so", "libk4z.so.0")
PATH_STAND_IN = """#!/bin/sh
echo "k4z-verify is not on PATH after the build; the README must call ./build/k4z-verify" >&2
exit 127
"""
SSH_STAND_IN = """#!/bin/sh
# ssh HOST "cd DIR && COMMAND": COMMAND, run in the directory standing for DIR on every host.
shift
command=$(printf '%s' "$*" | sed 's|^cd [^ ]* && ||')
cd "$K4Z_TEST_REMOTE_DIR" && PATH="$K4Z_TEST_REMOTE_PATH" exec sh -c "$command"
"""
PASSING_BUNDLE = "examples/loan-review.json"
MAN_BUNDLES = ("bundle.json", "b.json", "release/bundle.json", "bundles/loan-review.json",
               "bundles/federal-pass.json")
ROFF_ESCAPES = (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\"))


def snapshot(directory, skip=()):
    """Every file below `directory`, by relative path, with its bytes, but for `skip` subtrees."""
    files = {}
    for parent, directories, names in os.walk(directory):
        directories[:] = [d for d in directories
                          if os.path.relpath(os.path.join(parent, d), directory) not in skip]
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def write_program(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def make_scratch(scratch, verifier, root, kind):
    """Fills the scratch directory for a script of `kind` ("README" or "man"); returns the
    environment to run it in and the subtrees that hold its input bundles."""
    built = os.path.dirname(os.path.abspath(verifier))
    tools = os.path.join(scratch, ".tools")
    installed = os.path.join(tools, "installed")
    stand_in = os.path.join(tools, "not-installed")
    for directory in (installed, stand_in, os.path.join(scratch, ".tmp")):
        os.makedirs(directory)
    for program in PROGRAMS:
        os.symlink(os.path.join(built, program), os.path.join(installed, program))
        write_program(os.path.join(stand_in, program), PATH_STAND_IN.replace("k4z-verify", program))
    write_program(os.path.join(tools, "ssh"), SSH_STAND_IN)
    remote = os.path.join(tools, "remote")
    for place in ("", "bundles"):
        shutil.copytree(os.path.join(root, "examples"), os.path.join(remote, place),
                        ignore=shutil.ignore_patterns("consumer"), dirs_exist_ok=True)
    env = dict(os.environ, TMPDIR=os.path.join(scratch, ".tmp"), K4Z_TEST_REMOTE_DIR=remote,
               K4Z_TEST_REMOTE_PATH=installed + os.pathsep + os.environ["PATH"])
    if kind == "README":
        shutil.copytree(os.path.join(root, "examples"), os.path.join(scratch, "examples"))
        os.mkdir(os.path.join(scratch, "build"))
        for program in PROGRAMS:
            os.symlink(os.path.join(built, program), os.path.join(scratch, "build", program))
        for name in SHARED_LIBRARY_FILES:
            if os.path.exists(os.path.join(built, name)):
                os.symlink(os.path.join(built, name), os.path.join(scratch, "build", name))
        for tree in ("include", "python"):
            os.symlink(os.path.join(root, tree), os.path.join(scratch, tree))
        env["PATH"] = os.pathsep.join([tools, stand_in, os.environ["PATH"]])
        return env, ("examples",)
    for name in MAN_BUNDLES:
        os.makedirs(os.path.dirname(os.path.join(scratch, name)) or scratch, exist_ok=True)
        shutil.copyfile(os.path.join(root, PASSING_BUNDLE), os.path.join(scratch, name))
    with open(os.path.join(scratch, "stamp"), "w"):
        pass
    os.utime(os.path.join(scratch, "stamp"), (946684800, 946684800))  # 2000-01-01
    env["PATH"] = os.pathsep.join([tools, installed, os.environ["PATH"]])
    return env, MAN_BUNDLES


def place_failing_bundle(scratch, root, target):
    failing = os.path.join(root, "tests", "data", "bundles", "failing.json")
    destination = os.path.join(scratch, target)
    if os.path.isdir(destination):
        destination = os.path.join(destination, "failing.json")
    shutil.copyfile(failing, destination)


def inputs_of(scratch, inputs):
    """The bytes of the input bundles: whole subtrees, or single files."""
    found = {}
    for name in inputs:
        path = os.path.join(scratch, name)
        if os.path.isdir(path):
            found.update({os.path.join(name, k): v for k, v in snapshot(path).items()})
        elif os.path.exists(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def script_problems(verifier, root, kind, script, failing_target):
    """Runs the script as its marker asks; returns what went wrong, empty when nothing did."""
    problems = []
    cases = [("as shown", None, True)]
    if failing_target is not None:
        cases.append((f"with a failing bundle at {failing_target}", failing_target, False))
    for case, target, should_pass in cases:
        lines_by_shell = {}
        for shell in SHELLS:
            with tempfile.TemporaryDirectory() as scratch:
                env, inputs = make_scratch(scratch, verifier, root, kind)
                if target is not None:
                    place_failing_bundle(scratch, root, target)
                before_inputs = inputs_of(scratch, inputs)
                before_all = snapshot(scratch, skip=(".tmp", ".tools"))
                lines = []
                for attempt in ("first", "second") if failing_target is not None else ("only",):
                    run = subprocess.run(shell + ["-c", script], cwd=scratch, env=env,
                                         capture_output=True)
                    printed = run.stdout.decode(errors="replace") + run.stderr.decode(
                        errors="replace")
                    lines += sorted(printed.replace(scratch, "SCRATCH").splitlines())
                    where = f"`{' '.join(shell)}`, {case}, {attempt} run"
                    if (run.returncode == 0) != should_pass:
                        expected = "succeed" if should_pass else "fail"
                        problems.append(f"{where}: status {run.returncode}, should {expected}\n"
                                        f"--- printed\n{printed}")
                    if inputs_of(scratch, inputs) != before_inputs:
                        problems.append(f"{where}: changed its input bundles\n--- printed\n"
                                        f"{printed}")
                    if kind == "README":
                        after = snapshot(scratch, skip=(".tmp", ".tools"))
                        added = sorted(set(after) - set(before_all))
                        if added:
                            problems.append(f"{where}: wrote into the tree: {', '.join(added)}\n")
                lines_by_shell[" ".join(shell)] = lines
        # Parallel runs may print in any order, but what is printed must not depend on -e.
        if len(set(map(tuple, lines_by_shell.values()))) > 1:
            shown = "".join(f"--- `{shell}` printed (lines sorted)\n" + "\n".join(lines) + "\n"
                            for shell, lines in lines_by_shell.items())
            problems.append(f"{case}: prints otherwise under `sh -e` than under `sh`\n{shown}")
    return problems


def readme_scripts(text):
    """(marker or None, script) for every sh block of the README."""
    return [(marker or None, script) for marker, script in
            re.findall(r"(?:<!-- (runs|gates: \S+|shows) -->\n)?```sh\n(.*?)```\n", text, re.S)]


def man_scripts(text):
    """(marker or None, script) for every example of a manual page, its escapes undone."""
    found = []
    for marker, body in re.findall(r'(?:^\.\\" (runs|gates: \S+|shows)\n)?^\.EX\n(.*?)^\.EE\n',
                                   text, re.S | re.M):
        for escape, plain in ROFF_ESCAPES:
            body = body.replace(escape, plain)
        found.append((marker or None, body))
    return found


def check_outputs(verifier, root, text):
    passed = failed = 0
    pattern = re.compile(r"<!-- (output|stderr): (.+?) -->\n```[a-z]*\n(.*?)```\n", re.S)
    for stream, command, expected in pattern.findall(text):
        args = command.split()
        assert args[0] == "./build/k4z-verify", command
        run = subprocess.run([verifier] + args[1:], cwd=root, capture_output=True)
        actual = (run.stdout if stream == "output" else run.stderr).decode("utf-8")
        if actual == expected:
            passed += 1
        else:
            failed += 1
            print(f"README {stream} of `{command}` differs:\n--- shown\n{expected}--- printed\n"
                  f"{actual}")
    return passed, failed


def tree_state(root):
    """What git sees changed or added in the source tree, or None outside a git checkout."""
    if shutil.which("git") is None:
        return None
    run = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=all"],
                         capture_output=True)
    return run.stdout if run.returncode == 0 else None


def main():
    verifier, readme, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    root = os.path.dirname(os.path.abspath(readme))
    tree_before = tree_state(root)
    text = open(readme, encoding="utf-8").read()
    passed, failed = check_outputs(verifier, root, text)
    skipped = 0
    have_jq = shutil.which("jq") is not None
    # A sanitized build makes no shared library, which the C and Python scripts build on.
    have_shared_library = os.path.exists(
        os.path.join(os.path.dirname(os.path.abspath(verifier)), "libk4z.so.0"))
    sources = [("README", "README", readme_scripts(text))]
    sources += [(os.path.basename(page), "man", man_scripts(open(page, encoding="utf-8").read()))
                for page in pages]
    for name, kind, scripts in sources:
        for marker, script in scripts:
            if marker == "shows":
                continue
            if marker is None:
                if kind == "README" and re.search(r"\bcmake -S\b|\bdpkg-buildpackage\b", script):
                    continue
                failed += 1
                print(f"{name}: this block says neither how it runs nor that it is no script:\n"
                      f"{script}")
                continue
            if not have_jq and re.search(r"\bjq\b", script):
                skipped += 1
                print(f"{name} script skipped, jq is not on PATH:\n{script}")
                continue
            if not have_shared_library and re.search(r"libk4z|-lk4z", script):
                skipped += 1
                print(f"{name} script skipped, the build has no libk4z.so.0:\n{script}")
                continue
            failing_target = marker[len("gates: "):] if marker.startswith("gates: ") else None
            problems = script_problems(verifier, root, kind, script, failing_target)
            if problems:
                failed += 1
                print(f"{name} script does not work as shown:\n{script}" + "".join(
                    f"--- {problem}" for problem in problems))
            else:
                passed += 1
    if tree_state(root) != tree_before:
        failed += 1
        print("the scripts changed the source tree (git status differs)")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed or passed + skipped == 0:
        return 1
    return SKIPPED_STATUS if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
