#!/usr/bin/env python3
"""Compares the options that `k4z-batch --help` lists with those of k4z-batch(1)'s OPTIONS.

    batch_options_test.py K4Z_BATCH MANPAGE

Every spelling (-j and --jobs alike) must be in both, so that neither omits or keeps an option
the other does not.
"""
import re
import subprocess
import sys

OPTION = r"--?[a-z0-9][a-z0-9-]*|--(?=[\s,]|$)"


def help_options(batch):
    text = subprocess.run([batch, "--help"], capture_output=True, text=True, check=True).stdout
    options = set()
    for line in text.splitlines():
        # An option line: two spaces, the spellings, then two or more spaces and the description.
        match = re.match(r"  (-\S.*?)(?:\s{2,}|$)", line)
        if match:
            options.update(re.findall(OPTION, match.group(1)))
    return options


def man_options(page):
    text = open(page, encoding="utf-8").read().replace("\\-", "-")
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M).group(1)
    options = set()
    # The tag of each item is the line after .TP or .TQ.
    for tag in re.findall(r"^\.T[PQ]\n(.*)$", section, re.M):
        tag = re.sub(r"\\f[BIRP]", "", tag).replace('"', " ")
        options.update(re.findall(OPTION, tag))
    return options


def main():
    listed, documented = help_options(sys.argv[1]), man_options(sys.argv[2])
    for option in sorted(listed - documented):
        print(f"{option}: in --help, not in the man page's OPTIONS")
    for option in sorted(documented - listed):
        print(f"{option}: in the man page's OPTIONS, not in --help")
    if listed != documented or not listed:
        return 1
    print(f"--help and the man page list the same {len(listed)} spellings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
