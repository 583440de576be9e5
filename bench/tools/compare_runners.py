#!/usr/bin/env python3
"""Times scan runners (two builds, or one build with and without the ring)
on one tree, alternating, and checks that they print the same groups.

compare_runners.py FOLDER --variant NAME=RUNNER[,VAR=VALUE...] [--variant ...]
                   [--runs N] [--mode sha256] [--runner-arg ARG]... [--cache]
                   [--phase NAME]

Each round runs every variant once, in an order that turns by one each
round, so the machine's load falls on all of them alike. Without --cache
each run is a first scan without the hash cache (--no-cache); with it, the
cache is emptied before each run (a first scan with the cache on, as a user
has it). Prints each run's wall, user and system time and peak memory (from
wait4), then the medians and the ratios of each variant to the first one,
and the median of each round's own ratio (steadier where the load drifts),
with the load average seen; --phase adds the median time of one phase of
the runner's ("Analyzing files": where the small files are read). A
variant's environment variables follow its runner, e.g.

    python3 bench/tools/compare_runners.py /work/bench-data/small-1m --runs 7 \\
        --variant base=/work/wt/base/build/release/bench/scan_runner \\
        --variant ring=build/release/bench/scan_runner \\
        --variant plain=build/release/bench/scan_runner,KORVANE_IO_URING=0

The runner's data (cache, settings, log) lives in a temporary XDG folder.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

from normalize_groups import normalize
from timed_run import timed


def readers(errors):
    """The readers a device got, as the runner printed them ("readers on
    device 254:0: 8"), joined; empty when it printed none."""
    found = [line.split()[-1] for line in errors.decode(errors="replace").splitlines()
             if line.startswith("readers on device")]
    return ",".join(found)


def phase_time(errors, name):
    """The time the runner printed for its phase NAME ("phase NAME  1.234 s"), or 0."""
    for line in errors.decode(errors="replace").splitlines():
        words = line.split()
        if words[:1] == ["phase"] and " ".join(words[1:-2]) == name:
            return float(words[-2])
    return 0.0


def parse_variant(text):
    name, _, rest = text.partition("=")
    parts = rest.split(",")
    env = dict(part.split("=", 1) for part in parts[1:])
    if not name or not parts[0]:
        sys.exit(f"--variant {text}: expected NAME=RUNNER[,VAR=VALUE...]")
    return name, parts[0], env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--variant", action="append", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mode", default="sha256")
    parser.add_argument("--runner-arg", action="append", default=[])
    parser.add_argument("--cache", action="store_true", help="cache on, emptied before each run")
    parser.add_argument("--phase", default="")
    args = parser.parse_args()
    variants = [parse_variant(v) for v in args.variant]

    data = tempfile.mkdtemp(prefix="korvane-bench-")
    base_env = dict(os.environ, XDG_DATA_HOME=os.path.join(data, "data"), XDG_STATE_HOME=os.path.join(data, "state"),
                    XDG_CONFIG_HOME=os.path.join(data, "config"), QT_QPA_PLATFORM="offscreen")
    base_env.pop("KORVANE_IO_URING", None)
    cache = os.path.join(data, "data", "Korvane")
    extra = [] if args.cache else ["--no-cache"]
    figures = {name: [] for name, _, _ in variants}
    loads = []
    reference = None
    for run in range(args.runs):
        turn = run % len(variants)
        for name, runner, env in variants[turn:] + variants[:turn]:
            shutil.rmtree(cache, ignore_errors=True)
            command = [runner, "--mode", args.mode, "--include-hidden", "--skip-zero-size"] + extra \
                + args.runner_arg + [args.folder]
            wall, user, system, rss, out, err = timed(command, dict(base_env, **env))
            phase = phase_time(err, args.phase) if args.phase else 0.0
            groups = normalize(out)
            if reference is None:
                reference = groups
            elif groups != reference:
                path = os.path.join(data, f"groups-{run}-{name}.txt")
                with open(path, "wb") as f:
                    f.write(groups)
                sys.exit(f"{name} run {run + 1}: groups differ from the first run's (written to {path})")
            figures[name].append((wall, user, system, rss, phase))
            print(f"run {run + 1} {name:10} wall {wall:7.3f} s  user {user:7.3f} s  sys {system:7.3f} s  "
                  f"rss {rss / 1024:7.1f} MiB" + (f"  {args.phase} {phase:.3f} s" if args.phase else "")
                  + (f"  readers {readers(err)}" if readers(err) else ""), flush=True)
        loads.append(os.getloadavg()[0])
        print(f"  load {loads[-1]:.1f}", flush=True)

    first = variants[0][0]
    med = {name: [statistics.median(v[i] for v in values) for i in range(5)] for name, values in figures.items()}
    print(f"\nmedians of {args.runs} ({'cache on, emptied' if args.cache else 'no cache'}), "
          f"load average {min(loads):.1f}-{max(loads):.1f}")
    phase = "phase s" if args.phase else ""
    print(f"{'':10} {'wall s':>8} {'user s':>8} {'sys s':>8} {'peak MiB':>9} {phase:>8} {'wall/' + first:>12} "
          f"{'sys/' + first:>12} {'mem/' + first:>12}" + (f" {'phase/' + first:>12}" if args.phase else ""))
    for name, m in med.items():
        f = med[first]
        print(f"{name:10} {m[0]:8.3f} {m[1]:8.3f} {m[2]:8.3f} {m[3] / 1024:9.1f} "
              f"{(f'{m[4]:8.3f}' if args.phase else ''):>8} {m[0] / f[0]:12.3f} "
              f"{m[2] / f[2]:12.3f} {m[3] / f[3]:12.3f}" + (f" {m[4] / f[4]:12.3f}" if args.phase and f[4] else ""))
    # The machine's load drifts between rounds; the ratio within each round
    # (the variants ran one after the other) drifts far less.
    print(f"\nmedian of each round's ratio to {first} (wall, user + system)")
    for name, values in figures.items():
        wall = statistics.median(v[0] / f[0] for v, f in zip(values, figures[first]))
        cpu = statistics.median((v[1] + v[2]) / (f[1] + f[2]) for v, f in zip(values, figures[first]))
        print(f"{name:10} {wall:8.3f} {cpu:8.3f}")
    count = reference.count(b"\n\n") + 1 if reference.strip() else 0
    print(f"groups: {count}, identical in every run")
    shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
