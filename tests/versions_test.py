#!/usr/bin/env python3
"""Reads every place the project version is spelled and compares each with the build's version.

    versions_test.py BUILD SOURCE VERSION

VERSION is the build's own (0.2.0-alpha). It is spelled so everywhere except in Debian's files,
which write the pre-release after "~" (0.2.0~alpha), in the Python package, which spells it as
Python's packaging does (0.2.0a0), and in the renderings, whose verifier text is fixed by the
output contract whatever the version.
"""
import json
import os
import re
import subprocess
import sys

VERIFIER_TEXT = "k4z-verify v0.2-alpha-preview"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def one(pattern, text, where):
    found = re.findall(pattern, text, re.M)
    if len(found) != 1:
        raise SystemExit(f"{where}: expected one match of {pattern!r}, found {found!r}")
    return found[0]


def spellings(build, source):
    """(where, spelling, kind) for every place; kind is "version", "debian" or "verifier"."""
    places = []
    run = subprocess.run([os.path.join(build, "k4z-batch"), "--version"], capture_output=True,
                         text=True, check=True)
    batch = one(r"^k4z-batch (\S+) \((.*)\)$", run.stdout, "k4z-batch --version")
    places += [("k4z-batch --version", batch[0], "version"),
               ("k4z-batch --version, verifier", batch[1], "verifier")]

    run = subprocess.run([os.path.join(build, "k4z-verify"), "--mode", "forensic",
                          os.path.join(source, "examples", "loan-review.json")],
                         capture_output=True, text=True, check=True)
    places.append(("forensic verifier_version", json.loads(run.stdout)["verifier_version"],
                   "verifier"))

    header = read(os.path.join(build, "generated", "include", "k4z", "version.h"))
    numbers = [one(rf"^#define K4Z_VERSION_{part} (\d+)$", header, "version.h")
               for part in ("MAJOR", "MINOR", "PATCH")]
    prerelease = one(r'^#define K4Z_VERSION_PRERELEASE "(.*)"$', header, "version.h")
    places += [("K4Z_VERSION_STRING", one(r'^#define K4Z_VERSION_STRING "(.*)"$', header,
                                          "version.h"), "version"),
               ("K4Z_VERSION_MAJOR.MINOR.PATCH-PRERELEASE",
                ".".join(numbers) + (f"-{prerelease}" if prerelease else ""), "version")]

    places.append(("k4z.pc Version", one(r"^Version: (.*)$", read(
        os.path.join(build, "generated", "pkgconfig", "k4z.pc.in")), "k4z.pc"), "version"))
    # Only a build with the shared library (not a sanitized one) has the C interface's.
    c_pc = os.path.join(build, "generated", "pkgconfig", "k4z-c.pc.in")
    if os.path.exists(c_pc):
        places.append(("k4z-c.pc Version", one(r"^Version: (.*)$", read(c_pc), "k4z-c.pc"),
                       "version"))
    places.append(("python/pyproject.toml", one(r'^version = "(.*)"$', read(
        os.path.join(source, "python", "pyproject.toml")), "pyproject.toml"), "python"))
    places.append(("k4z.__version__", one(r'^__version__ = "(.*)"$', read(
        os.path.join(source, "python", "k4z", "__init__.py")), "k4z/__init__.py"), "python"))
    places.append(("k4zConfigVersion.cmake", one(r'^set\(PACKAGE_VERSION "(.*)"\)$', read(
        os.path.join(build, "k4zConfigVersion.cmake")), "k4zConfigVersion.cmake"), "version"))
    places.append(("CPack tarball", one(r'^set\(CPACK_PACKAGE_VERSION "(.*)"\)$', read(
        os.path.join(build, "CPackConfig.cmake")), "CPack"), "version"))
    places.append(("the packages' changelog", re.match(r"k4z-verify \(([^)]*)\)", read(
        os.path.join(build, "generated", "doc", "changelog"))).group(1), "debian"))
    for page in ("k4z-verify.1", "k4z-batch.1"):
        places.append((f"man/{page} title", one(r'^\.TH \S+ 1 "[^"]*" "k4z-verify ([^"]*)"',
                                                read(os.path.join(source, "man", page)), page),
                       "version"))
    places.append(("web/package.json", json.loads(read(os.path.join(
        source, "web", "package.json")))["version"], "version"))
    places.append(("CHANGELOG.md newest entry", re.search(
        r"^## (\S+) \(", read(os.path.join(source, "CHANGELOG.md")), re.M).group(1), "debian"))
    places.append(("debian/changelog newest entry", re.match(
        r"k4z-verify \(([^)]*)\)", read(os.path.join(source, "debian", "changelog"))).group(1),
                   "debian"))
    for deb in sorted(set(re.findall(r"(?:k4z-verify(?:-dev)?|libk4z0|python3-k4z)_([^_]+)_", read(
            os.path.join(source, "README.md"))))):
        places.append(("README package file name", deb, "debian"))
    return places


def python_spelling(version):
    """0.2.0-alpha as Python's packaging spells it: 0.2.0a0; a release as it is."""
    release, _, prerelease = version.partition("-")
    if not prerelease:
        return release
    marks = {"alpha": "a", "beta": "b", "rc": "rc"}
    name, number = re.fullmatch(r"([a-z]+)(\d*)", prerelease).groups()
    return f"{release}{marks.get(name, name)}{number or 0}"


def main():
    build, source, version = sys.argv[1:4]
    expected = {"version": version, "debian": version.replace("-", "~", 1),
                "python": python_spelling(version), "verifier": VERIFIER_TEXT}
    wrong = [f"{where}: {spelling!r}, not {expected[kind]!r}"
             for where, spelling, kind in spellings(build, source) if spelling != expected[kind]]
    for line in wrong:
        print(line)
    if not wrong:
        print(f"every spelling agrees with {version} ({expected['debian']} for Debian)")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
