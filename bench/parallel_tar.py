#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ditto and untar on gzip and bzip2 with the parallel compressors
(pigz, lbzip2) found on PATH, without them (libarchive on one core), and
bsdtar doing the same work, on one generated tree.

    bench/parallel_tar.py [--libexec DIR] [--repeat N] [--formats gzip,bzip2]
                          [--text-mb N] [--random-mb N] [--small N]

DIR holds the built ditto and untar (default: build/libexec/tavrel). The
tree (text that compresses like prose, random data that does not, and small
files of both) is made once under bench/out/parallel_tar/ by mktree.py and
reused while its generator and sizes are unchanged. Each figure is the best
of N runs (default 1) on a warm page cache; "CPU s" is user plus system time
of the command and everything it started, so CPU s / wall s is the number of
cores it kept busy. Every expansion is checked against the tree (files and
bytes).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "out", "parallel_tar")
MB = 1024 * 1024

FORMATS = {
    # format: (ditto -t value, extension, bsdtar flag, parallel program)
    "gzip": ("gzip", ".tgz", "-z", "pigz"),
    "bzip2": ("bzip2", ".tbz2", "-j", "lbzip2"),
}


def make_tree(text_mb, random_mb, small):
    generator = os.path.join(HERE, "mktree.py")
    with open(generator, "rb") as f:
        stamp = "%08x %d %d %d" % (zlib.crc32(f.read()), text_mb, random_mb, small)
    tree = os.path.join(OUT, "tree")
    stamp_file = tree + ".stamp"
    if os.path.isdir(tree) and os.path.exists(stamp_file):
        with open(stamp_file) as f:
            if f.read() == stamp:
                return tree
    print("== making the tree (%d MB text, %d MB random, %d small files)"
          % (text_mb, random_mb, small), flush=True)
    shutil.rmtree(tree, ignore_errors=True)
    part = tree + ".part"
    shutil.rmtree(part, ignore_errors=True)
    subprocess.run([sys.executable, generator, "mixed", part,
                    str(text_mb), str(random_mb), str(small)], check=True)
    os.rename(part, tree)
    with open(stamp_file, "w") as f:
        f.write(stamp)
    return tree


def census(root):
    files = 0
    size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            st = os.lstat(os.path.join(folder, name))
            files += 1
            size += st.st_size
    return files, size


def run(argv, env, cwd=None):
    """Wall and CPU seconds of one command, which must succeed."""
    before = os.times()
    start = time.monotonic()
    result = subprocess.run(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = os.times()
    if result.returncode != 0:
        sys.exit("bench: %s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                 result.stderr.decode(errors="replace")[-500:]))
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                        before.children_system)
    return wall, cpu


def best(times):
    return min(times, key=lambda t: t[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--libexec", default=os.path.join(ROOT, "build", "libexec", "tavrel"))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--formats", default="gzip,bzip2")
    parser.add_argument("--text-mb", type=int, default=150)
    parser.add_argument("--random-mb", type=int, default=130)
    parser.add_argument("--small", type=int, default=3000)
    args = parser.parse_args()

    ditto = os.path.join(args.libexec, "ditto")
    untar = os.path.join(args.libexec, "untar")
    for program in (ditto, untar):
        if not os.access(program, os.X_OK):
            sys.exit("bench: no program at %s (build first, or give --libexec)" % program)
    for tool in ["bsdtar"] + [FORMATS[f][3] for f in args.formats.split(",")]:
        if shutil.which(tool) is None:
            sys.exit("bench: needs %s on PATH" % tool)

    os.makedirs(OUT, exist_ok=True)
    tree = make_tree(args.text_mb, args.random_mb, args.small)
    files, size = census(tree)
    # Warm the page cache, so that every contender reads from memory.
    subprocess.run(["bsdtar", "-cf", "/dev/null", "-C", os.path.dirname(tree), "tree"],
                   check=True)

    work = os.path.join(OUT, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A PATH on which neither pigz nor lbzip2 is found: the single-core way.
    lone = os.path.join(work, "no-parallel-tools")
    os.makedirs(lone)
    parallel_env = dict(os.environ)
    single_env = dict(os.environ, PATH=lone)

    rows = []
    print("tree: %d files, %.0f MB; %d cores; best of %d"
          % (files, size / MB, os.cpu_count(), args.repeat), flush=True)
    for fmt in args.formats.split(","):
        mode, ext, flag, program = FORMATS[fmt]
        archives = {}
        contenders = [
            ("ditto (%s)" % program, [ditto, "-c", "-t", mode, "-X", "--rsrc", "-V"],
             parallel_env, "parallel"),
            ("ditto (one core)", [ditto, "-c", "-t", mode, "-X", "--rsrc", "-V"],
             single_env, "single"),
            ("bsdtar %sc" % flag, None, parallel_env, "bsdtar"),
        ]
        for label, argv, env, key in contenders:
            archive = os.path.join(work, key + ext)
            times = []
            for _ in range(args.repeat):
                if os.path.exists(archive):
                    os.unlink(archive)
                if argv is None:
                    command = ["bsdtar", "-c", flag, "-f", archive, "-C", os.path.dirname(tree),
                               "tree"]
                else:
                    command = argv + [tree, archive]
                times.append(run(command, env))
            wall, cpu = best(times)
            archives[key] = archive
            rows.append((fmt, "compress", label, wall, cpu, os.path.getsize(archive) / MB))
            print("  %s compress %-18s %7.2f s" % (fmt, label, wall), flush=True)

        # Every contender expands the same archive: the one ditto wrote the
        # parallel way (a standard stream, as the others read it).
        source = archives["parallel"]
        expanders = [
            ("untar (%s)" % program, lambda out: [untar, "-C", out, "-f", source], parallel_env),
            ("untar (one core)", lambda out: [untar, "-C", out, "-f", source], single_env),
            ("bsdtar -x", lambda out: ["bsdtar", "-x", "-f", source, "-C", out], parallel_env),
        ]
        for label, command, env in expanders:
            times = []
            for _ in range(args.repeat):
                out = os.path.join(work, "x")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                times.append(run(command(out), env))
                got = census(os.path.join(out, "tree"))
                if got != (files, size):
                    sys.exit("bench: %s gave %d files, %d bytes; expected %d, %d"
                             % (label, got[0], got[1], files, size))
            wall, cpu = best(times)
            rows.append((fmt, "expand", label, wall, cpu, None))
            print("  %s expand   %-18s %7.2f s" % (fmt, label, wall), flush=True)
        for archive in archives.values():
            os.unlink(archive)
    shutil.rmtree(work, ignore_errors=True)

    print()
    print("| Format | Direction | Command | Wall s | CPU s | Cores busy | Archive MB |")
    print("|---|---|---|---:|---:|---:|---:|")
    for fmt, direction, label, wall, cpu, archive_mb in rows:
        print("| %s | %s | %s | %.2f | %.2f | %.2f | %s |"
              % (fmt, direction, label, wall, cpu, cpu / wall if wall > 0 else 0,
                 "%.1f" % archive_mb if archive_mb is not None else "-"))


if __name__ == "__main__":
    main()
