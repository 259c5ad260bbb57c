#!/usr/bin/env python3
"""Turns the raw measurements of bench/run.sh into Markdown tables.

    report.py RAW.tsv

RAW.tsv lines: "size KEY BYTES", "wall KEY LABEL SECONDS", "rss KEY LABEL KB",
"pair KEY PEER_LABEL MEDIAN_RATIO" (tab-separated). Targets are printed next to the numbers.
"""

import sys
from collections import defaultdict

K4Z = "k4z-verify --mode forensic"
TARGET_SIMDJSON = 0.6
TARGET_READ = 1.2
TARGET_RSS = 1.6
TARGET_TRUE = 1.3
TARGET_SCALING = 17.0


def mark(value, limit):
    return "ok" if value <= limit else "**over**"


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
    out = []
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

    out.append("### k4z-verify against the targets\n")
    out.append("Ratios of k4z-verify to a peer are medians of per-pair ratios from runs that "
               "alternate the two commands.\n")
    out.append(f"| file | k4z / simdjson (<= {TARGET_SIMDJSON}) | k4z / read() floor "
               f"(<= {TARGET_READ}) | k4z RSS / file (<= {TARGET_RSS}) |")
    out.append("|---|---:|---:|---:|")
    for key in files:
        cells = []
        for peer, limit in (("simdjson DOM load", TARGET_SIMDJSON),
                            ("read() floor", TARGET_READ)):
            r = pairs[key].get(peer)
            cells.append("n/a" if r is None else f"{r:.2f} {mark(r, limit)}")
        ratio = rss[key].get(K4Z, 0) * 1024 / sizes[key]
        cells.append(f"{ratio:.2f} {mark(ratio, TARGET_RSS)}")
        out.append(f"| {key} | " + " | ".join(cells) + " |")
    out.append("")

    shapes = sorted({k.rsplit("-", 1)[0] for k in files}, key=[k.rsplit("-", 1)[0] for k in files].index)
    if any(f"{s}-256M" in wall for s in shapes):
        out.append(f"### Scaling: 256 MB time / 16 MB time (<= {TARGET_SCALING:.0f})\n")
        out.append("| shape | 16 MB ms | 256 MB ms | ratio |")
        out.append("|---|---:|---:|---:|")
        for s in shapes:
            small, big = wall.get(f"{s}-16M", {}).get(K4Z), wall.get(f"{s}-256M", {}).get(K4Z)
            if small and big:
                r = big / small
                out.append(f"| {s} | {small * 1e3:.1f} | {big * 1e3:.1f} | "
                           f"{r:.2f} {mark(r, TARGET_SCALING)} |")
        out.append("")

    if "typical" in wall:
        t = wall["typical"]
        out.append(f"### Typical bundle ({sizes['typical']} bytes) against /bin/true "
                   f"(<= {TARGET_TRUE})\n")
        out.append("| command | median ms | peak RSS MB |")
        out.append("|---|---:|---:|")
        for label in (K4Z, "/bin/true"):
            if label in t:
                out.append(f"| {label} | {t[label] * 1e3:.3f} | "
                           f"{rss['typical'].get(label, 0) / 1024:.1f} |")
        r = pairs["typical"].get("/bin/true")
        if r is not None:
            out.append(f"\nk4z-verify / /bin/true, interleaved: **{r:.2f}** {mark(r, TARGET_TRUE)}; "
                       f"from the medians: {t[K4Z] / t['/bin/true']:.2f}")
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
