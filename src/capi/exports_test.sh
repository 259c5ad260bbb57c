#!/bin/sh
# The shared library exports k4z_* functions only, is loaded by its major version, and needs
# nothing beyond the C library (the C++ runtime is inside it); the Debian symbols file lists
# exactly what it exports.
#   sh exports_test.sh LIBRARY SYMBOLS_FILE
set -u
library=$1
symbols_file=$2
status=0

others=$(nm -D --defined-only "$library" | awk '$3 !~ /^k4z_/ { print $3 }')
if [ -n "$others" ]; then
  echo "exports other than k4z_*:"; echo "$others"; status=1
fi
nm -D --defined-only "$library" | grep -q ' T k4z_verify$' || { echo "k4z_verify is not exported"; status=1; }

soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libk4z.so.0 ] || { echo "SONAME is '$soname', not libk4z.so.0"; status=1; }

needed=$(objdump -p "$library" | awk '$1 == "NEEDED" { print $2 }' |
  grep -v -e '^libc\.so\.' -e '^libm\.so\.' -e '^ld-linux' || true)
if [ -n "$needed" ]; then
  echo "needs more than the C library:"; echo "$needed"; status=1
fi
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
listed=$(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$symbols_file" | sort)
if [ "$exported" != "$listed" ]; then
  echo "the symbols file and the exports differ (- listed only, + exported only):"
  printf '%s\n' "$listed" >"${TMPDIR:-/tmp}/k4z-listed.$$"
  printf '%s\n' "$exported" | diff "${TMPDIR:-/tmp}/k4z-listed.$$" - | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
  rm -f "${TMPDIR:-/tmp}/k4z-listed.$$"
  status=1
fi
[ $status -eq 0 ] && echo "only k4z_* exported, SONAME $soname, needs the C library alone"
exit $status
