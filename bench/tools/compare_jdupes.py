#!/usr/bin/env python3
"""Times the scan runner against jdupes on one tree, run after run.

compare_jdupes.py RUNNER FOLDER [--runs N] [--mode sha256] [--cold]
                  [--no-warm] [--runner-arg ARG]...

Each round runs jdupes -r -q, the runner without the hash cache, the runner
with the cache emptied first and the runner again with that warm cache, so
the machine's load falls on all of them alike. Prints the median wall time,
CPU time (user + system) and peak memory of each, their ratios to jdupes,
and checks that every run printed the same groups as jdupes (sorted with
normalize_groups.py's rule). --cold drops the page cache before every run
(needs root), which times a first scan from the disk itself, readers per
device and all: keep such runs few (--runs 3 --no-warm), as every drop slows
the whole machine. --no-warm leaves out the runs with the cache. The runner's
cache lives in a temporary XDG data folder. jdupes is a measuring tool here,
not a dependency: apt-get install jdupes.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import timed_run
from normalize_groups import normalize


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(args, env):
    """Runs args; answers (wall s, cpu s, peak RSS KiB, stdout, stderr)."""
    wall, user, system, rss, output, errors = timed_run.timed(args, env)
    return wall, user + system, rss, output, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runner")
    parser.add_argument("folder")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mode", default="sha256")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--runner-arg", action="append", default=[])
    parser.add_argument("--no-warm", action="store_true", help="skip the runs with the hash cache")
    args = parser.parse_args()

    data = tempfile.mkdtemp(prefix="korvane-bench-")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(data, "data"), XDG_STATE_HOME=os.path.join(data, "state"),
               XDG_CONFIG_HOME=os.path.join(data, "config"), QT_QPA_PLATFORM="offscreen")
    base = [args.runner, "--mode", args.mode, "--include-hidden", "--skip-zero-size"] + args.runner_arg
    kinds = {
        "jdupes": ["jdupes", "-r", "-q", args.folder],
        "first (no cache)": base + ["--no-cache", args.folder],
        "first (cache on)": base + [args.folder],
        "warm re-scan": base + [args.folder],
    }
    if args.no_warm:
        del kinds["first (cache on)"], kinds["warm re-scan"]
    figures = {kind: [] for kind in kinds}
    reference = None
    cache = os.path.join(data, "data", "Korvane")
    for run in range(args.runs):
        for kind, command in kinds.items():
            if kind == "first (cache on)":
                shutil.rmtree(cache, ignore_errors=True)
            if args.cold:
                drop_caches()
            wall, cpu, rss, out, err = timed(command, env)
            groups = normalize(out)
            if reference is None:
                reference = groups
            elif groups != reference:
                path = os.path.join(data, f"groups-{run}-{kind.split()[0]}.txt")
                with open(path, "wb") as f:
                    f.write(groups)
                sys.exit(f"{kind} run {run + 1}: groups differ from jdupes' (written to {path})")
            figures[kind].append((wall, cpu, rss))
            phases = " ".join("".join(l.split()[1:-2]) + "=" + l.split()[-2] for l in err.decode().splitlines()
                              if l.startswith("phase"))
            print(f"run {run + 1} {kind:17} wall {wall:7.3f} s  cpu {cpu:7.3f} s  rss {rss / 1024:7.1f} MB  {phases}",
                  flush=True)
        print(f"  load {os.getloadavg()[0]:.1f}", flush=True)

    print(f"\n{'':17} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'wall/jd':>8} {'cpu/jd':>8} {'mem/jd':>8}")
    jd = [statistics.median(v[i] for v in figures["jdupes"]) for i in range(3)]
    for kind, values in figures.items():
        med = [statistics.median(v[i] for v in values) for i in range(3)]
        print(f"{kind:17} {med[0]:8.3f} {med[1]:8.3f} {med[2] / 1024:8.1f} "
              f"{med[0] / jd[0]:8.2f} {med[1] / jd[1]:8.2f} {med[2] / jd[2]:8.2f}")
    count = reference.count(b"\n\n") + 1 if reference.strip() else 0
    print(f"groups: {count}, identical in every run")
    shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
