#!/bin/sh
# Installs the built tree into a scratch prefix and builds examples/consumer the way a project
# without CMake would, with the flags that pkg-config gives for k4z; checks what it prints for
# the loan-review example, and that the pkg-config file and <k4z/version.h> both carry the
# project's version. No standard is named on the command line: the flags must bring the one
# the headers need, also to a compiler whose default is older (clang++: C++14). The first
# compiler also builds the version and shared-object checks.
#
#   sh pkgconfig_consumer_test.sh BUILD SOURCE LIBDIR VERSION COMPILER...
#
# Exits 77 (a skipped test) when pkg-config is not installed.
set -eu
build=$1
source=$2
libdir=$3
version=$4
shift 4
cxx=$1
command -v pkg-config > /dev/null || { echo "pkg-config is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH

modversion=$(pkg-config --modversion k4z)
[ "$modversion" = "$version" ] || { echo "pkg-config --modversion k4z: $modversion, not $version"; exit 1; }

for compiler in "$@"; do
  # Word splitting of the flags is wanted: they are separate arguments.
  # shellcheck disable=SC2046
  "$compiler" -o "$scratch/verdict_of" "$source/examples/consumer/main.cc" $(pkg-config --cflags --libs k4z)
  status=0
  "$scratch/verdict_of" "$source/examples/loan-review.json" > "$scratch/out" || status=$?
  diff "$source/tests/data/expected/loan-review.consumer.txt" "$scratch/out" ||
    { echo "the consumer built by $compiler printed something else"; exit 1; }
  [ "$status" -eq 0 ]
done

cat > "$scratch/version.cc" <<'END'
#include <k4z/version.h>

#include <cstdio>

static_assert(K4Z_VERSION_NUMBER ==
              K4Z_VERSION_ENCODE(K4Z_VERSION_MAJOR, K4Z_VERSION_MINOR, K4Z_VERSION_PATCH));

int main() {
  std::printf("%s %d.%d.%d %.*s\n", K4Z_VERSION_STRING, K4Z_VERSION_MAJOR, K4Z_VERSION_MINOR,
              K4Z_VERSION_PATCH, static_cast<int>(k4z::version_string.size()),
              k4z::version_string.data());
}
END
# shellcheck disable=SC2046
"$cxx" -o "$scratch/version" "$scratch/version.cc" $(pkg-config --cflags k4z)
# The numbers are the version without its pre-release.
printf '%s %s %s\n' "$version" "${version%%-*}" "$version" > "$scratch/expected-version"
"$scratch/version" | diff "$scratch/expected-version" -
# The static library is position-independent, so a shared object can take it in.
cat > "$scratch/shared.cc" <<'END'
#include <k4z/verify.h>

extern "C" int k4z_status_of(const char* text, unsigned long size) {
  return k4z::verify_bundle({text, size}, k4z::OutputMode::Summary).exit_status;
}
END
cat > "$scratch/uses_shared.cc" <<'END'
#include <cstdio>
#include <cstring>

extern "C" int k4z_status_of(const char* text, unsigned long size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%d\n", k4z_status_of(argv[i], std::strlen(argv[i])));
}
END
# shellcheck disable=SC2046
"$cxx" -shared -fPIC -o "$scratch/libstatus.so" "$scratch/shared.cc" $(pkg-config --cflags --libs k4z)
# shellcheck disable=SC2046
"$cxx" -o "$scratch/uses_shared" "$scratch/uses_shared.cc" -L"$scratch" -lstatus \
  -Wl,-rpath,"$scratch" $(pkg-config --libs k4z | grep -o -e '-fsanitize=[^ ]*' || true)
printf '3\n2\n' > "$scratch/expected-statuses"
"$scratch/uses_shared" '{}' '{' | diff "$scratch/expected-statuses" -

echo "consumers built with pkg-config ($*) against the installed package, one a shared object; versions agree ($version)"
