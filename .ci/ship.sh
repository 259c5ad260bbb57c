#!/usr/bin/env bash
# CI step for what ships: a Release build installed into a staging root (man pages, both
# programs, conformance vectors and JSON Schemas run from the installed copy), the Debian
# packages (the commands, the -dev files, libk4z0, python3-k4z) built twice in separate build
# trees and compared byte for byte, their contents, fields, archive dates and lintian's
# verdict, then an install of all into a scratch root with programs built against it. Exits
# non-zero on the first failure.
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
command -v git >/dev/null || need+=(git)
command -v groff >/dev/null || need+=(groff)
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v readelf >/dev/null || need+=(binutils)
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

# Every date in the packages is the last commit's, so that two builds of it are identical.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
step "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

# The version, from its one source, and what follows from it.
project_version=$(sed -n 's/^project(k4z_verify VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
prerelease=$(sed -n 's/^set(K4Z_PRERELEASE "\(.*\)")$/\1/p' cmake/version.cmake)
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"
package_version=$project_version${prerelease:+~$prerelease}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
step "version $project_version, package version $package_version, $arch ($multiarch)"

# A Release build configured for /usr, as the packages install there (the library directory
# is then the multiarch one).
build_release() {
  local dir=$1
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DK4Z_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; fail "configure"; }
  cmake --build "$dir" -j8 >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; fail "build"; }
}

# --- Release build, installed into a staging root -----------------------------------------------
step "building a Release configuration"
build_release "$work/build"

programs=(k4z-verify k4z-batch)
step "checking the man pages with groff"
man_date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%B %Y')
for program in "${programs[@]}"; do
  man_page=$work/build/generated/man/$program.1
  warnings=$(groff -man -ww -z "$man_page" 2>&1) || fail "groff failed on $program.1"
  [ -z "$warnings" ] || fail "groff warnings in $program.1:"$'\n'"$warnings"
  expected_title=".TH ${program^^} 1 \"$man_date\" \"k4z-verify $package_version\" \"User Commands\""
  title=$(grep -m 1 '^\.TH ' "$man_page")
  [ "$title" = "$expected_title" ] || fail "the title line of $program.1 is '$title', not '$expected_title'"
done

step "installing into a staging root"
stage=$work/stage
DESTDIR=$stage cmake --install "$work/build" --prefix /usr >/dev/null
for file in usr/bin/k4z-verify usr/share/man/man1/k4z-verify.1.gz \
            usr/bin/k4z-batch usr/share/man/man1/k4z-batch.1.gz usr/share/doc/k4z-verify/README.md \
            usr/share/doc/k4z-verify/copyright usr/share/doc/k4z-verify/changelog.gz \
            usr/include/k4z/version.h "usr/lib/$multiarch/libk4z_core.a" \
            usr/include/k4z/k4z.h "usr/lib/$multiarch/libk4z.so.$project_version" \
            "usr/lib/$multiarch/pkgconfig/k4z-c.pc" \
            "usr/lib/$multiarch/pkgconfig/k4z.pc" "usr/lib/$multiarch/cmake/k4z/k4zConfig.cmake" \
            usr/share/k4z-verify/conformance/run.sh usr/share/k4z-verify/schema/validate.py; do
  [ -f "$stage/$file" ] || fail "cmake --install did not install /$file"
