#!/usr/bin/python3
"""What a bundle costs from Python, against a whole k4z-verify process; and how many bundles a
Dask cluster of 1, 2 and 4 worker processes judges per second.

    K4Z_LIBRARY=build/libk4z.so.0 PYTHONPATH=python /usr/bin/python3 bench/python_bench.py \\
        build/k4z-verify [BUNDLE] [--store N] [--workers 1,2,4]

Prints a Markdown table. BUNDLE defaults to examples/loan-review.json (a typical bundle); the
store holds N copies of the conformance inputs and generated failures (2000 by default).
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import k4z

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best_microseconds(call, repeat=7, number=2000):
    """The fastest mean of `number` calls over `repeat` rounds, in µs."""
    rounds = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            call()
        rounds.append((time.perf_counter() - start) / number * 1e6)
    return min(rounds)


def process_microseconds(argv, runs=300):
    """The median wall time of starting `argv` and waiting for it, in µs."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


def make_store(directory, count):
    sources = sorted((ROOT / "conformance" / "vectors").glob("*/input.json"))
    paths = []
    for number in range(count):
        source = sources[number % len(sources)]
        path = pathlib.Path(directory) / f"shelf-{number % 16}" / f"{number}-{source.parent.name}.json"
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(source.read_bytes())
        paths.append(str(path))
    return paths


def dask_rate(paths, workers):
    import distributed
    import k4z.dask

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=40) as cluster:
        with distributed.Client(cluster):
            partition = max(1, len(paths) // (workers * 4))
            bag = k4z.dask.verify_paths(paths, "forensic", partition_size=partition)
            bag.take(1, npartitions=1)  # The workers import k4z before the clock starts.
            start = time.perf_counter()
            records = bag.compute()
            elapsed = time.perf_counter() - start
    assert len(records) == len(paths)
    return len(paths) / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("verifier")
    parser.add_argument("bundle", nargs="?", default=str(ROOT / "examples" / "loan-review.json"))
    parser.add_argument("--store", type=int, default=2000)
    parser.add_argument("--workers", default="1,2,4")
    args = parser.parse_args()

    data = pathlib.Path(args.bundle).read_bytes()
    print(f"Bundle: {args.bundle} ({len(data)} bytes); k4z {k4z.__version__}, "
          f"library {k4z.library_version()}, Python {sys.version.split()[0]}\n")
    print("| what | µs per bundle |\n|---|---:|")
    for mode in ("summary", "report", "forensic"):
        cost = best_microseconds(lambda: k4z.verify(data, mode))
        print(f"| k4z.verify(bytes, {mode!r}) | {cost:.1f} |")
    path = pathlib.Path(args.bundle)
    print(f"| k4z.verify(Path, 'forensic') | {best_microseconds(lambda: k4z.verify(path, 'forensic')):.1f} |")
    print(f"| k4z-verify --mode forensic, whole process, from Python's subprocess.run | "
          f"{process_microseconds([args.verifier, '--mode', 'forensic', args.bundle]):.0f} |")
    print(f"| /bin/true, whole process, from Python's subprocess.run | "
          f"{process_microseconds(['/bin/true']):.0f} |")

    if args.workers:
        with tempfile.TemporaryDirectory() as store:
            paths = make_store(store, args.store)
            print(f"\n{len(paths)} bundles, forensic, records computed on a LocalCluster "
                  f"(one thread per worker process; {os.cpu_count()} CPUs here)\n")
            print("| workers | bundles per second |\n|---:|---:|")
            for workers in (int(w) for w in args.workers.split(",")):
                print(f"| {workers} | {dask_rate(paths, workers):.0f} |")


if __name__ == "__main__":
    main()
