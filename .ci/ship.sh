#!/usr/bin/env bash
# CI step for what ships: a Release build installed into a staging root (man pages, both
# programs, conformance vectors and JSON Schemas run from the installed copy) and the CPack
# tarball of the same files; then the Debian packages (the commands, libk4z0, the -dev files,
# python3-k4z and the -dbgsym packages), built by dpkg-buildpackage from debian/ under umask 077
# and twice more by reprotest, all three byte for byte the same, with their contents, modes,
# fields, archive dates and lintian's verdict; then an install of them into a scratch root with
# C, C++ and Python programs run against it. Exits non-zero on the first failure.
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
command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
# What debian/control's Build-Depends name for a build without the tests, and the tools that
# check the packages: reprotest varies the time with faketime.
command -v dh >/dev/null || need+=(debhelper)
command -v dh_python3 >/dev/null || need+=(dh-python)
command -v gcc >/dev/null || need+=(gcc)
command -v ninja >/dev/null || need+=(ninja-build)
command -v reprotest >/dev/null || need+=(reprotest)
command -v faketime >/dev/null || need+=(faketime)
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

# The version, from its one source (debian/changelog), and its spelling outside Debian.
package_version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
[ -n "$package_version" ] || fail "no version in debian/changelog"
version=${package_version/\~/-}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The shared library's file name carries the release's numbers: libk4z.so.0.2.0.
release_version=${package_version%%~*}
step "version $version, Debian package version $package_version, $arch ($multiarch)"

# A Release build configured for /usr, as the packages install there (the library directory
# is then the multiarch one).
build_release() {
  local dir=$1
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DK4Z_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; fail "configure"; }
  cmake --build "$dir" --parallel 4 >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; fail "build"; }
}

# --- Release build, installed into a staging root -----------------------------------------------
step "building a Release configuration"
build_release "$work/build"

programs=(k4z-verify k4z-batch)
step "checking the man pages with groff"
for program in "${programs[@]}"; do
  man_page=man/$program.1
  warnings=$(groff -man -ww -z "$man_page" 2>&1) || fail "groff failed on $program.1"
  [ -z "$warnings" ] || fail "groff warnings in $program.1:"$'\n'"$warnings"
  title=$(grep -m 1 '^\.TH ' "$man_page")
  case $title in
    ".TH ${program^^} 1 \""*"\" \"k4z-verify $version\" \"User Commands\"") ;;
    *) fail "the title line of $program.1 is '$title'" ;;
  esac
done

step "installing into a staging root"
stage=$work/stage
DESTDIR=$stage cmake --install "$work/build" --prefix /usr >/dev/null
for file in usr/bin/k4z-verify usr/share/man/man1/k4z-verify.1.gz \
            usr/bin/k4z-batch usr/share/man/man1/k4z-batch.1.gz usr/share/doc/k4z-verify/README.md \
            usr/share/doc/k4z-verify/copyright usr/share/doc/k4z-verify/changelog.gz \
            usr/include/k4z/version.h "usr/lib/$multiarch/libk4z_core.a" \
            usr/include/k4z/k4z.h "usr/lib/$multiarch/libk4z.so.$release_version" \
            "usr/lib/$multiarch/pkgconfig/k4z-c.pc" \
            "usr/lib/$multiarch/pkgconfig/k4z.pc" "usr/lib/$multiarch/cmake/k4z/k4zConfig.cmake" \
            usr/share/k4z-verify/conformance/run.sh usr/share/k4z-verify/schema/validate.py; do
  [ -f "$stage/$file" ] || fail "cmake --install did not install /$file"
