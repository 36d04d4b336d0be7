#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the benchmark's input trees, the same bytes on every run.

    mktree.py mixed DEST TEXT_MB RANDOM_MB SMALL_FILES
    mktree.py many  DEST FILES
    mktree.py tiny  DEST

Everything comes from seeded generators, so that two runs (or two machines)
time the same work; the text is drawn from a word list so that it compresses
about as well as prose does, the random data not at all.
"""

import os
import random
import sys

MB = 1024 * 1024


def vocabulary(rng, size=4096):
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    weights = [26 - i for i in range(len(letters))]
    words = set()
    while len(words) < size:
        n = rng.choice((1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 11))
        words.add("".join(rng.choices(letters, weights=weights, k=n)))
    return sorted(words)


def text_bytes(rng, words, size):
    # Lines of 6-16 words; built in slabs so that memory stays small.
    out = []
    have = 0
    while have < size:
        line = " ".join(rng.choices(words, k=rng.randint(6, 16))) + "\n"
        out.append(line)
        have += len(line)
    return "".join(out).encode("ascii")[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_text_file(rng, words, path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = text_bytes(rng, words, min(left, 4 * MB))
            f.write(chunk)
            left -= len(chunk)


def write_random_file(rng, path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 8 * MB)
            f.write(rng.randbytes(n))
            left -= n


def small_files(rng, words, root, count, lo, hi, per_folder, text_share):
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // per_folder))
        size = rng.randint(lo, hi)
        if rng.random() < text_share:
            write(os.path.join(folder, "note%05d.txt" % i), text_bytes(rng, words, size))
        else:
            write(os.path.join(folder, "blob%05d.bin" % i), rng.randbytes(size))


def mixed(dest, text_mb, random_mb, small):
    rng = random.Random(0x7A5E1)
    words = vocabulary(rng)
    # Files of at most 10 MB, as a real folder of documents and media would have.
    text_left = text_mb * MB
    i = 0
    while text_left > 0:
        size = min(text_left, 5 * MB)
        write_text_file(rng, words, os.path.join(dest, "text", "doc%03d.txt" % i), size)
        text_left -= size
        i += 1
    rand_left = random_mb * MB
    i = 0
    while rand_left > 0:
        size = min(rand_left, 10 * MB)
        write_random_file(rng, os.path.join(dest, "media", "clip%03d.bin" % i), size)
        rand_left -= size
        i += 1
    small_files(rng, words, os.path.join(dest, "small"), small, 200, 16384, 100, 0.7)


def many(dest, count):
    rng = random.Random(0x20000)
    words = vocabulary(rng)
    small_files(rng, words, dest, count, 64, 2048, 100, 0.9)


def tiny(dest):
    rng = random.Random(1)
    words = vocabulary(rng, 256)
    write(os.path.join(dest, "readme.txt"), text_bytes(rng, words, 1024))


def main(argv):
    kind, dest = argv[1], argv[2]
    if kind == "mixed":
        mixed(dest, int(argv[3]), int(argv[4]), int(argv[5]))
    elif kind == "many":
        many(dest, int(argv[3]))
    elif kind == "tiny":
        tiny(dest)
    else:
        sys.exit("unknown tree kind: " + kind)


if __name__ == "__main__":
    main(sys.argv)
