#!/usr/bin/env bash
# CI step for what ships: the man page, a Release build installed into a staging root, the
# conformance vectors and JSON Schemas run against the installed binary, and the Debian package
# (contents, fields, an install into a scratch root). Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

fail() {
  echo "ship: FAILED: $*" >&2
  exit 1
}
step() { echo "ship: $*"; }

# --- tools --------------------------------------------------------------------------------------
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v groff >/dev/null || need+=(groff)
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import jsonschema' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  need+=(python3 python3-jsonschema)
  python=/usr/bin/python3
fi
if [ ${#need[@]} -gt 0 ]; then
  step "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- man page -----------------------------------------------------------------------------------
for page in man/k4z-verify.1 man/k4z-batch.1; do
  step "checking $page with groff"
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warnings in $page:"$'\n'"$warnings"
done

# --- Release build, installed into a staging root -----------------------------------------------
step "building a Release configuration"
cmake -S "$root" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DK4Z_BUILD_TESTS=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" --parallel >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }

step "installing into a staging root"
stage=$work/stage
DESTDIR=$stage cmake --install "$work/build" --prefix /usr >/dev/null
for file in usr/bin/k4z-verify usr/share/man/man1/k4z-verify.1 \
            usr/bin/k4z-batch usr/share/man/man1/k4z-batch.1 \
            usr/share/doc/k4z-verify/README.md usr/share/doc/k4z-verify/LICENSE; do
  [ -f "$stage/$file" ] || fail "cmake --install did not install /$file"
done
[ -x "$stage/usr/bin/k4z-verify" ] || fail "/usr/bin/k4z-verify is not executable"
verifier=$stage/usr/bin/k4z-verify

step "running the installed verifier on examples/loan-review.json"
set +e
"$verifier" examples/loan-review.json >"$work/report.md"
status=$?
set -e
[ "$status" -eq 0 ] || fail "the installed verifier exited with $status on examples/loan-review.json"
[ "$(head -n 1 "$work/report.md")" = "# K4Z Portability Verifier — Report" ] ||
  fail "the report does not start with its title line"

# --- conformance vectors ------------------------------------------------------------------------
step "running the conformance vectors against the installed verifier"
sh conformance/run.sh "$verifier" >"$work/conformance.log" || {
  grep -v '^ok ' "$work/conformance.log"
  fail "conformance vectors"
}
tail -n 1 "$work/conformance.log"

# --- JSON Schemas -------------------------------------------------------------------------------
step "validating the examples against schema/bundle.schema.json"
"$python" schema/validate.py --bundle examples/*.json

# The forensic documents: one per example, and one per vector whose arguments select forensic
# mode (the first --mode form with a value) and whose run judges a bundle (status 0, 1 or 3).
mkdir "$work/forensic"
for example in examples/*.json; do
  name=$(basename "$example" .json)
  set +e
  "$verifier" --mode forensic "$example" >"$work/forensic/example-$name.json"
  status=$?
  set -e
  case $status in 0 | 1 | 3) ;; *) fail "forensic run on $example exited with $status" ;; esac
done
for vector in conformance/vectors/*/; do
  vector=${vector%/}
  [ -f "$vector/stdout-to" ] && continue
  case $(cat "$vector/expected.status") in 0 | 1 | 3) ;; *) continue ;; esac
  args=()
  if [ -f "$vector/args" ]; then
    while IFS= read -r arg || [ -n "$arg" ]; do args+=("${arg//@INPUT/input.json}"); done <"$vector/args"
  fi
  mode=
  for ((i = 0; i < ${#args[@]}; i++)); do
    if [ "${args[i]}" = "--mode" ] && [ $((i + 1)) -lt ${#args[@]} ]; then
      mode=${args[i + 1]}
      break
    fi
    case ${args[i]} in --mode=*) mode=${args[i]#--mode=}; break ;; esac
  done
  [ "$mode" = "forensic" ] || continue
  stdin=/dev/null
  [ -f "$vector/stdin" ] && stdin=$vector/stdin
  set +e
  (cd "$vector" && exec "$verifier" "${args[@]}") <"$stdin" >"$work/forensic/vector-$(basename "$vector").json"
  set -e
done
count=$(find "$work/forensic" -name '*.json' | wc -l)
step "validating $count forensic documents against schema/forensic.schema.json"
"$python" schema/validate.py --forensic "$work"/forensic/*.json >"$work/forensic.log" || {
  grep -v '^ok ' "$work/forensic.log"
  fail "forensic documents"
}

# --- Debian package -----------------------------------------------------------------------------
step "building the Debian package"
(cd "$work/build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/package/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single .deb"; fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "k4z-verify_0.2.0~alpha_${arch}.deb" ] || fail "unexpected package file name $(basename "$deb")"

step "checking the contents of $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $1, $NF}' >"$work/contents"
for entry in "-rwxr-xr-x ./usr/bin/k4z-verify" "-rw-r--r-- ./usr/share/man/man1/k4z-verify.1" \
             "-rwxr-xr-x ./usr/bin/k4z-batch" "-rw-r--r-- ./usr/share/man/man1/k4z-batch.1" \
             "-rw-r--r-- ./usr/share/doc/k4z-verify/README.md" "-rw-r--r-- ./usr/share/doc/k4z-verify/LICENSE"; do
  grep -qxF -- "$entry" "$work/contents" || fail "the package lacks $entry"
done
unexpected=$(awk '$1 !~ /^d/ {print $2}' "$work/contents" | grep -vxF -e ./usr/bin/k4z-verify \
  -e ./usr/share/man/man1/k4z-verify.1 -e ./usr/share/doc/k4z-verify/README.md \
  -e ./usr/bin/k4z-batch -e ./usr/share/man/man1/k4z-batch.1 \
  -e ./usr/share/doc/k4z-verify/LICENSE || true)
[ -z "$unexpected" ] || fail "the package holds unexpected files: $unexpected"

step "checking the control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "k4z-verify" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "0.2.0~alpha" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ -n "$(field Maintainer)" ] || fail "Maintainer is empty"
[ "$(field Description | head -n 1)" = "offline verifier for evidence bundles" ] ||
  fail "Description synopsis is '$(field Description | head -n 1)'"
[ "$(field Description | wc -l)" -gt 1 ] || fail "Description has no extended text"
# At most the C and C++ runtimes (libstdc++6 itself depends on libgcc-s1); the default static
# executable needs none.
depends=$(field Depends)
for package in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g'); do
  case $package in libc6 | libstdc++6 | libgcc-s1) ;; *) fail "unexpected dependency $package in '$depends'" ;; esac
done

step "installing the package into a scratch root with dpkg -i"
scratch=$work/dpkg-root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
# The scratch root knows no other package, so the dependencies are checked against this system
# (which needs root, as CI is).
if [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run -i "$deb" >/dev/null || fail "dpkg reports unmet dependencies for the package"
fi
dpkg --root="$scratch" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
set +e
"$scratch/usr/bin/k4z-verify" --mode summary examples/loan-review.json >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || fail "the verifier installed by dpkg exited with $status"
[ -f "$scratch/usr/share/man/man1/k4z-verify.1" ] || fail "dpkg did not install the man page"

step "all checks passed"
