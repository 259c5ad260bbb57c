#!/bin/sh
# Runs the hook of .pre-commit-hooks.yaml with pre-commit, offline, in a scratch repository:
# passing bundles let the commit through, a failing one stops it and is named.
#
#   pre_commit_test.sh BUILD_DIR REPO_ROOT
# Exits 77 (skipped) when pre-commit is not installed (Debian: apt-get install pre-commit).
set -eu
build=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
command -v pre-commit >/dev/null 2>&1 || { echo "pre-commit is not installed: skipped"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$build:$PATH" PRE_COMMIT_HOME="$scratch/cache" HOME="$scratch"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid

# The hook definition as a published repository offers it: a snapshot of this checkout's file.
hooks=$scratch/hooks
git init -q "$hooks"
cp "$root/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -q -m hooks
rev=$(git -C "$hooks" rev-parse HEAD)

repo=$scratch/repo
git init -q "$repo"
cd "$repo"
cat >.pre-commit-config.yaml <<CONFIG
repos:
  - repo: $hooks
    rev: $rev
    hooks:
      - id: k4z-batch
CONFIG
git add .pre-commit-config.yaml
git commit -q -m config
pre-commit install >/dev/null

fail() {
  echo "FAILED: $*"
  exit 1
}

mkdir bundles
cp "$root/examples/loan-review.json" bundles/loan.json
cp "$root/examples/federal-pass.json" bundles/federal.json
echo "not a bundle" >notes.txt
git add bundles notes.txt
git commit -q -m "passing bundles" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "the passing commit was stopped"; }
grep -q "verify evidence bundles.*Passed" "$scratch/log" || { cat "$scratch/log"; fail "the hook did not run"; }

cp "$root/tests/data/bundles/failing.json" bundles/bad.json
git add bundles/bad.json
if git commit -q -m "a failing bundle" >"$scratch/log" 2>&1; then
  cat "$scratch/log"
  fail "the commit of a failing bundle went through"
fi
grep -q "k4z-batch: FAIL bundles/bad.json" "$scratch/log" || { cat "$scratch/log"; fail "the failing bundle is not named"; }
# Only the staged file was verified, not the ones committed before.
grep -q "k4z-batch: 1 bundle: 0 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 1 FAIL, 0 input error" \
  "$scratch/log" || { cat "$scratch/log"; fail "the tally is not that of the staged file alone"; }

cp "$root/tests/data/input/trailing-comma.json" bundles/bad.json
git add bundles/bad.json
if git commit -q -m "a broken bundle" >"$scratch/log" 2>&1; then fail "the commit of a broken bundle went through"; fi
grep -q "k4z-batch: input error bundles/bad.json (k4z-verifier: bundle is not valid JSON" "$scratch/log" ||
  { cat "$scratch/log"; fail "the broken bundle is not named"; }
# Staged files named like options are bundles: none writes a report over another file, none
# makes the hook refuse every commit.
git rm -q --cached bundles/bad.json
rm bundles/bad.json
echo '{"name": "kept"}' >package.json
git add package.json
git commit -q --no-verify -m package
cp "$root/examples/federal-pass.json" ./--junit=package.json
cp "$root/examples/federal-pass.json" ./-x.json
git add -- --junit=package.json -x.json
git commit -q -m "bundles named like options" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "bundles named like options stopped the commit"; }
[ "$(cat package.json)" = '{"name": "kept"}' ] || fail "package.json was overwritten"
echo "pre-commit hook: all checks passed"
