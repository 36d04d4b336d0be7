#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ditto's zip writer (deflate on every core) against `zip -r` (one
core) and, when given, an earlier ditto, on bench/run's trees.

    bench/parallel_zip.py [--ditto PATH] [--baseline PATH] [--repeat N]
                          [--trees mixed300m,files20000]

PATH is a built ditto (default: build/libexec/tavrel/ditto); --baseline
names another one to time beside it (e.g. the previous version). The trees
are made as bench/run makes them, under bench/out/fixtures/, and reused while
their generator and arguments are unchanged. Each figure is the best wall
time of N runs (default 1) on a warm page cache; "CPU s" is user plus system
time of the command, so CPU s / wall s is the number of cores it kept busy.
Every archive ditto makes is checked with `unzip -tq` and expands to the tree
(`diff -r`).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(HERE, "out", "fixtures")

# As bench/run makes them (its full run).
TREES = {
    "mixed300m": ["mixed", "100", "190", "1000"],
    "files2000": ["many", "2000"],
    "files20000": ["many", "20000"],
}


def make_tree(name):
    args = TREES[name]
    generator = os.path.join(HERE, "mktree.py")
    # The stamp bench/run writes: cksum of the generator, then the arguments.
    cksum = subprocess.run(["cksum"], stdin=open(generator, "rb"), capture_output=True,
                           check=True).stdout.split()[0].decode()
    stamp = "%s %s" % (cksum, " ".join(args))
    tree = os.path.join(FIXTURES, name)
    try:
        with open(tree + ".stamp") as f:
            if f.read().strip() == stamp and os.path.isdir(tree):
                return tree
    except OSError:
        pass
    print("== making tree %s (%s)" % (name, " ".join(args)), flush=True)
    shutil.rmtree(tree, ignore_errors=True)
    part = tree + ".part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(FIXTURES, exist_ok=True)
    subprocess.run([sys.executable, generator, args[0], part] + args[1:], check=True)
    os.rename(part, tree)
    with open(tree + ".stamp", "w") as f:
        f.write(stamp + "\n")
    return tree


def run(argv, cwd):
    """Wall and CPU seconds of one command, which must succeed."""
    before = os.times()
    start = time.monotonic()
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = os.times()
    if result.returncode != 0:
        sys.exit("bench: %s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                 result.stderr.decode(errors="replace")[-500:]))
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                        before.children_system)
    return wall, cpu


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def start_table(columns):
    """Prints the machine's state and the head of a table: the tree and the
    tool, then right-aligned figures."""
    print("cores available: %d; load at start: %s" % (cores(), load()))
    print("| " + " | ".join(["Tree", "Tool"] + columns) + " |")
    print("|---|---|" + "---:|" * len(columns))


def best_of(repeat, once):
    """The best (wall, CPU) seconds of `repeat` runs of once(i)."""
    return min(once(i) for i in range(repeat))


def timing_cells(wall, cpu):
    return "%.2f | %.2f | %.2f" % (wall, cpu, cpu / wall if wall > 0 else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ditto", default=os.path.join(ROOT, "build", "libexec", "tavrel",
                                                        "ditto"))
    parser.add_argument("--baseline")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--trees", default="mixed300m,files20000")
    opts = parser.parse_args()

    tools = [("zip -r", lambda tree, out: ["zip", "-qr", out, os.path.basename(tree)])]
    if opts.baseline:
        tools.append(("ditto (baseline)",
                      lambda tree, out: [opts.baseline, "-c", "-k", tree, out]))
    tools.append(("ditto", lambda tree, out: [opts.ditto, "-c", "-k", tree, out]))

    start_table(["Wall s", "CPU s", "Cores used", "Archive MB", "vs zip -r"])
    for name in opts.trees.split(","):
        tree = make_tree(name)
        reference = None
        with tempfile.TemporaryDirectory(prefix="parallel-zip-") as work:
            for label, command in tools:
                size = 0

                def once(i):
                    nonlocal size
                    out = os.path.join(work, "%s-%d.zip" % (label.split()[0], i))
                    timing = run(command(tree, out), os.path.dirname(tree))
                    size = os.path.getsize(out)
                    if label.startswith("ditto"):
                        check = subprocess.run(["unzip", "-tq", out], capture_output=True)
                        if check.returncode != 0:
                            sys.exit("bench: unzip -t refused %s: %s" % (out, check.stdout[-300:]))
                        expanded = os.path.join(work, "x")
                        subprocess.run(["unzip", "-q", out, "-d", expanded], check=True)
                        subprocess.run(["diff", "-r", tree, os.path.join(expanded, name)],
                                       check=True)
                        shutil.rmtree(expanded)
                    os.remove(out)
                    return timing

                wall, cpu = best_of(opts.repeat, once)
                if reference is None:
                    reference = wall
                print("| %s | %s | %s | %.1f | %.2f |"
                      % (name, label, timing_cells(wall, cpu), size / 1048576, wall / reference),
                      flush=True)
    print("load at end: %s" % load())


if __name__ == "__main__":
    main()
