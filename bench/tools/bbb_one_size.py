#!/usr/bin/env python3
"""Times the byte-by-byte mode on many files of one size and checks its groups.

bbb_one_size.py RUNNER [--files N] [--size BYTES] [--late] [--runs N]
                [--limit SECONDS] [--keep FOLDER] [--runner-arg ARG]...

Writes N files of one size (64 KiB unless told) into a temporary tree: most
of random content, so they differ in their first block, and every tenth a
copy of the file before it. With --late every file starts with the same
bytes and only its last 8 bytes are its own, the case where the first block
tells nothing. Runs `RUNNER --mode bbb` over the tree (the hash cache left as
a user has it, a second run after the first), takes the groups sha256sum
makes of the same files as the independent answer, and prints the median
wall time and peak memory of the runs; any run whose groups differ from
sha256sum's ends it with an error, and so does a median above --limit
(the goal: 20,000 files of 64 KiB in under 10 s). --keep writes the tree to FOLDER and
leaves it there (an existing tree of the same shape is used as it is).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from compare_jdupes import timed
from normalize_groups import normalize


def make_tree(folder, files, size, late, seed=1):
    rng = random.Random(seed)
    common = rng.randbytes(size)
    for n in range(files):
        sub = os.path.join(folder, f"d{n // 1000:03}")
        os.makedirs(sub, exist_ok=True)
        if n % 10 == 9:
            content = previous  # a copy of the file before
        elif late:
            tail = min(size, 8)
            content = common[:size - tail] + rng.randbytes(tail)
        else:
            content = rng.randbytes(size)
        with open(os.path.join(sub, f"f{n:06}.bin"), "wb") as f:
            f.write(content)
        previous = content


def sha256_groups(folder):
    """The groups of equal content by sha256sum's answer: sizes are equal."""
    paths = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names)
    by_digest = {}
    for start in range(0, len(paths), 2000):
        out = subprocess.run(["sha256sum", "--"] + paths[start:start + 2000], check=True,
                             capture_output=True).stdout
        for line in out.splitlines():
            digest, path = line.split(b"  ", 1)
            by_digest.setdefault(digest, []).append(path)
    listed = b"\n\n".join(b"\n".join(g) for g in by_digest.values() if len(g) > 1)
    return normalize(listed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runner")
    parser.add_argument("--files", type=int, default=20_000)
    parser.add_argument("--size", type=int, default=64 * 1024)
    parser.add_argument("--late", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=float)
    parser.add_argument("--keep")
    parser.add_argument("--runner-arg", action="append", default=[])
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="korvane-bbb-")
    tree = args.keep or os.path.join(work, "tree")
    if not os.path.isdir(tree):
        make_tree(tree, args.files, args.size, args.late)
    expected = sha256_groups(tree)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), QT_QPA_PLATFORM="offscreen")
    command = [args.runner, "--mode", "bbb"] + args.runner_arg + [tree]
    walls, peaks = [], []
    for run in range(args.runs):
        wall, _, rss, out, err = timed(command, env)
        if normalize(out) != expected:
            path = os.path.join(work, f"groups-{run}.txt")
            with open(path, "wb") as f:
                f.write(normalize(out))
            sys.exit(f"run {run + 1}: the groups differ from sha256sum's (written to {path})")
        left = [line for line in err.decode().splitlines() if line.startswith(("left out", "skipped"))]
        print(f"run {run + 1}: wall {wall:8.3f} s  peak {rss / 1024:7.1f} MB  load {os.getloadavg()[0]:.1f}  "
              + "; ".join(left), flush=True)
        walls.append(wall)
        peaks.append(rss)
    groups = expected.count(b"\n\n") + 1 if expected.strip() else 0
    print(f"{args.files} files of {args.size} bytes{' (differing late)' if args.late else ''}: "
          f"median {statistics.median(walls):.3f} s, peak {statistics.median(peaks) / 1024:.1f} MB, "
          f"{groups} groups as sha256sum's")
    shutil.rmtree(work, ignore_errors=True)
    if args.limit is not None and statistics.median(walls) > args.limit:
        sys.exit(f"the median {statistics.median(walls):.3f} s is above the limit of {args.limit} s")


if __name__ == "__main__":
    main()
