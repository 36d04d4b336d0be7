#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times untar's zip expansion on one worker and on several against
`unzip -q`, on bench/run's trees, and its peak memory on a zip of many
entries.

    bench/parallel_unzip.py [--untar PATH] [--workers N] [--repeat N]
                            [--trees mixed300m,mixed1g,files20000]
                            [--entries 100000]

PATH is a built untar (default: build/libexec/tavrel/untar). Each tree is
zipped once with `zip -qr` (kept beside the tree under bench/out/fixtures/),
then expanded by untar with TAVREL_UNTAR_WORKERS=1, by untar with N workers
(default: the cores available, at most 8) and by `unzip -q`, each into an
empty folder; every untar result is compared with the tree (`diff -r`).
Each figure is the best wall time of N runs (default 1) on a warm page
cache; "CPU s" is user plus system time, so CPU s / wall s is the number of
cores kept busy. Last, a zip of ENTRIES small files in 500 folders is
expanded with both worker counts under /usr/bin/time -v for the peak
resident memory.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import parallel_zip
from parallel_zip import (FIXTURES, ROOT, best_of, cores, load, make_tree, run, start_table,
                          timing_cells)

parallel_zip.TREES.setdefault("mixed1g", ["mixed", "340", "650", "3000"])


def zipped(tree):
    archive = tree + ".zip"
    stamp = open(tree + ".stamp").read()
    if not os.path.exists(archive) or open(archive + ".stamp").read() != stamp:
        if os.path.exists(archive):
            os.remove(archive)
        subprocess.run(["zip", "-qr", archive, os.path.basename(tree)],
                       cwd=os.path.dirname(tree), check=True)
        with open(archive + ".stamp", "w") as f:
            f.write(stamp)
    return archive


def many_entries(count):
    archive = os.path.join(FIXTURES, "entries%d.zip" % count)
    if not os.path.exists(archive):
        os.makedirs(FIXTURES, exist_ok=True)
        with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(count):
                z.writestr("dir%03d/sub/file%06d.txt" % (i % 500, i), "content %d\n" % i)
        os.rename(archive + ".part", archive)
    return archive


def peak_mb(argv):
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("bench: %s failed" % " ".join(argv))
    for line in result.stderr.decode(errors="replace").splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1]) / 1024
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--untar", default=os.path.join(ROOT, "build", "libexec", "tavrel",
                                                        "untar"))
    parser.add_argument("--workers", type=int, default=min(cores(), 8))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--trees", default="mixed300m,mixed1g,files20000")
    parser.add_argument("--entries", type=int, default=100000)
    opts = parser.parse_args()

    def untar(workers):
        return lambda archive, out: ["env", "TAVREL_UNTAR_WORKERS=%d" % workers, opts.untar,
                                     "-C", out, "-f", archive]

    tools = [("untar, 1 worker", untar(1)),
             ("untar, %d workers" % opts.workers, untar(opts.workers)),
             ("unzip -q", lambda archive, out: ["unzip", "-q", archive, "-d", out])]

    start_table(["Wall s", "CPU s", "Cores used", "vs unzip"])
    for name in opts.trees.split(","):
        tree = make_tree(name)
        archive = zipped(tree)
        rows = []
        with tempfile.TemporaryDirectory(prefix="parallel-unzip-") as work:
            for label, command in tools:
                def once(_):
                    out = os.path.join(work, "out")
                    os.mkdir(out)
                    timing = run(command(archive, out), work)
                    if label.startswith("untar"):
                        subprocess.run(["diff", "-r", tree, os.path.join(out, name)],
                                       check=True)
                    shutil.rmtree(out)
                    return timing

                rows.append((label, best_of(opts.repeat, once)))
        reference = rows[-1][1][0]
        for label, (wall, cpu) in rows:
            print("| %s | %s | %s | %.2f |"
                  % (name, label, timing_cells(wall, cpu), wall / reference), flush=True)

    archive = many_entries(opts.entries)
    for workers in (1, opts.workers):
        with tempfile.TemporaryDirectory(prefix="parallel-unzip-") as work:
            print("%d entries, %d worker(s): peak RSS %.1f MB"
                  % (opts.entries, workers, peak_mb(untar(workers)(archive, work))), flush=True)
    print("load at end: %s" % load())


if __name__ == "__main__":
    main()
