#!/usr/bin/env python3
"""Writes a reproducible tree for comparing scan results and times.

make_tree.py FOLDER [--files N] [--seed S] [--small] [--per-folder N]

About a fifth of the files are copies of others (some in hidden folders, some
hidden themselves), a few per cent have the size of another file and differ
only in their last byte, and some are empty. The same seed gives the same tree.

--small makes the tree of many small files that measures memory per item:
sizes from 1 byte to 4 KiB, 15% copies, no empty files, about a thousand
files a folder (use it with --files 1000000).

--per-folder N spreads the files over folders of about N files each (in
folders of 50 subfolders, a hundredth of them hidden) instead.
"""
import argparse
import math
import os
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--small", action="store_true")
    parser.add_argument("--per-folder", type=int, default=0)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    originals = []
    if args.small:
        copies, near, empty, smallest, largest = 0.15, 0.15, 0.15, 1, 4096
    else:
        copies, near, empty, smallest, largest = 0.20, 0.23, 0.24, 512, 128 * 1024
    if args.per_folder > 0:
        count = max(1, -(-args.files // args.per_folder))
        hidden = count // 100
        folders = [os.path.join(args.folder, f"d{a // 50:03}", f"e{a % 50:02}") for a in range(count - hidden)]
        folders += [os.path.join(args.folder, ".hidden", f"h{a:03}") for a in range(hidden)]
    else:
        folders = [os.path.join(args.folder, f"d{a:02}", f"e{b:02}") for a in range(40) for b in range(25)]
        folders += [os.path.join(args.folder, ".hidden", f"h{a:02}") for a in range(10)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    block = rng.randbytes(1 << 20)

    def content(size):
        start = rng.randrange(0, len(block) - min(size, len(block)) + 1)
        head = rng.randbytes(16)
        data = (head + block[start:start + size])[:size]
        return data + rng.randbytes(size - len(data))

    for n in range(args.files):
        folder = rng.choice(folders)
        name = ("." if rng.random() < 0.02 else "") + f"f{n:06}.bin"
        path = os.path.join(folder, name)
        roll = rng.random()
        if roll < copies and originals:
            data = open(rng.choice(originals), "rb").read()
        elif roll < near and originals:
            data = bytearray(open(rng.choice(originals), "rb").read())
            if data:
                data[-1] ^= 0xFF
            data = bytes(data)
        elif roll < empty:
            data = b""
        else:
            size = int(math.exp(rng.uniform(math.log(smallest), math.log(largest))))
            data = content(size)
            originals.append(path)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
