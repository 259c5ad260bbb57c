#!/usr/bin/env python3
"""The same bundle written by other producers verifies to the same bytes.

    layouts_test.py corpus VERIFIER ROOT   every bundle of the test corpus, rewritten
    layouts_test.py styles VERIFIER ROOT   every bench shape in every style

corpus: each bundle of tests/data/bundles, examples/ and the conformance vectors is rewritten
with other blanks between its tokens (none; ", " and ": "; indented by 2; indented with CRLF
line ends and six trailing blanks on each line; indented with tabs) and in two more producer
styles (every non-ASCII character a \\u escape; numbers in exponent form). Only the bytes between
tokens, the spelling of non-ASCII characters and of numbers change, never what a text or number
is, so every rewritten bundle must give the original's standard output, standard error and exit
status in all three modes. Inputs that are not one JSON value are left out: moving their bytes
moves the position their error names.

styles: every bench shape, at a small size, in every style of `generate.py --style` (the same
document each time) must give the compact style's outputs in all three modes. The renderings
show decoded texts, so a \\u-escaped text shows as the character it spells.
"""

import concurrent.futures
import io
import itertools
import pathlib
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # Importing bench/generate.py leaves nothing in the tree.

MODES = ("summary", "report", "forensic")
TOKEN = re.compile(rb'"[^"\\]*(?:\\.[^"\\]*)*"|[{}\[\],:]|[ \t\r\n]+|[^ \t\r\n{}\[\],:"]+',
                   re.S)
BLANKS = b" \t\r\n"


def tokens_of(text):
    """The tokens of `text` without the blanks, or None when it does not split into JSON
    tokens from end to end (an unclosed string, say)."""
    tokens, end = [], 0
    for m in TOKEN.finditer(text):
        if m.start() != end:
            return None
        end = m.end()
        if m.group()[0] not in BLANKS:
            tokens.append(m.group())
    return tokens if end == len(text) else None


def laid_out(tokens, comma=b",", colon=b":", indent=None, line_end=b"\n"):
    """The tokens with `comma` and `colon` after each comma and colon, or, with an `indent`,
    one member or element per line, each container's contents one `indent` deeper; empty
    containers stay on one line."""
    if indent is None:
        return b"".join(comma if t == b"," else colon if t == b":" else t for t in tokens)
    out, depth = [], 0
    for i, t in enumerate(tokens):
        if t in (b"}", b"]"):
            depth -= 1
            if tokens[i - 1] not in (b"{", b"["):
                out.append(line_end + indent * depth)
            out.append(t)
        elif t in (b"{", b"["):
            out.append(t)
            depth += 1
            if tokens[i + 1] not in (b"}", b"]"):
                out.append(line_end + indent * depth)
        elif t == b",":
            out.append(b"," + line_end + indent * depth)
        elif t == b":":
            out.append(colon)
        else:
            out.append(t)
    return b"".join(out)


LAYOUTS = {
    "compact": lambda tokens: laid_out(tokens),
    "spaced": lambda tokens: laid_out(tokens, b", ", b": "),
    "indent2": lambda tokens: laid_out(tokens, colon=b": ", indent=b"  "),
    "indent2, CRLF, six trailing blanks": lambda tokens: laid_out(
        tokens, colon=b": ", indent=b"  ", line_end=b"      \r\n"),
    "tabs": lambda tokens: laid_out(tokens, colon=b":\t", indent=b"\t"),
}


class Verifier:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.scratch = pathlib.Path(scratch)
        self.serials = itertools.count()  # Its next() is atomic: runs come from threads.

    def run(self, text, mode):
        """(stdout, stderr, status) of the verifier on a file holding `text`."""
        path = self.scratch / f"{next(self.serials)}.json"
        path.write_bytes(text)
        done = subprocess.run([self.binary, "--mode", mode, str(path)], capture_output=True)
        path.unlink()
        return done.stdout, done.stderr, done.returncode


def compare_all(verifier, cases):
    """Runs each case (name, reference text, rewritten text, mode) and returns a line for each
    whose outcome differs from the reference's. Each reference runs once per mode."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        references = list(dict.fromkeys((reference, mode) for _, reference, _, mode in cases))
        wanted = dict(zip(references, pool.map(lambda r: verifier.run(*r), references)))
        outcomes = pool.map(lambda case: verifier.run(case[2], case[3]), cases)
        failures = []
        for (name, reference, _, mode), got in zip(cases, outcomes):
            want = wanted[(reference, mode)]
            if want != got:
                what = [part for part, a, b in zip(("stdout", "stderr", "status"), want, got)
                        if a != b]
                failures.append(f"{name}, --mode {mode}: {' and '.join(what)} differ; "
                                f"got {got[1][:200]!r}")
        return failures


CORPUS = (("tests/data/bundles", "*.json"), ("examples", "*.json"),
          ("conformance/vectors", "*/input.json"))


def corpus_texts(root):
    for directory, pattern in CORPUS:
        paths = sorted((root / directory).glob(pattern))
        if not paths:
            raise SystemExit(f"no bundle found as {directory}/{pattern}")
        for path in paths:
            yield str(path.relative_to(root)), path.read_bytes()


def corpus_cases(root, verifier):
    sys.path.insert(0, str(root / "bench"))
    from generate import Styler  # The producer styles of the benchmark's bundles.

    def styled(style):
        def rewrite(tokens):
            styler = Styler(style)
            return styler.feed(laid_out(tokens, b", ", b": ")) + styler.finish()
        return rewrite
    rewrites = dict(LAYOUTS, escaped=styled("escaped"), exponent=styled("exponent"))
    texts = list(corpus_texts(root))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        errors = list(pool.map(lambda named: verifier.run(named[1], "summary")[1], texts))
    cases = []
    for (name, text), error in zip(texts, errors):
        tokens = tokens_of(text)
        if tokens is None or b"not valid JSON" in error:
            continue
        for label, rewrite in rewrites.items():
            try:
                rewritten = rewrite(tokens)
            except UnicodeDecodeError:
                continue  # Not UTF-8: the \u escapes of its characters are undefined.
            for mode in MODES:
                cases.append((f"{name} {label}", text, rewritten, mode))
    return cases


STYLE_SHAPES = ("commercial", "federal", "citations", "deep", "typical", "keys_flood",
                "keys_random", "ids_random", "sparse_evidence")


def style_cases(root):
    """Every shape at 64 KiB and at 256 KiB, in each style, against its compact style."""
    sys.path.insert(0, str(root / "bench"))
    import generate  # The benchmark's bundles.
    cases = []
    for shape in STYLE_SHAPES:
        profile = "federal" if shape == "federal" else "commercial"
        for size in (64 << 10, 256 << 10):
            texts = {}
            for style in generate.STYLES:
                out = io.BytesIO()
                generate.generate(shape, size, 1, profile, out, style)
                texts[style] = out.getvalue()
            for style in generate.STYLES:
                if style == "compact":
                    continue
                assert texts[style] != texts["compact"], (shape, style)
                for mode in MODES:
                    cases.append((f"{shape} {size} {style}", texts["compact"], texts[style], mode))
    return cases


def main():
    what, binary, root = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="k4z-layouts.") as scratch:
        verifier = Verifier(binary, scratch)
        if what == "corpus":
            cases = corpus_cases(root, verifier)
        else:
            cases = style_cases(root)
        failures = compare_all(verifier, cases)
    for line in failures[:40]:
        print(line)
    print(f"{len(cases) - len(failures)} of {len(cases)} rewritten runs as the reference")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