done
for program in "${programs[@]}"; do
  [ -x "$stage/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
verifier=$stage/usr/bin/k4z-verify
batch=$stage/usr/bin/k4z-batch
data=$stage/usr/share/k4z-verify

step "running the installed verifier on examples/loan-review.json"
set +e
"$verifier" examples/loan-review.json >"$work/report.md"
status=$?
set -e
[ "$status" -eq 0 ] || fail "the installed verifier exited with $status on examples/loan-review.json"
[ "$(head -n 1 "$work/report.md")" = "# K4Z Portability Verifier — Report" ] ||
  fail "the report does not start with its title line"

step "running the installed k4z-batch on examples/"
# The reports go to files of their own: the batch replaces a regular file it writes, so
# /dev/stdout redirected to a file would be replaced too.
examples=$(find examples -maxdepth 1 -name '*.json' | wc -l)
set +e
"$batch" --mode report --out "$work/batch" --summary "$work/batch-summary.md" examples 2>"$work/batch.log"
status=$?
set -e
[ "$status" -eq 0 ] || { cat "$work/batch.log"; fail "the installed k4z-batch exited with $status on examples/"; }
[ "$(head -n 1 "$work/batch-summary.md")" = "### k4z-batch: $examples bundles, all passed" ] ||
  fail "the batch summary starts with '$(head -n 1 "$work/batch-summary.md")'"
# Each bundle gets the bytes that the verifier prints for it.
for example in examples/*.json; do
  "$verifier" --mode report "$example" | cmp -s - "$work/batch/$example.verdict.md" ||
    fail "k4z-batch and k4z-verify differ on $example"
done

# --- conformance vectors ------------------------------------------------------------------------
step "running the installed conformance runner against the installed verifier"
sh "$data/conformance/run.sh" "$verifier" >"$work/conformance.log" || {
  grep -v '^ok ' "$work/conformance.log"
  fail "conformance vectors"
}
tail -n 1 "$work/conformance.log"
[ "$(grep -c '^ok ' "$work/conformance.log")" -eq "$(find conformance/vectors -mindepth 1 -maxdepth 1 -type d | wc -l)" ] ||
  fail "the installed runner did not run every vector of conformance/vectors"

# --- JSON Schemas -------------------------------------------------------------------------------
step "validating the examples with the installed schema/bundle.schema.json"
"$python" "$data/schema/validate.py" --bundle examples/*.json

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
step "validating $count forensic documents with the installed schema/forensic.schema.json"
"$python" "$data/schema/validate.py" --forensic "$work"/forensic/*.json >"$work/forensic.log" || {
  grep -v '^ok ' "$work/forensic.log"
  fail "forensic documents"
}

# --- Debian packages, built twice -----------------------------------------------------------------
package() {
  local build=$1 out=$2
  (cd "$build" && cpack -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; fail "cpack in $build"; }
}
step "building the Debian packages"
package "$work/build" "$work/package"
program_deb=$work/package/k4z-verify_${package_version}_${arch}.deb
dev_deb=$work/package/k4z-verify-dev_${package_version}_${arch}.deb
lib_deb=$work/package/libk4z0_${package_version}_${arch}.deb
py_deb=$work/package/python3-k4z_${package_version}_all.deb
made=$(find "$work/package" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | tr '\n' ' ')
[ "$made" = "$(basename "$dev_deb") $(basename "$program_deb") $(basename "$lib_deb") $(basename "$py_deb") " ] ||
  fail "cpack made $made"

step "building them again in a second build tree, and comparing"
build_release "$work/build-again"
package "$work/build-again" "$work/package-again"
for deb in "$program_deb" "$dev_deb" "$lib_deb" "$py_deb"; do
  cmp "$deb" "$work/package-again/$(basename "$deb")" ||
    fail "two builds of one commit gave different $(basename "$deb")"
done

# Lists "MODE PATH" of the files (not the directories) of a package.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $1, $NF}' | sort; }
# Compares the file list of a package with the expected one, given as "MODE PATH" lines.
check_contents() {
  local deb=$1 expected=$2
  files_of "$deb" >"$work/contents"
  sort "$expected" | diff -u - "$work/contents" >"$work/contents.diff" ||
    fail "$(basename "$deb") does not hold what it should (- missing, + unexpected):"$'\n'"$(cat "$work/contents.diff")"
}

step "checking the contents of $(basename "$program_deb")"
cat >"$work/expected-program" <<END
-rwxr-xr-x ./usr/bin/k4z-verify
-rwxr-xr-x ./usr/bin/k4z-batch
-rw-r--r-- ./usr/share/man/man1/k4z-verify.1.gz
-rw-r--r-- ./usr/share/man/man1/k4z-batch.1.gz
-rw-r--r-- ./usr/share/doc/k4z-verify/README.md
-rw-r--r-- ./usr/share/doc/k4z-verify/copyright
-rw-r--r-- ./usr/share/doc/k4z-verify/changelog.gz
-rw-r--r-- ./usr/share/lintian/overrides/k4z-verify
END
check_contents "$program_deb" "$work/expected-program"

step "checking the contents of $(basename "$dev_deb")"
{
  for header in include/k4z/*.h; do echo "-rw-r--r-- ./usr/$header"; done
  echo "-rw-r--r-- ./usr/include/k4z/version.h"
  # A link is listed with what it points to.
  echo "lrwxrwxrwx libk4z.so.0"
  for file in libk4z_core.a pkgconfig/k4z.pc pkgconfig/k4z-c.pc cmake/k4z/k4zConfig.cmake cmake/k4z/k4zConfigVersion.cmake \
              cmake/k4z/k4zTargets.cmake cmake/k4z/k4zTargets-release.cmake; do
    echo "-rw-r--r-- ./usr/lib/$multiarch/$file"
  done
  for file in README.conformance.md copyright changelog.gz; do
    echo "-rw-r--r-- ./usr/share/doc/k4z-verify-dev/$file"
  done
  echo "-rwxr-xr-x ./usr/share/k4z-verify/conformance/run.sh"
  find conformance/vectors -type f | sed 's|^|-rw-r--r-- ./usr/share/k4z-verify/|'
  for file in bundle.schema.json forensic.schema.json validate.py; do
    echo "-rw-r--r-- ./usr/share/k4z-verify/schema/$file"
  done
  echo "-rw-r--r-- ./usr/share/lintian/overrides/k4z-verify-dev"
} >"$work/expected-dev"
check_contents "$dev_deb" "$work/expected-dev"

step "checking the contents of $(basename "$lib_deb")"
cat >"$work/expected-lib" <<END
lrwxrwxrwx libk4z.so.$project_version
-rw-r--r-- ./usr/lib/$multiarch/libk4z.so.$project_version
-rw-r--r-- ./usr/share/doc/libk4z0/copyright
-rw-r--r-- ./usr/share/doc/libk4z0/changelog.gz
END
check_contents "$lib_deb" "$work/expected-lib"
# The control archive: the symbols and shlibs files, and the ldconfig trigger rather than
# maintainer scripts.
control_files=$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums shlibs symbols triggers " ] ||
  fail "the control archive of $(basename "$lib_deb") holds $control_files"
dpkg-deb -x "$lib_deb" "$work/lib-files"
sh src/capi/exports_test.sh "$work/lib-files/usr/lib/$multiarch/libk4z.so.$project_version" \
  packaging/debian/libk4z0.symbols || fail "what the packaged libk4z.so.0 exports"
step "checking the contents of $(basename "$py_deb")"
{
  for file in __init__.py __init__.pyi _native.py dask.py py.typed; do
    echo "-rw-r--r-- ./usr/lib/python3/dist-packages/k4z/$file"
  done
  echo "-rw-r--r-- ./usr/share/doc/python3-k4z/copyright"
  echo "-rw-r--r-- ./usr/share/doc/python3-k4z/changelog.gz"
} >"$work/expected-py"
check_contents "$py_deb" "$work/expected-py"

step "checking how the packaged programs are linked"
# Both static and position-independent (an ELF shared object with no interpreter and no
# library), with full RELRO, and without the compilers' .comment notes.
dpkg-deb -x "$program_deb" "$work/program-files"
for program in "${programs[@]}"; do
  executable=$work/program-files/usr/bin/$program
  readelf -hW "$executable" | grep -Eq '^ +Type: +DYN ' || fail "$program is not position-independent"
  ! readelf -lW "$executable" | grep -q '^ *INTERP ' || fail "$program has a dynamic loader"
  ! readelf -dW "$executable" | grep -q '(NEEDED)' || fail "$program needs shared libraries"
  readelf -lW "$executable" | grep -q '^ *GNU_RELRO ' || fail "$program has no RELRO segment"
  readelf -dW "$executable" | grep -Eq '\(FLAGS(_1)?\) .*\bNOW\b' || fail "$program binds lazily"
  ! readelf -SW "$executable" | grep -q ' \.comment ' || fail "$program keeps its .comment section"
done

step "checking the control fields"
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$program_deb" "$dev_deb" "$lib_deb"; do
  [ "$(field "$deb" Version)" = "$package_version" ] || fail "Version of $(basename "$deb") is '$(field "$deb" Version)'"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "Architecture of $(basename "$deb") is '$(field "$deb" Architecture)'"
  [ "$(field "$deb" Source)" = "k4z-verify" ] || fail "Source of $(basename "$deb") is '$(field "$deb" Source)'"
  [ -n "$(field "$deb" Maintainer)" ] || fail "Maintainer of $(basename "$deb") is empty"
  [ "$(field "$deb" Description | wc -l)" -gt 1 ] || fail "Description of $(basename "$deb") has no extended text"
done
[ "$(field "$program_deb" Package)" = "k4z-verify" ] || fail "Package is '$(field "$program_deb" Package)'"
[ "$(field "$dev_deb" Package)" = "k4z-verify-dev" ] || fail "Package is '$(field "$dev_deb" Package)'"
[ "$(field "$lib_deb" Package)" = "libk4z0" ] || fail "Package is '$(field "$lib_deb" Package)'"
[ "$(field "$lib_deb" Section)" = "libs" ] || fail "Section of libk4z0 is '$(field "$lib_deb" Section)'"
[ "$(field "$py_deb" Package)" = "python3-k4z" ] || fail "Package is '$(field "$py_deb" Package)'"
[ "$(field "$py_deb" Architecture)" = "all" ] || fail "Architecture of python3-k4z is '$(field "$py_deb" Architecture)'"
[ "$(field "$py_deb" Version)" = "$package_version" ] || fail "Version of python3-k4z is '$(field "$py_deb" Version)'"
[ "$(field "$py_deb" Source)" = "k4z-verify" ] || fail "Source of python3-k4z is '$(field "$py_deb" Source)'"
[ "$(field "$py_deb" Depends)" = "python3:any, libk4z0 (>= $package_version)" ] ||
  fail "python3-k4z depends on '$(field "$py_deb" Depends)'"
[ "$(field "$program_deb" Description | head -n 1)" = "offline verifier for evidence bundles" ] ||
  fail "Description synopsis is '$(field "$program_deb" Description | head -n 1)'"
[ "$(field "$dev_deb" Description | head -n 1)" = "offline verifier for evidence bundles - development files" ] ||
  fail "Description synopsis of the -dev package is '$(field "$dev_deb" Description | head -n 1)'"
# The static executable needs no package; a dynamic build needs at most the C and C++ runtimes
# (libstdc++6 itself depends on libgcc-s1). The development files need the shared library of
# their own version, which needs the C library alone.
[ "$(field "$dev_deb" Depends)" = "libk4z0 (= $package_version)" ] ||
  fail "the -dev package depends on '$(field "$dev_deb" Depends)'"
[[ "$(field "$lib_deb" Depends)" =~ ^libc6( \(>= [0-9.]+\))?$ ]] ||
  fail "libk4z0 depends on '$(field "$lib_deb" Depends)'"
for deb in "$program_deb"; do
  depends=$(field "$deb" Depends)
  for package in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g'); do
    case $package in libc6 | libstdc++6 | libgcc-s1) ;; *) fail "unexpected dependency $package in '$depends'" ;; esac
  done
done

step "checking the archive dates and the compressed files"
for deb in "$program_deb" "$dev_deb" "$lib_deb" "$py_deb"; do
  for member in control.tar.gz data.tar.gz; do
    dates=$(ar p "$deb" "$member" | tar -tvz --full-time --numeric-owner | awk '{print $4 " " $5}' | sort -u)
    [ "$dates" = "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" ] ||
      fail "$member of $(basename "$deb") has entries not dated SOURCE_DATE_EPOCH: $dates"
  done
done
# gzip -n: no file name (flag bit 3) and no time (bytes 4 to 7) in the header.
for file in usr/share/man/man1/k4z-verify.1.gz usr/share/man/man1/k4z-batch.1.gz \
            usr/share/doc/k4z-verify/changelog.gz; do
  header=$(head -c 8 "$stage/$file" | od -An -tx1 | tr -d ' \n')
  [ "${header:0:6}" = "1f8b08" ] || fail "/$file is not gzip-compressed"
  [ $((0x${header:6:2} & 8)) -eq 0 ] || fail "/$file names its uncompressed file"
  [ "${header:8:8}" = "00000000" ] || fail "/$file holds a time stamp"
done
gzip -dc "$stage/usr/share/doc/k4z-verify/changelog.gz" | head -n 1 | grep -qF "k4z-verify ($package_version) " ||
  fail "the newest changelog entry is not $package_version"

step "running lintian"
# Every tag above the informational ones fails the step, unless the package overrides it with a
# reason; the others are shown.
set +e
lintian --fail-on error,warning -I -E --pedantic "$program_deb" "$dev_deb" "$lib_deb" "$py_deb" >"$work/lintian.log" 2>&1
status=$?
set -e
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian exited with $status"
! grep -q '^[EW]: ' "$work/lintian.log" || fail "lintian reports errors or warnings"

# --- installed from the packages ----------------------------------------------------------------
step "installing the four packages into a scratch root with dpkg -i"
scratch=$work/dpkg-root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
# The scratch root knows no other package, so the dependencies are checked against this system
# (which needs root, as CI is).
if [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run -i "$program_deb" "$dev_deb" "$lib_deb" "$py_deb" >/dev/null || fail "dpkg reports unmet dependencies"
fi
dpkg --root="$scratch" --force-depends --force-not-root -i "$program_deb" "$dev_deb" "$lib_deb" "$py_deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
set +e
"$scratch/usr/bin/k4z-verify" --mode summary examples/loan-review.json >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || fail "the verifier installed by dpkg exited with $status"
set +e
"$scratch/usr/bin/k4z-batch" --mode summary examples 2>/dev/null >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || fail "the k4z-batch installed by dpkg exited with $status on examples/"
for program in "${programs[@]}"; do
  [ -f "$scratch/usr/share/man/man1/$program.1.gz" ] || fail "dpkg did not install $program.1.gz"
done
sh "$scratch/usr/share/k4z-verify/conformance/run.sh" "$scratch/usr/bin/k4z-verify" >"$work/conformance-deb.log" || {
  grep -v '^ok ' "$work/conformance-deb.log"
  fail "the conformance vectors installed by dpkg"
}

step "building examples/consumer against the packaged library, with CMake and with pkg-config"
cmake -S examples/consumer -B "$work/consumer-cmake" "${generator[@]}" -DCMAKE_PREFIX_PATH="$scratch/usr" \
  >"$work/consumer-cmake.log" 2>&1 || { cat "$work/consumer-cmake.log"; fail "configuring the CMake consumer"; }
cmake --build "$work/consumer-cmake" -j8 >>"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log"; fail "building the CMake consumer"; }
"$work/consumer-cmake/verdict_of" examples/loan-review.json | diff tests/data/expected/loan-review.consumer.txt - ||
  fail "the CMake consumer printed something else"
pc() { PKG_CONFIG_SYSROOT_DIR=$scratch PKG_CONFIG_LIBDIR=$scratch/usr/lib/$multiarch/pkgconfig pkg-config "$@"; }
[ "$(pc --modversion k4z)" = "$project_version" ] || fail "pkg-config --modversion k4z is '$(pc --modversion k4z)'"
# shellcheck disable=SC2046  # The flags are separate words.
g++ -std=c++20 -o "$work/verdict_of" examples/consumer/main.cc $(pc --cflags --libs k4z) ||
  fail "building the consumer with pkg-config"
"$work/verdict_of" examples/loan-review.json | diff tests/data/expected/loan-review.consumer.txt - ||
  fail "the pkg-config consumer printed something else"
printf '#include <k4z/version.h>\n#include <cstdio>\nint main() { std::puts(K4Z_VERSION_STRING); }\n' >"$work/version.cc"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/version" "$work/version.cc" $(pc --cflags k4z) || fail "building against <k4z/version.h>"
[ "$("$work/version")" = "$project_version" ] || fail "K4Z_VERSION_STRING is '$("$work/version")', not $project_version"

step "building a C11 program against the packaged <k4z/k4z.h> and -lk4z, with pkg-config k4z-c"
[ "$(pc --modversion k4z-c)" = "$project_version" ] || fail "pkg-config --modversion k4z-c is '$(pc --modversion k4z-c)'"
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/c_conformance" src/capi/conformance_test.c \
  $(pc --cflags --libs k4z-c) || fail "building the C program"
LD_LIBRARY_PATH=$scratch/usr/lib/$multiarch "$work/c_conformance" "$scratch/usr/share/k4z-verify/conformance/vectors" ||
  fail "the C program on the installed conformance vectors"

step "importing the packaged k4z with Debian's python3, on the packaged libk4z.so.0"
LD_LIBRARY_PATH=$scratch/usr/lib/$multiarch PYTHONPATH=$scratch/usr/lib/python3/dist-packages \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import pathlib, sys, k4z
assert k4z.__file__.startswith(sys.argv[1]), k4z.__file__
sys.stdout.write(k4z.verify(pathlib.Path("examples/loan-review.json")).output)' \
  "$scratch/usr/lib/python3/dist-packages/k4z/" >"$work/python-report.md" || fail "import k4z from python3-k4z"
"$scratch/usr/bin/k4z-verify" examples/loan-review.json | cmp - "$work/python-report.md" ||
  fail "the packaged k4z and k4z-verify differ on examples/loan-review.json"

step "all checks passed"
