#!/usr/bin/env python3
"""Runs the steps of action.yml as a GitHub runner would, and checks what they leave.

    github_action_test.py BUILD_DIR REPO_ROOT

The runner's side is played here: the inputs become the environment that each step's `env:`
block names (`${{ inputs.NAME }}` replaced by the value given or the input's default), and
GITHUB_OUTPUT, GITHUB_STEP_SUMMARY, GITHUB_ACTION_PATH and RUNNER_TEMP are provided. The
action's YAML is read with a small reader for the subset it uses, so the test needs nothing
beyond Python.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

INPUT_REFERENCE = re.compile(r"^\$\{\{ inputs\.([a-z-]+) \}\}$")
OUTPUT_REFERENCE = re.compile(r"^\$\{\{ steps\.([a-z-]+)\.outputs\.([a-z-]+) \}\}$")


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def unquote(value):
    value = value.strip()
    if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
        return value[1:-1]
    return value


def block(lines, start, parent_indent):
    """The lines after `start` indented deeper than `parent_indent`."""
    end = start + 1
    while end < len(lines) and (not lines[end].strip() or indent_of(lines[end]) > parent_indent):
        end += 1
    return lines[start + 1:end]


def mapping(lines):
    """A mapping of the keys at the shallowest indent of `lines` to their own lines."""
    keys = {}
    if not any(line.strip() for line in lines):
        return keys
    indent = min(indent_of(line) for line in lines if line.strip())
    for i, line in enumerate(lines):
        if line.strip() and indent_of(line) == indent and not line.lstrip().startswith("- "):
            key, _, value = line.strip().partition(":")
            keys[key] = (value.strip(), block(lines, i, indent))
    return keys


def read_action(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    top = mapping(lines)
    inputs = {}
    for name, (_, body) in mapping(top["inputs"][1]).items():
        fields = mapping(body)
        inputs[name] = {
            "default": unquote(fields["default"][0]) if "default" in fields else None,
            "required": fields.get("required", ("false",))[0] == "true",
        }
    outputs = {name: unquote(mapping(body)["value"][0])
               for name, (_, body) in mapping(top["outputs"][1]).items()}
    runs = mapping(top["runs"][1])
    assert runs["using"][0] == "composite", runs["using"]
    steps = []
    step_lines = runs["steps"][1]
    starts = [i for i, line in enumerate(step_lines) if line.lstrip().startswith("- ")]
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(step_lines)
        raw = step_lines[start:end]
        first_indent = indent_of(raw[0]) + 2
        raw = [" " * first_indent + raw[0].lstrip()[2:]] + raw[1:]
        fields = mapping(raw)
        if "run" not in fields:
            # A step that uses another action: kept for the test to check what it is given.
            steps.append({"uses": fields["uses"][0], "if": fields.get("if", ("",))[0],
                          "with": {key: unquote(value)
                                   for key, (value, _) in mapping(fields["with"][1]).items()}})
            continue
        env = {key: unquote(value) for key, (value, _) in mapping(fields.get("env", ("", []))[1]).items()}
        run_indent = min(indent_of(line) for line in fields["run"][1] if line.strip())
        script = "\n".join(line[run_indent:] for line in fields["run"][1]).rstrip("\n") + "\n"
        steps.append({"id": fields.get("id", ("",))[0], "shell": fields["shell"][0],
                      "env": env, "run": script})
    return inputs, outputs, steps


class Runner:
    def __init__(self, action_path, inputs, outputs, steps, build_dir):
        self.action_path = action_path
        self.inputs, self.outputs, self.steps = inputs, outputs, steps
        self.build_dir = build_dir

    def run(self, workspace, given, with_path=True):
        """Runs every step; returns (status of the last step run, outputs, step summary)."""
        temp = tempfile.mkdtemp(dir=workspace, prefix="runner-temp-")
        output_file = os.path.join(workspace, "github_output")
        summary_file = os.path.join(workspace, "step_summary")
        with open(output_file, "w"):
            pass
        with open(summary_file, "w") as summary:
            summary.write("Earlier step's summary.\n")
        for name in given:
            assert name in self.inputs, f"no input {name}"
        status = 0
        step_outputs = {}
        for step in self.steps:
            if "uses" in step:
                continue
            env = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/"),
                   "GITHUB_OUTPUT": output_file, "GITHUB_STEP_SUMMARY": summary_file,
                   "GITHUB_ACTION_PATH": self.action_path, "RUNNER_TEMP": temp,
                   "GITHUB_WORKSPACE": workspace}
            if with_path:
                env["PATH"] = self.build_dir + os.pathsep + env["PATH"]
            for key, value in step["env"].items():
                reference = INPUT_REFERENCE.match(value)
                assert reference, f"{key}: {value} is not an input"
                name = reference.group(1)
                assert name in self.inputs, f"{key} names no input {name}"
                if name in given:
                    env[key] = given[name]
                else:
                    assert not self.inputs[name]["required"], f"input {name} is required"
                    env[key] = self.inputs[name]["default"] or ""
            assert step["shell"] == "bash"
            run = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c",
                                  step["run"]], cwd=workspace, env=env, capture_output=True)
            status = run.returncode
            self.last_log = run.stdout.decode() + run.stderr.decode()
            with open(output_file) as written:
                for line in written.read().splitlines():
                    key, _, value = line.partition("=")
                    step_outputs[(step["id"], key)] = value
            if status != 0:
                break
        action_outputs = {}
        for name, value in self.outputs.items():
            reference = OUTPUT_REFERENCE.match(value)
            assert reference, f"output {name}: {value}"
            key = (reference.group(1), reference.group(2))
            if key in step_outputs:
                action_outputs[name] = step_outputs[key]
        return status, action_outputs, open(summary_file).read()


def make_workspace(root, bundles):
    workspace = tempfile.mkdtemp(prefix="k4z-action-")
    for name, source in bundles.items():
        path = os.path.join(workspace, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(root, source), path)
    return workspace


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main():
    build_dir, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    batch = os.path.join(build_dir, "k4z-batch")
    inputs, outputs, steps = read_action(os.path.join(root, "action.yml"))
    runner = Runner(root, inputs, outputs, steps, build_dir)
    failures = []

    # A mixed tree: every verdict the examples give and an input error.
    workspace = make_workspace(root, {
        "bundles/pass.json": "examples/federal-pass.json",
        "bundles/warn.json": "examples/loan-review.json",
        "bundles/sub/fail.json": "tests/data/bundles/failing.json",
        "more/broken.json": "tests/data/input/trailing-comma.json",
    })
    status, out, summary = runner.run(workspace, {"paths": "bundles\nmore/broken.json\n",
                                                  "mode": "summary", "jobs": "2",
                                                  "build": "false"})
    check(status == 2, f"mixed: step status {status}\n{runner.last_log}", failures)
    expected = {"status": "input-error", "exit-code": "2", "total": "4", "pass": "1",
                "pass-with-warnings": "1", "inconclusive": "0", "fail": "1", "input-error": "1"}
    for key, value in expected.items():
        check(out.get(key) == value, f"mixed: output {key} is {out.get(key)!r}, not {value!r}",
              failures)
    check(summary == "Earlier step's summary.\n" + open(out["summary"]).read(),
          "mixed: the summary output is not what was appended", failures)
    check(summary.startswith("Earlier step's summary.\n### k4z-batch: 4 bundles, 2 did not pass\n"),
          f"mixed: the summary was not appended:\n{summary}", failures)
    check("| bundles/sub/fail.json | FAIL |" in summary, "mixed: no row for the failure", failures)
    tree = ElementTree.parse(out["junit"])
    cases = [case.get("name") for case in tree.iter("testcase")]
    check(cases == ["bundles/pass.json", "bundles/sub/fail.json", "bundles/warn.json",
                    "more/broken.json"], f"mixed: JUnit cases {cases}", failures)
    verdict = os.path.join(out["out"], "bundles/warn.json.verdict.txt")
    alone = subprocess.run([os.path.join(build_dir, "k4z-verify"), "--mode", "summary",
                            "bundles/warn.json"], cwd=workspace, capture_output=True)
    check(os.path.exists(verdict) and open(verdict, "rb").read() == alone.stdout,
          "mixed: the summary output differs from k4z-verify's", failures)
    check(not os.path.exists(os.path.join(workspace, "bundles/warn.json.verdict.txt")),
          "mixed: an output landed in the input tree", failures)

    # One annotation per bundle that did not pass, saying why, and past the cap a notice.
    check("::error file=bundles/sub/fail.json,title=k4z-batch%3A FAIL::EC-3 FAIL: "
          "authority_id_used auth-unknown not present in bundle.authorities (and 8 more)\n"
          in runner.last_log, f"mixed: no annotation for the failure\n{runner.last_log}", failures)
    check("::error file=more/broken.json,title=k4z-batch%3A input error::k4z-verifier: bundle is "
          "not valid JSON: trailing comma at line 2 column 19\n" in runner.last_log,
          f"mixed: no annotation for the input error\n{runner.last_log}", failures)
    check("::warning" not in runner.last_log and "::notice" not in runner.last_log,
          f"mixed: an annotation for a bundle that passed\n{runner.last_log}", failures)
    records = [json.loads(line) for line in open(out["jsonl"], encoding="utf-8")]
    check([r["path"] for r in records] == cases, f"mixed: JSON Lines {records}", failures)
    check(json.load(open(out["sarif"]))["version"] == "2.1.0", "mixed: no SARIF report", failures)
    status, out, _ = runner.run(workspace, {"paths": "bundles\nmore", "annotations": "1",
                                            "build": "false"})
    annotations = [line for line in runner.last_log.splitlines() if line.startswith("::")]
    check(annotations == [
        "::error file=bundles/sub/fail.json,title=k4z-batch%3A FAIL::EC-3 FAIL: authority_id_used "
        "auth-unknown not present in bundle.authorities (and 8 more)",
        "::notice title=k4z-batch::1 more bundle did not pass: see the job summary and the JUnit, "
        "SARIF and JSON Lines reports"], f"capped: annotations {annotations}", failures)
    upload = [step for step in steps if "uses" in step]
    check(len(upload) == 1 and upload[0]["uses"] == "github/codeql-action/upload-sarif@v3"
          and upload[0]["with"].get("sarif_file") == "${{ steps.run.outputs.sarif }}"
          and "inputs.upload-sarif == 'true'" in upload[0]["if"],
          f"the SARIF upload step is {upload}", failures)

    # An empty directory fails the step: a job pointed at the wrong place says so.
    os.makedirs(os.path.join(workspace, "empty"))
    status, out, _ = runner.run(workspace, {"paths": "empty", "build": "false"})
    check(status == 2 and out.get("total") == "0", f"empty: status {status}, outputs {out}",
          failures)
    status, out, _ = runner.run(workspace, {"paths": "empty", "fail-on-empty": "false",
                                            "build": "false"})
    check(status == 0, f"empty allowed: status {status}, outputs {out}", failures)

    # Failing bundles need not fail the step; the verifier named explicitly, not on PATH.
    status, out, _ = runner.run(workspace, {"paths": "bundles", "fail-on-verdict": "false",
                                            "verifier": batch}, with_path=False)
    check(status == 0, f"no-fail: step status {status}\n{runner.last_log}", failures)
    check(out.get("status") == "fail" and out.get("exit-code") == "3" and out.get("total") == "3",
          f"no-fail: outputs {out}", failures)
    check(out.get("out", "").startswith(workspace + "/runner-temp-"),
          f"no-fail: default out {out.get('out')}", failures)

    # Everything passes.
    status, out, summary = runner.run(workspace, {"paths": "bundles/pass.json\nbundles/warn.json",
                                                  "build": "false"})
    check(status == 0 and out.get("status") == "pass" and out.get("total") == "2",
          f"pass: status {status}, outputs {out}\n{runner.last_log}", failures)
    check("### k4z-batch: 2 bundles, all passed\n" in summary, "pass: summary", failures)

    # No verifier and no building allowed: the step fails before it writes anything.
    status, out, summary = runner.run(workspace, {"paths": "bundles", "build": "false"},
                                      with_path=False)
    check(status != 0 and out == {} and summary == "Earlier step's summary.\n",
          f"no verifier: status {status}, outputs {out}", failures)

    # A usage error fails the step even when verdicts may not.
    status, out, _ = runner.run(workspace, {"paths": "bundles", "mode": "fancy",
                                            "fail-on-verdict": "false", "build": "false"})
    check(status == 64 and out.get("status") == "usage-error" and "total" not in out,
          f"usage: status {status}, outputs {out}", failures)

    shutil.rmtree(workspace)
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
