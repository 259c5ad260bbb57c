#!/usr/bin/env python3
"""A Federal bundle carrying one hostile object: many members whose keys repeat among a few
keys, each holding a finding (an "algorithm" that is not a Federal one), for the memory of the
streaming Federal walk.

    federal_flood.py SIZE_BYTES OUT [--keys N] [--depth D] [--key-length L] [--seed N]
                     [--escaped] [--bare]

The object is the value of member "flood" of the bundle, nested under D - 1 objects whose keys
are L bytes long (--depth 1: directly in the bundle). With --keys larger than the number of
members that fit, every key is distinct. With --escaped every key of the object is written with
its first letter escaped (\\u006b), as a producer that escapes all it can would write it. With
--bare each member is `"kN":0`, written compact: no finding, the most keys a byte. OUT may
be "-" for standard output. Python standard library only.
"""

import argparse
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("size", type=int)
    parser.add_argument("out")
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--depth", type=int, default=1)
    parser.add_argument("--key-length", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--escaped", action="store_true")
    parser.add_argument("--bare", action="store_true")
    args = parser.parse_args()

    base = subprocess.run(
        [sys.executable, str(HERE / "generate.py"), "typical", "1", "-", "--seed",
         str(args.seed), "--profile", "federal"],
        check=True, capture_output=True).stdout.decode().rstrip()
    assert base.endswith("}")
    outer = [f"{'n%d' % level:_<{args.key_length}}" for level in range(args.depth - 1)]
    head = base[:-1] + ', "flood": ' + "".join(f'{{"{key}": ' for key in outer) + "{"
    tail = "}" + "}" * len(outer) + "}"
    budget = max(0, args.size - len(head) - len(tail))
    members = []
    used = 0
    index = 0
    while True:
        key = ("\\u006b" if args.escaped else "k") + f"{(index * 7919) % args.keys}"
        if args.bare:
            member = ("," if index else "") + f'"{key}":0'
        else:
            member = (", " if index else "") + f'"{key}": {{"algorithm": "X{index % 10}"}}'
        if used + len(member) > budget:
            break
        members.append(member)
        used += len(member)
        index += 1
    text = head + "".join(members) + tail
    if args.out == "-":
        sys.stdout.write(text)
    else:
        pathlib.Path(args.out).write_text(text)


if __name__ == "__main__":
    main()
