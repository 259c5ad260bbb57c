#!/usr/bin/env python3
"""Runs the GitLab CI job shown in the README in a scratch workspace and checks its JUnit report.

    gitlab_junit_test.py BUILD_DIR REPO_ROOT

The job is the YAML block after `<!-- gitlab-ci -->` in the README. Its `script:` lines run in
order, as a GitLab runner runs them (bash, stop at the first failure), over a `bundles/` tree
of every outcome with file names that XML and Markdown must escape. Then the file named under
`artifacts: reports: junit:` must parse as XML and say, bundle by bundle, what k4z-verify says.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

# name in bundles/ -> (fixture, k4z-verify status)
BUNDLES = {
    "pass.json": ("examples/federal-pass.json", 0),
    "warn.json": ("examples/loan-review.json", 0),
    "nested/fail.json": ("tests/data/bundles/failing.json", 3),
    "nested/escapes.json": ("tests/data/bundles/escapes.json", 3),
    "broken.json": ("tests/data/input/trailing-comma.json", 2),
    "latin1.json": ("tests/data/input/invalid-utf8.json", 2),
    "odd <&>\"' |name|.json": ("tests/data/bundles/failing.json", 3),
    "tab\tand\x01control.json": ("examples/loan-review.json", 0),
}
NOT_UTF8_NAME = b"bad-\xff-name.json"


def gitlab_job(readme):
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"<!-- gitlab-ci -->\n```yaml\n(.*?)```\n", text, re.S)
    assert match, "no GitLab CI block in the README"
    lines = match.group(1).splitlines()
    script, junit, section = [], None, None
    for line in lines:
        stripped = line.strip()
        if re.match(r"^ {2}[a-z_]+:", line):
            section = stripped.rstrip(":")
        elif section == "script" and stripped.startswith("- "):
            script.append(stripped[2:])
        elif section == "artifacts" and stripped.startswith("junit:"):
            junit = stripped.split(":", 1)[1].strip()
    assert script and junit, f"script {script}, junit {junit}"
    return script, junit


def main():
    build_dir, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    script, junit = gitlab_job(os.path.join(root, "README.md"))
    workspace = tempfile.mkdtemp(prefix="k4z-gitlab-")
    failures = []
    try:
        for name, (fixture, _) in BUNDLES.items():
            path = os.path.join(workspace, "bundles", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(os.path.join(root, fixture), path)
        shutil.copyfile(os.path.join(root, "tests/data/bundles/failing.json"),
                        os.path.join(workspace.encode(), b"bundles", NOT_UTF8_NAME))
        env = dict(os.environ, PATH=build_dir + os.pathsep + os.environ["PATH"])
        status = 0
        for command in script:
            run = subprocess.run(["bash", "-eo", "pipefail", "-c", command], cwd=workspace,
                                 env=env, capture_output=True)
            status = run.returncode
            if status != 0:
                break
        # An input error wins over a failure: the job fails with 2, and the report still counts.
        if status != 2:
            failures.append(f"the job ended with {status}, not 2:\n{run.stderr.decode()}")

        tree = ElementTree.parse(os.path.join(workspace, junit))
        suites = tree.getroot()
        cases = list(suites.iter("testcase"))
        names = [case.get("name") for case in cases]
        expected_names = sorted(
            [("bundles/" + name).encode() for name in BUNDLES] + [b"bundles/" + NOT_UTF8_NAME])
        spelled = [name.replace(b"\t", b"\\x09").replace(b"\x01", b"\\x01")
                   .replace(b"\xff", b"\\xFF").decode() for name in expected_names]
        if names != spelled:
            failures.append(f"testcases {names}, expected {spelled}")
        verdicts = {name.encode(): status for name, (_, status) in BUNDLES.items()}
        verdicts[NOT_UTF8_NAME] = 3
        by_name = dict(zip(spelled, (verdicts[n[len(b"bundles/"):]] for n in expected_names)))
        for case in cases:
            status = by_name.get(case.get("name"))
            failure, error = case.find("failure"), case.find("error")
            kind = 2 if error is not None else 3 if failure is not None else 0
            if kind != status:
                failures.append(f"{case.get('name')}: reported as {kind}, k4z-verify says {status}")
            if failure is not None and "EC-3 Time-Bound Authority: FAIL" not in failure.text:
                failures.append(f"{case.get('name')}: failure text {failure.text!r}")
        counts = {"tests": len(cases),
                  "failures": sum(case.find("failure") is not None for case in cases),
                  "errors": sum(case.find("error") is not None for case in cases)}
        for element in [suites] + list(suites.iter("testsuite")):
            for key, value in counts.items():
                if element.get(key) != str(value):
                    failures.append(f"<{element.tag}> {key}={element.get(key)}, counted {value}")
        for path in ("verdicts/bundles/pass.json.verdict.json",
                     "verdicts/bundles/broken.json.error.txt", "summary.md"):
            if not os.path.isfile(os.path.join(workspace, path)):
                failures.append(f"the artifact {path} is missing")
    finally:
        shutil.rmtree(workspace)
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
