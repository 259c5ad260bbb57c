#!/usr/bin/env python3
"""Turns the raw measurements of bench/run.sh into Markdown tables.

    report.py RAW.tsv

RAW.tsv lines: "size KEY BYTES", "wall KEY LABEL SECONDS", "rss KEY LABEL KB",
"pair KEY PEER_LABEL MEDIAN_RATIO" (tab-separated; the ratio is k4z-verify's time over the
peer's, or for the label "map floor / read() floor" the map floor's over the read() floor's).
A KEY is SHAPE-SIZE for the generator's own (spaced) style, SHAPE-SIZE.STYLE for another
producer style of the same shape. Every target is printed with its value and whether it is met.
"""

import sys
from collections import defaultdict

K4Z = "k4z-verify --mode forensic"
READ_FLOOR = "read() floor"
SIMDJSON = "simdjson DOM load"
MAP_VS_READ = "map floor / read() floor"

# The targets: each value must be at most its limit.
LIMIT_READ = 0.9       # k4z-verify / read() floor, every file
LIMIT_SIMDJSON = 0.4   # k4z-verify / simdjson DOM load, every file
LIMIT_RSS = 1.25       # peak RSS / file size ...
LIMIT_RSS_CITATIONS = 1.5  # ... except on the citations shape
LIMIT_TRUE = 1.1       # typical bundle / /bin/true
LIMIT_LINEAR = 1.25    # (t256/t16 of k4z-verify) / (t256/t16 of the read() floor), each shape
STYLES = ("compact", "spaced", "indent2", "indent2-crlf", "escaped", "exponent")
LIMIT_STYLE = 1.15     # k4z-verify's time per byte in a style / in the compact style, same file


def mark(value, limit):
    return "pass" if value <= limit else "**FAIL**"


def file_of(key):
    """SHAPE-SIZE of a key, whatever its style."""
    return key.split(".", 1)[0]


def style_of(key):
    return key.split(".", 1)[1] if "." in key else "spaced"


def shape_of(key):
    return file_of(key).rsplit("-", 1)[0]


def style_rows(files, sizes, wall, pairs):
    """For each file of a style other than compact whose compact twin was measured: (key, its
    time per byte over the compact file's, that from the medians). The first is the quotient of
    the two files' interleaved ratios to the read() floor, whose time per byte is the same for
    both: medians of runs minutes apart drift with the machine by more than the limit's margin,
    while each interleaved ratio times both commands in one state of it."""
    rows = []
    for key in files:
        compact = file_of(key) + ".compact"
        if compact == key or compact not in files:
            continue
        mine, theirs = pairs[key].get(READ_FLOOR), pairs[compact].get(READ_FLOOR)
        interleaved = None if mine is None or theirs is None else mine / theirs
        mine, theirs = wall[key].get(K4Z), wall[compact].get(K4Z)
        medians = None if mine is None or theirs is None else \
            (mine / sizes[key]) / (theirs / sizes[compact])
        rows.append((key, interleaved, medians))
    return rows


