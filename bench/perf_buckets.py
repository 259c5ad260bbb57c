#!/usr/bin/env python3
"""Reads `perf script` output (samples with call chains) of k4z-verify runs on standard input
and prints where the time went: by phase of the run, and the hottest leaf functions.

    perf script -i perf.data --comm k4z-verify | bench/perf_buckets.py
"""

import collections
import re
import sys

# Phase of a sample: the first of these frames found walking from the leaf to the root.
PHASES = [
    ("execve", "exec and dynamic loading"),
    ("_dl_", "exec and dynamic loading"),
    ("exit_mmap", "process exit (unmapping)"),
    ("do_exit", "process exit (unmapping)"),
    ("__munmap", "munmap / free"),
    ("exc_page_fault", "page faults"),
    ("ksys_read", "read(2) copy"),
    ("ksys_write", "write(2)"),
    ("is_valid_utf8", "UTF-8 check"),
    ("enforce_federal_profile", "Federal walk"),
    ("LockWalk", "Federal walk"),
    ("evaluate_", "controls"),
    ("render_", "rendering"),
    ("Parser::", "JSON parse"),
    ("parse_json", "JSON parse"),
    ("memset", "memset"),
    ("read_file", "reading input (user side)"),
    ("read_to_end", "reading input (user side)"),
]
# For page faults and memset: which part of the program touched the memory.
OWNERS = [("read_file", "reading input"), ("read_to_end", "reading input"),
          ("read_bundle_text", "reading input"), ("is_valid_utf8", "UTF-8 check"),
          ("Parser::", "JSON parse"), ("parse_json", "JSON parse"),
          ("LockWalk", "Federal walk"), ("evaluate_", "controls"), ("render_", "rendering"),
          ("malloc", "malloc")]


def main():
    phases, leaves, owners = collections.Counter(), collections.Counter(), collections.Counter()
    total = 0
    frames = []

    def flush():
        nonlocal total
        if not frames:
            return
        total += 1
        symbols = [re.sub(r"\+0x[0-9a-f]+$", "", f) for f in frames]
        leaves[symbols[0]] += 1
        phase = "other"
        for needle, name in PHASES:
            if any(needle in s for s in symbols):
                phase = name
                break
        phases[phase] += 1
        if phase in ("page faults", "memset"):
            owner = next((n for needle, n in OWNERS if any(needle in s for s in symbols)), "?")
            owners[f"{phase} while {owner}"] += 1
        frames.clear()

    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line.strip():
            flush()
        elif line.startswith((" ", "\t")):
            parts = line.split(None, 1)
            if len(parts) == 2:
                frames.append(parts[1].rsplit(" (", 1)[0])
        else:
            flush()
    flush()
    if not total:
        sys.exit("no samples")
    print(f"{total} samples\n\nBy phase:")
    for name, n in phases.most_common():
        print(f"  {100 * n / total:5.1f}%  {name}")
    print("\nPage faults and zeroing, by who touched the memory:")
    for name, n in owners.most_common():
        print(f"  {100 * n / total:5.1f}%  {name}")
    print("\nHottest leaf functions (self time):")
    for name, n in leaves.most_common(15):
        print(f"  {100 * n / total:5.1f}%  {name[:110]}")


if __name__ == "__main__":
    main()
