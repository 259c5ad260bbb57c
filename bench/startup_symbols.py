#!/usr/bin/env python3
"""Lists the functions runs of k4z-verify execute, in the order they first enter them.

    bench/startup_symbols.py [BINARY [BUNDLE...]] > cmake/startup-symbols.txt

The linker places these functions first and together (cmake/startup-order.cmake), so that a
run on a small bundle has the kernel map a few pages of code rather than most of them.
BINARY defaults to build/k4z-verify and the bundles to examples/*.json and a typical bundle
from bench/generate.py, run one after another. Needs valgrind (its lackey tool traces every
instruction), nm and readelf. Regenerate the list when start-up or the path of a typical bundle
changes much; names that no longer exist are skipped by the linker, so a stale list costs only
the time it no longer saves.
"""

import bisect
import itertools
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def entry_point(binary):
    out = subprocess.run(["readelf", "-h", binary], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        if "Entry point address:" in line:
            return int(line.split(":")[1], 16)
    sys.exit(f"{binary}: no entry point")


def functions(binary):
    """(start, size, name) of every function symbol, by start."""
    out = subprocess.run(["nm", "-S", binary], capture_output=True, text=True, check=True)
    found = []
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwWi":
            found.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    found.sort()
    return found


# Under valgrind the C library sees valgrind's processor, not this one, so it picks other
# variants of its string functions and of its cache-size probe: every variant of each one run is
# listed after it.
VARIANT = re.compile(r"^(__\w+?)_(?:sse2|ssse3|sse4_1|sse4_2|sse42|avx|avx2|evex|avx512)\w*$"
                     r"|^(handle)_(?:intel|amd|zhaoxin)\b")


def family_of(name):
    match = VARIANT.match(name)
    return match and (match.group(1) or match.group(2))


def variants(name, names):
    family = family_of(name)
    if not family:
        return []
    return sorted(other for other in names if other != name and family_of(other) == family)


# Valgrind gives the program no vDSO, so the C library's set-up of it, which every run outside
# valgrind does, is never traced: these are the functions that set-up runs (and strcmp, which
# the variants above then bring in), listed after the traced ones.
VDSO_SETUP = ["_dl_new_object", "_dl_setup_hash", "_dl_add_to_namespace_list",
              "___pthread_mutex_lock", "___pthread_mutex_unlock", "__pthread_mutex_unlock_usercnt",
              "_dl_lookup_symbol_x", "do_lookup_x", "check_match", "_dl_name_match_p",
              "__strcmp_sse2"]


def executed_addresses(binary, bundle):
    """The address of every instruction run, in order, as valgrind loaded the program."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".lackey") as log:
        subprocess.run(
            ["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-file={log.name}",
             binary, "--mode", "forensic", bundle],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        for line in log:
            if line.startswith("I "):
                yield int(line.split()[1].split(",")[0], 16)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "k4z-verify")
    scratch = tempfile.TemporaryDirectory()
    bundles = sys.argv[2:]
    if not bundles:
        typical = str(Path(scratch.name) / "typical.json")
        subprocess.run([sys.executable, str(ROOT / "bench" / "generate.py"), "typical", "8192",
                        typical], check=True, stdout=subprocess.DEVNULL)
        bundles = sorted(str(path) for path in (ROOT / "examples").glob("*.json")) + [typical]
    symbols = functions(binary)
    starts = [start for start, _, _ in symbols]
    names = {name for _, _, name in symbols}
    order, seen = [], set()

    def add(name):
        for listed in [name, *variants(name, names)]:
            if listed not in seen:
                seen.add(listed)
                order.append(listed)

    for bundle in bundles:
        addresses = executed_addresses(binary, bundle)
        first = next(addresses, None)
        if first is None:
            sys.exit("valgrind ran no instruction; is it installed?")
        # The first instruction run is the entry point, wherever valgrind loaded the program.
        offset = first - entry_point(binary)
        for address in itertools.chain([first], addresses):
            at = address - offset
            i = bisect.bisect_right(starts, at) - 1
            if i < 0 or at >= symbols[i][0] + max(symbols[i][1], 1):
                continue  # Not in a function of the program (valgrind's own code).
            name = symbols[i][2]
            if name not in seen:
                add(name)
    for name in VDSO_SETUP:
        if name in names:
            add(name)
    print("# The functions that runs of k4z-verify on small bundles enter, in the order they first")
    print("# do; written by bench/startup_symbols.py, read by the linker (cmake/startup-order.cmake).")
    print("\n".join(order))


if __name__ == "__main__":
    main()
