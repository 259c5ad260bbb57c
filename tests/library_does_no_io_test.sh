#!/bin/sh
# The installed library does no I/O: no object in it refers to a call that opens, reads, writes,
# maps or examines a file, handles a signal or ends the process. Reading, writing and the guard
# of a mapping belong to the programs (src/cli/).
set -eu
nm=$1
library=$2
calls='open open64 openat openat64 creat read readv pread pread64 write writev pwrite pwrite64
mmap mmap64 munmap fstat fstat64 stat stat64 lstat lstat64 fstatat fstatat64 statx __fxstat
__fxstat64 __xstat __xstat64 __lxstat __lxstat64 lseek lseek64 close dup dup2 fcntl fcntl64
sigaction signal raise kill _exit _Exit exit fopen fopen64 fread fwrite fputs puts printf
__printf_chk fprintf __fprintf_chk _ZSt4cout _ZSt4cerr _ZSt4clog'
undefined=$("$nm" -u "$library" | awk 'NF >= 2 { sub(/@.*/, "", $2); print $2 }' | sort -u)
found=
for call in $calls; do
  if printf '%s\n' "$undefined" | grep -qx -- "$call"; then found="$found $call"; fi
done
if [ -n "$found" ]; then
  echo "$library refers to:$found" >&2
  for call in $found; do
    "$nm" -A -u "$library" | grep -E "[[:space:]]$call(@|\$)" >&2 || true
  done
  exit 1
fi
echo "$library does no I/O"