def main():
    sizes, wall, rss, pairs = {}, defaultdict(dict), defaultdict(dict), defaultdict(dict)
    order = []
    for line in open(sys.argv[1], encoding="utf-8"):
        kind, key, *rest = line.rstrip("\n").split("\t")
        if key not in order:
            order.append(key)
        if kind == "size":
            sizes[key] = int(rest[0])
        elif kind == "wall":
            wall[key][rest[0]] = float(rest[1])
        elif kind == "rss":
            rss[key][rest[0]] = int(rest[1])
        elif kind == "pair":
            pairs[key][rest[0]] = float(rest[1])

    files = [k for k in order if k != "typical"]
    shapes = list(dict.fromkeys(shape_of(k) for k in files))
    out = []

    # One row per target and file: (target, file, value or None, limit or None).
    rows = []
    for key in files:
        rows.append((f"{K4Z} / {READ_FLOOR}", key, pairs[key].get(READ_FLOOR), LIMIT_READ))
    for key in files:
        rows.append((f"k4z-verify / {SIMDJSON}", key, pairs[key].get(SIMDJSON), LIMIT_SIMDJSON))
    for key in files:
        kb = rss[key].get(K4Z)
        limit = LIMIT_RSS_CITATIONS if shape_of(key) == "citations" else LIMIT_RSS
        rows.append(("peak RSS / file size", key,
                     None if kb is None else kb * 1024 / sizes[key], limit))
    rows.append(("typical bundle / /bin/true", "typical", pairs["typical"].get("/bin/true"),
                 LIMIT_TRUE))
    # (t256/t16 of k4z) / (t256/t16 of the floor) is k4z's ratio to the floor at 256 MB over
    # its ratio at 16 MB. It is taken from the interleaved ratios, each of which times both
    # commands in one state of the machine, rather than from medians of runs minutes apart:
    # the machine drifts by more than the limit's margin between those.
    linear, linear_of_medians = {}, {}
    for s in shapes:
        small_pairs, big_pairs = pairs.get(f"{s}-16M", {}), pairs.get(f"{s}-256M", {})
        if READ_FLOOR in small_pairs and READ_FLOOR in big_pairs:
            linear[s] = (small_pairs[READ_FLOOR], big_pairs[READ_FLOOR])
        small, big = wall.get(f"{s}-16M", {}), wall.get(f"{s}-256M", {})
        if all(label in d for d in (small, big) for label in (K4Z, READ_FLOOR)):
            linear_of_medians[s] = (big[K4Z] / small[K4Z]) / (big[READ_FLOOR] / small[READ_FLOOR])
        value = linear[s][1] / linear[s][0] if s in linear else None
        rows.append(("linear: (t256/t16 k4z) / (t256/t16 read() floor)", s, value, LIMIT_LINEAR))
    per_byte = {key: (interleaved, medians)
                for key, interleaved, medians in style_rows(files, sizes, wall, pairs)}
    for key, (value, _) in per_byte.items():
        rows.append(("k4z-verify per byte / compact style's", key, value, LIMIT_STYLE))
    for key in files:
        if MAP_VS_READ in pairs[key]:
            rows.append((MAP_VS_READ + " (reference)", key, pairs[key][MAP_VS_READ], None))

    met = sum(1 for _, _, v, limit in rows if v is not None and limit is not None and v <= limit)
    judged = sum(1 for _, _, v, limit in rows if v is not None and limit is not None)
    out.append("### Targets\n")
    out.append("Ratios to a peer and to /bin/true are medians of per-pair ratios from runs that "
               "alternate the two commands; the linear ratio is the ratio to the read() floor "
               "at 256 MB over that at 16 MB, both so measured.\n")
    out.append("| target | file | value | limit | result |")
    out.append("|---|---|---:|---:|---|")
    for target, key, value, limit in rows:
        shown = "not measured" if value is None else f"{value:.2f}"
        if limit is None:
            result, limit_text = "reference", ""
        else:
            result, limit_text = ("" if value is None else mark(value, limit)), f"<= {limit}"
        out.append(f"| {target} | {key} | {shown} | {limit_text} | {result} |")
    out.append(f"\n**{met} of {judged} measured targets met.**\n")

    out.append("### Wall time, throughput and peak memory (median of runs, whole process)\n")
    out.append("| file | MB | command | median ms | MB/s | peak RSS MB | RSS / file |")
    out.append("|---|---:|---|---:|---:|---:|---:|")
    for key in files:
        mb = sizes[key] / 2**20
        for label, seconds in wall[key].items():
            kb = rss[key].get(label, 0)
            out.append(f"| {key} | {mb:.0f} | {label} | {seconds * 1e3:.1f} | "
                       f"{mb / seconds:.0f} | {kb / 1024:.1f} | {kb * 1024 / sizes[key]:.2f}x |")
    out.append("")

    styled = [k for k in files if style_of(k) != "spaced" or file_of(k) + ".compact" in files]
    if any(style_of(k) != "spaced" for k in files):
        out.append("### Producer styles (each shape as other producers write it)\n")
        out.append(f"Per byte / compact: k4z-verify's time per byte of the file over that of the "
                   f"compact file of the same shape and size (<= {LIMIT_STYLE}), as the quotient of "
                   f"the two files' interleaved ratios to the read() floor; the same from the "
                   f"median times is shown beside it for reference.\n")
        out.append("| file | style | MB | k4z ms | k4z / read() floor | k4z / simdjson | "
                   "peak RSS / file | per byte / compact | from the medians |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        groups = list(dict.fromkeys(file_of(k) for k in styled))
        for key in sorted(styled, key=lambda k: (groups.index(file_of(k)),
                                                STYLES.index(style_of(k)))):
            def shown(v):
                return "" if v is None else f"{v:.2f}"
            kb = rss[key].get(K4Z)
            seconds = wall[key].get(K4Z)
            ratio, medians = (1.0, 1.0) if style_of(key) == "compact" else \
                per_byte.get(key, (None, None))
            mark_text = "" if ratio is None or style_of(key) == "compact" else \
                " " + mark(ratio, LIMIT_STYLE)
            out.append(f"| {file_of(key)} | {style_of(key)} | {sizes[key] / 2**20:.1f} | "
                       f"{'' if seconds is None else f'{seconds * 1e3:.1f}'} | "
                       f"{shown(pairs[key].get(READ_FLOOR))} | {shown(pairs[key].get(SIMDJSON))} | "
                       f"{shown(None if kb is None else kb * 1024 / sizes[key])} | "
                       f"{shown(ratio)}{mark_text} | {shown(medians)} |")
        out.append("")

    if linear:
        out.append(f"### Scaling: 256 MB time / 16 MB time, against the read() floor's "
                   f"(<= {LIMIT_LINEAR})\n")
        out.append("The same ratio from the median wall times is shown beside it for reference.\n")
        out.append("| shape | k4z / floor, 16 MB | k4z / floor, 256 MB | ratio | "
                   "from the medians |")
        out.append("|---|---:|---:|---:|---:|")
        for s, (small_ratio, big_ratio) in linear.items():
            r = big_ratio / small_ratio
            medians = linear_of_medians.get(s)
            shown = "" if medians is None else f"{medians:.2f}"
            out.append(f"| {s} | {small_ratio:.2f} | {big_ratio:.2f} | "
                       f"{r:.2f} {mark(r, LIMIT_LINEAR)} | {shown} |")
        out.append("")

    if "typical" in wall:
        t = wall["typical"]
        out.append(f"### Typical bundle ({sizes['typical']} bytes) against /bin/true "
                   f"(<= {LIMIT_TRUE})\n")
        out.append("| command | median ms | peak RSS MB |")
        out.append("|---|---:|---:|")
        for label in (K4Z, "/bin/true"):
            if label in t:
                out.append(f"| {label} | {t[label] * 1e3:.3f} | "
                           f"{rss['typical'].get(label, 0) / 1024:.1f} |")
        r = pairs["typical"].get("/bin/true")
        if r is not None:
            out.append(f"\nk4z-verify / /bin/true, interleaved: **{r:.2f}** {mark(r, LIMIT_TRUE)}; "
                       f"from the medians: {t[K4Z] / t['/bin/true']:.2f}")
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
