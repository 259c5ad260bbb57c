#!/bin/bash
# Runs the bash completion of k4z-batch as bash would, and checks that the three completions
# offer every option that k4z-batch --help lists; zsh and fish parse theirs where installed.
#
#   completions_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
completions=$build/completions
fail() {
  echo "FAILED: $*"
  exit 1
}

# shellcheck source=/dev/null
. "$completions/k4z-batch"
complete_words() {  # The words offered for the command line "$@", the last word being completed.
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _k4z_batch
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir verdicts
touch verdicts.json

[ "$(complete_words k4z-batch --ju)" = "--junit --junit-time " ] ||
  fail "--ju: $(complete_words k4z-batch --ju)"
[ "$(complete_words k4z-batch --merge-s)" = "--merge-sarif --merge-summary " ] ||
  fail "--merge-s: $(complete_words k4z-batch --merge-s)"
[ "$(complete_words k4z-batch --mode '')" = "forensic report summary " ] ||
  fail "--mode: $(complete_words k4z-batch --mode '')"
[ "$(complete_words k4z-batch --out ver)" = "verdicts " ] || fail "--out: $(complete_words k4z-batch --out ver)"
[ "$(complete_words k4z-batch --sarif ver)" = "verdicts verdicts.json " ] ||
  fail "--sarif: $(complete_words k4z-batch --sarif ver)"
[ "$(complete_words k4z-batch -j '')" = " " ] || fail "-j: $(complete_words k4z-batch -j '')"
# After --, only paths.
[ "$(complete_words k4z-batch -- --ju)" = " " ] || fail "after --: $(complete_words k4z-batch -- --ju)"

# Every option of --help, in each completion.
options=$("$build/k4z-batch" --help | grep -oE '^  (-[a-z0-9]( [A-Z/]+)?, )?--[a-z-]*' |
  grep -oE -- '--[a-z-]*$' | sort -u)
[ -n "$options" ] || fail "no options in --help"
for option in $options; do
  [ "$option" = "--" ] && continue
  case " $(complete_words k4z-batch "$option")" in
    *" $option "*) ;;
    *) fail "bash does not offer $option" ;;
  esac
  grep -q -- "'$option[=[]" "$completions/_k4z-batch" ||
    grep -q -- ",$option[=}]" "$completions/_k4z-batch" || fail "zsh does not offer $option"
  grep -q -- " -l ${option#--}\( \|$\)" "$completions/k4z-batch.fish" || fail "fish does not offer $option"
done
if command -v zsh >/dev/null; then zsh -n "$completions/_k4z-batch" || fail "zsh cannot parse _k4z-batch"; fi
if command -v fish >/dev/null; then fish -n "$completions/k4z-batch.fish" || fail "fish cannot parse k4z-batch.fish"; fi
echo "completions: all checks passed"