done
for program in "${programs[@]}"; do
  [ -x "$stage/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
# What only the Debian packages need stays out of a plain install.
[ ! -e "$stage/usr/share/lintian" ] || fail "cmake --install installed /usr/share/lintian"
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

# --- the tarball --------------------------------------------------------------------------------
step "building the tarball with CPack"
(cd "$work/build" && cpack -G TGZ -B "$work/tarball" >"$work/tarball.log" 2>&1) ||
  { cat "$work/tarball.log"; fail "cpack -G TGZ"; }
tarball=$work/tarball/k4z-verify-$version-Linux.tar.gz
[ -f "$tarball" ] || fail "cpack made $(ls "$work/tarball")"
# The same files as the install, at the same paths under the tarball's top directory.
tar -tzf "$tarball" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/tarball.files"
(cd "$stage" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$work/stage.files"
diff -u "$work/stage.files" "$work/tarball.files" >"$work/tarball.diff" ||
  fail "the tarball holds other files than the install (- missing, + unexpected):"$'\n'"$(cat "$work/tarball.diff")"
tar -xzf "$tarball" -O --wildcards '*/k4z.pc' | grep -qx 'prefix=/usr' ||
  fail "the tarball's k4z.pc names another prefix than /usr"

# --- Debian packages -----------------------------------------------------------------------------
# Built from a copy of the source (dpkg-buildpackage writes the packages beside the source
# directory), the files git tracks or would track.
copy_source() {
  mkdir -p "$1"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$root" --null -T - -cf - | tar -C "$1" -xf -
}
# The dates are debian/changelog's, as dpkg-buildpackage takes them when none is set.
deb_build=(env -u SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS="nocheck parallel=4" dpkg-buildpackage -us -uc -b -Pnocheck)
package_epoch=$(dpkg-parsechangelog -l debian/changelog -STimestamp)

step "building the Debian packages with dpkg-buildpackage under umask 077"
# The copy and the build both under umask 077: modes must come from the packaging, not from the
# builder's umask.
(umask 077 && copy_source "$work/deb/k4z-verify" && cd "$work/deb/k4z-verify" &&
  "${deb_build[@]}" >"$work/deb.log" 2>&1) || { tail -n 40 "$work/deb.log"; fail "dpkg-buildpackage"; }
program_deb=$work/deb/k4z-verify_${package_version}_${arch}.deb
dev_deb=$work/deb/k4z-verify-dev_${package_version}_${arch}.deb
dbgsym_deb=$work/deb/k4z-verify-dbgsym_${package_version}_${arch}.deb
lib_deb=$work/deb/libk4z0_${package_version}_${arch}.deb
lib_dbgsym_deb=$work/deb/libk4z0-dbgsym_${package_version}_${arch}.deb
py_deb=$work/deb/python3-k4z_${package_version}_all.deb
debs=("$program_deb" "$dbgsym_deb" "$lib_deb" "$lib_dbgsym_deb" "$dev_deb" "$py_deb")
made=$(find "$work/deb" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | tr '\n' ' ')
[ "$made" = "$(for deb in "${debs[@]}"; do basename "$deb"; done | sort | tr '\n' ' ')" ] ||
  fail "dpkg-buildpackage made $made"

# Two builds under reprotest, the second with every variation this machine can make (not the
# file order, which needs FUSE for disorderfs, nor the user and the host and domain names, which
# need other accounts and namespaces); then the build above against reprotest's first one, so
# that umask 077 gives the same bytes as reprotest's umask 022.
step "building them twice more with reprotest and comparing"
reprotest_source=$work/reprotest-source/k4z-verify
copy_source "$reprotest_source"
set +e
(cd "$reprotest_source" && reprotest --vary=-fileordering,-user_group,-domain_host --min-cpus=2 \
  --no-diffoscope --store-dir="$work/reprotest" -c "${deb_build[*]@Q}" . '../*.deb' -- null) \
  >"$work/reprotest.log" 2>&1
status=$?
set -e
grep -A 20 -e '^Reproduction' -e '^Binary files' "$work/reprotest.log" || true
[ "$status" -eq 0 ] || { tail -n 40 "$work/reprotest.log"; fail "reprotest exited with $status"; }
for deb in "${debs[@]}"; do
  cmp "$deb" "$work/reprotest/control/$(basename "$deb")" ||
    fail "$(basename "$deb") built under umask 077 differs from reprotest's build"
done

# Lists "MODE PATH" of the files (not the directories) of a package.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $1, $6}' | sort; }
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
-rw-r--r-- ./usr/share/bash-completion/completions/k4z-batch
-rw-r--r-- ./usr/share/zsh/vendor-completions/_k4z-batch
-rw-r--r-- ./usr/share/fish/vendor_completions.d/k4z-batch.fish
-rw-r--r-- ./usr/share/doc/k4z-verify/README.md
-rw-r--r-- ./usr/share/doc/k4z-verify/copyright
-rw-r--r-- ./usr/share/doc/k4z-verify/changelog.gz
-rw-r--r-- ./usr/share/lintian/overrides/k4z-verify
END
check_contents "$program_deb" "$work/expected-program"
# Every directory as Debian has it, whatever the umask of the build.
for deb in "${debs[@]}"; do
  ! dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' | grep . ||
    fail "$(basename "$deb") holds a directory whose mode is not drwxr-xr-x"
done

step "checking the contents of $(basename "$dev_deb")"
{
  for header in include/k4z/*.h; do echo "-rw-r--r-- ./usr/$header"; done
  echo "-rw-r--r-- ./usr/include/k4z/version.h"
  echo "lrwxrwxrwx ./usr/lib/$multiarch/libk4z.so"
  for file in libk4z_core.a pkgconfig/k4z.pc pkgconfig/k4z-c.pc cmake/k4z/k4zConfig.cmake cmake/k4z/k4zConfigVersion.cmake \
              cmake/k4z/k4zTargets.cmake cmake/k4z/k4zTargets-release.cmake; do
    echo "-rw-r--r-- ./usr/lib/$multiarch/$file"
  done
  for file in README.conformance.md copyright changelog.gz; do
    echo "-rw-r--r-- ./usr/share/doc/k4z-verify-dev/$file"
  done
  echo "-rwxr-xr-x ./usr/share/k4z-verify/conformance/run.sh"
  find conformance/vectors -type f | sed 's|^|-rw-r--r-- ./usr/share/k4z-verify/|'
  for file in batch-record.schema.json bundle.schema.json forensic.schema.json validate.py; do
    echo "-rw-r--r-- ./usr/share/k4z-verify/schema/$file"
  done
  echo "-rw-r--r-- ./usr/share/lintian/overrides/k4z-verify-dev"
} >"$work/expected-dev"
check_contents "$dev_deb" "$work/expected-dev"
[ "$(dpkg-deb -c "$dev_deb" | awk '$6 ~ /\/libk4z\.so$/ {print $8}')" = libk4z.so.0 ] ||
  fail "libk4z.so of $(basename "$dev_deb") does not point to libk4z.so.0"

step "checking the contents of $(basename "$lib_deb")"
cat >"$work/expected-lib" <<END
lrwxrwxrwx ./usr/lib/$multiarch/libk4z.so.0
-rw-r--r-- ./usr/lib/$multiarch/libk4z.so.$release_version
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
sh src/capi/exports_test.sh "$work/lib-files/usr/lib/$multiarch/libk4z.so.$release_version" \
  debian/libk4z0.symbols || fail "what the packaged libk4z.so.0 exports"
grep -qF 'License: Expat and GPL-3+ with GCC-Runtime-Library-3.1 exception' \
  "$work/lib-files/usr/share/doc/libk4z0/copyright" ||
  fail "the copyright of libk4z0 has no notice of the C++ runtime inside the library"

step "checking the contents of $(basename "$py_deb")"
{
  for file in __init__.py __init__.pyi _native.py dask.py py.typed; do
    echo "-rw-r--r-- ./usr/lib/python3/dist-packages/k4z/$file"
  done
  echo "-rw-r--r-- ./usr/share/doc/python3-k4z/copyright"
  echo "-rw-r--r-- ./usr/share/doc/python3-k4z/changelog.gz"
} >"$work/expected-py"
check_contents "$py_deb" "$work/expected-py"

step "checking how the packaged programs are linked, and their debugging data"
# Both static and position-independent (an ELF shared object with no interpreter and no
# library), with full RELRO, and without the compilers' .comment notes; the split debugging
# data is in the -dbgsym package, under the build id of each.
dpkg-deb -x "$program_deb" "$work/program-files"
dpkg-deb -c "$dbgsym_deb" | awk '{print $6}' >"$work/dbgsym-files"
for program in "${programs[@]}"; do
  executable=$work/program-files/usr/bin/$program
  readelf -hW "$executable" | grep -Eq '^ +Type: +DYN ' || fail "$program is not position-independent"
  ! readelf -lW "$executable" | grep -q '^ *INTERP ' || fail "$program has a dynamic loader"
  ! readelf -dW "$executable" | grep -q '(NEEDED)' || fail "$program needs shared libraries"
  readelf -lW "$executable" | grep -q '^ *GNU_RELRO ' || fail "$program has no RELRO segment"
  readelf -dW "$executable" | grep -Eq '\(FLAGS(_1)?\) .*\bNOW\b' || fail "$program binds lazily"
  ! readelf -SW "$executable" | grep -q ' \.comment ' || fail "$program keeps its .comment section"
  ! readelf -SW "$executable" | grep -q ' \.debug_info ' || fail "$program keeps its debugging data"
  build_id=$(readelf -nW "$executable" | sed -n 's/.*Build ID: *//p')
  [ -n "$build_id" ] || fail "$program has no build id"
  grep -qx "./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" "$work/dbgsym-files" ||
    fail "$(basename "$dbgsym_deb") holds no debugging data for $program (build id $build_id)"
done

step "checking the control fields"
field() { dpkg-deb -f "$1" "$2"; }
for deb in "${debs[@]}"; do
  [ "$(field "$deb" Version)" = "$package_version" ] || fail "Version of $(basename "$deb") is '$(field "$deb" Version)'"
  expected_arch=$arch
  [ "$deb" = "$py_deb" ] && expected_arch=all
  [ "$(field "$deb" Architecture)" = "$expected_arch" ] || fail "Architecture of $(basename "$deb") is '$(field "$deb" Architecture)'"
  [ -n "$(field "$deb" Maintainer)" ] || fail "Maintainer of $(basename "$deb") is empty"
done
for deb in "$program_deb" "$lib_deb" "$dev_deb" "$py_deb"; do
  [ "$(field "$deb" Description | wc -l)" -gt 1 ] || fail "Description of $(basename "$deb") has no extended text"
done
[ "$(field "$program_deb" Package)" = "k4z-verify" ] || fail "Package is '$(field "$program_deb" Package)'"
[ "$(field "$dev_deb" Package)" = "k4z-verify-dev" ] || fail "Package is '$(field "$dev_deb" Package)'"
[ "$(field "$dbgsym_deb" Depends)" = "k4z-verify (= $package_version)" ] ||
  fail "Depends of the -dbgsym package is '$(field "$dbgsym_deb" Depends)'"
[ "$(field "$lib_dbgsym_deb" Depends)" = "libk4z0 (= $package_version)" ] ||
  fail "Depends of libk4z0's -dbgsym package is '$(field "$lib_dbgsym_deb" Depends)'"
[ "$(field "$lib_deb" Package)" = "libk4z0" ] || fail "Package is '$(field "$lib_deb" Package)'"
[ "$(field "$lib_deb" Section)" = "libs" ] || fail "Section of libk4z0 is '$(field "$lib_deb" Section)'"
[ "$(field "$lib_deb" Multi-Arch)" = "same" ] || fail "Multi-Arch of libk4z0 is '$(field "$lib_deb" Multi-Arch)'"
[ "$(field "$py_deb" Package)" = "python3-k4z" ] || fail "Package is '$(field "$py_deb" Package)'"
[ "$(field "$py_deb" Section)" = "python" ] || fail "Section of python3-k4z is '$(field "$py_deb" Section)'"
[ "$(field "$py_deb" Depends)" = "python3:any, libk4z0 (>= $package_version)" ] ||
  fail "python3-k4z depends on '$(field "$py_deb" Depends)'"
[ "$(field "$py_deb" Suggests)" = "python3-dask, python3-distributed" ] ||
  fail "python3-k4z suggests '$(field "$py_deb" Suggests)'"
[ "$(field "$program_deb" Description | head -n 1)" = "offline verifier for evidence bundles" ] ||
  fail "Description synopsis is '$(field "$program_deb" Description | head -n 1)'"
[ "$(field "$dev_deb" Description | head -n 1)" = "offline verifier for evidence bundles - development files" ] ||
  fail "Description synopsis of the -dev package is '$(field "$dev_deb" Description | head -n 1)'"
# The static executables need no package; the shared library the C library alone; the
# development files the shared library of their own version.
[ -z "$(field "$program_deb" Depends)" ] || fail "$(basename "$program_deb") depends on '$(field "$program_deb" Depends)'"
[[ "$(field "$lib_deb" Depends)" =~ ^libc6( \(>= [0-9.]+\))?$ ]] ||
  fail "libk4z0 depends on '$(field "$lib_deb" Depends)'"
[ "$(field "$dev_deb" Depends)" = "libk4z0 (= $package_version)" ] ||
  fail "the -dev package depends on '$(field "$dev_deb" Depends)'"
# The static executables hold the C library and the GCC runtime of this system: Built-Using names
# their source packages at the installed versions.
runtime_sources=$(for library in libc.a libstdc++.a libgcc.a libgcc_eh.a; do
    readlink -f "$(g++ -print-file-name=$library)"
  done | xargs dpkg -S | cut -d: -f1 | sort -u |
  xargs dpkg-query -W -f '${source:Package} (= ${source:Version})\n' | sort -u | paste -sd, | sed 's/,/, /g')
case $runtime_sources in glibc\ *gcc-* | gcc-*glibc\ *) ;; *) fail "the runtimes come from '$runtime_sources'" ;; esac
[ "$(field "$program_deb" Built-Using)" = "$runtime_sources" ] ||
  fail "Built-Using is '$(field "$program_deb" Built-Using)', not '$runtime_sources'"

step "checking the archive dates and the compressed files"
for deb in "${debs[@]}"; do
  for part in --ctrl-tarfile --fsys-tarfile; do
    dates=$(dpkg-deb "$part" "$deb" | tar -tv --full-time --numeric-owner | awk '{print $4 " " $5}' | sort -u)
    [ "$dates" = "$(date -u -d "@$package_epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
      fail "$(basename "$deb") ($part) has entries not dated as debian/changelog: $dates"
  done
done
# gzip -n: no file name (flag bit 3) and no time (bytes 4 to 7) in the header.
for file in usr/share/man/man1/k4z-verify.1.gz usr/share/man/man1/k4z-batch.1.gz \
            usr/share/doc/k4z-verify/changelog.gz; do
  header=$(head -c 8 "$work/program-files/$file" | od -An -tx1 | tr -d ' \n')
  [ "${header:0:6}" = "1f8b08" ] || fail "/$file is not gzip-compressed"
  [ $((0x${header:6:2} & 8)) -eq 0 ] || fail "/$file names its uncompressed file"
  [ "${header:8:8}" = "00000000" ] || fail "/$file holds a time stamp"
done
gzip -dc "$work/program-files/usr/share/doc/k4z-verify/changelog.gz" | head -n 1 |
  grep -qF "k4z-verify ($package_version) " || fail "the newest changelog entry is not $package_version"

step "running lintian on the packages built under umask 077"
# Every tag above the informational ones fails the step, unless the package overrides it with a
# reason; the others are shown.
set +e
lintian --fail-on error,warning -I -E --pedantic "${debs[@]}" >"$work/lintian.log" 2>&1
status=$?
set -e
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian exited with $status"
! grep -q '^[EW]: ' "$work/lintian.log" || fail "lintian reports errors or warnings"

# --- installed from the packages ----------------------------------------------------------------
step "installing the packages into a scratch root with dpkg -i"
scratch=$work/dpkg-root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
# The scratch root knows no other package, so the dependencies are checked against this system
# (which needs root, as CI is).
if [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run -i "${debs[@]}" >/dev/null || fail "dpkg reports unmet dependencies"
fi
# The scratch root has no shell to run the maintainer scripts in, so they run here
# (--force-script-chrootless). python3-k4z's byte-compiles the package with py3compile, which
# knows no other root than /: a stand-in compiles the files inside the scratch root instead.
mkdir "$work/scripts-path"
cat >"$work/scripts-path/py3compile" <<'END'
#!/bin/sh
exec /usr/bin/python3 -m compileall -q "$DPKG_ROOT/usr/lib/python3/dist-packages"
END
chmod +x "$work/scripts-path/py3compile"
PATH=$work/scripts-path:$PATH dpkg --root="$scratch" --force-depends --force-not-root --force-script-chrootless \
  -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
set +e
"$scratch/usr/bin/k4z-verify" --mode summary examples/loan-review.json >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || fail "the verifier installed by dpkg exited with $status"
[ -n "$(find "$scratch/usr/lib/python3/dist-packages/k4z/__pycache__" -name '__init__.*.pyc')" ] ||
  fail "python3-k4z's installation did not byte-compile the package"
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
cmake --build "$work/consumer-cmake" --parallel 4 >>"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log"; fail "building the CMake consumer"; }
"$work/consumer-cmake/verdict_of" examples/loan-review.json | diff tests/data/expected/loan-review.consumer.txt - ||
  fail "the CMake consumer printed something else"
pc() { PKG_CONFIG_SYSROOT_DIR=$scratch PKG_CONFIG_LIBDIR=$scratch/usr/lib/$multiarch/pkgconfig pkg-config "$@"; }
[ "$(pc --modversion k4z)" = "$version" ] || fail "pkg-config --modversion k4z is '$(pc --modversion k4z)'"
# shellcheck disable=SC2046  # The flags are separate words.
g++ -o "$work/verdict_of" examples/consumer/main.cc $(pc --cflags --libs k4z) ||
  fail "building the consumer with pkg-config"
"$work/verdict_of" examples/loan-review.json | diff tests/data/expected/loan-review.consumer.txt - ||
  fail "the pkg-config consumer printed something else"
printf '#include <k4z/version.h>\n#include <cstdio>\nint main() { std::puts(K4Z_VERSION_STRING); }\n' >"$work/version.cc"
# shellcheck disable=SC2046
g++ -o "$work/version" "$work/version.cc" $(pc --cflags k4z) || fail "building against <k4z/version.h>"
[ "$("$work/version")" = "$version" ] || fail "K4Z_VERSION_STRING is '$("$work/version")', not $version"

step "building a C11 program against the packaged <k4z/k4z.h> and -lk4z, with pkg-config k4z-c"
[ "$(pc --modversion k4z-c)" = "$version" ] || fail "pkg-config --modversion k4z-c is '$(pc --modversion k4z-c)'"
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
