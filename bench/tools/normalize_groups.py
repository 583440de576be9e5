#!/usr/bin/env python3
"""Reads groups (paths one a line, a blank line between groups) and prints
them with each group's paths sorted and the groups sorted, so the output of
two duplicate finders can be compared with diff."""
import sys


def normalize(data):
    """The groups in data (bytes) in the sorted form, as bytes."""
    groups, current = [], []
    for line in data.split(b"\n"):
        if line:
            current.append(line)
        elif current:
            groups.append(sorted(current))
            current = []
    if current:
        groups.append(sorted(current))
    return b"\n\n".join(b"\n".join(g) for g in sorted(groups)) + b"\n"


if __name__ == "__main__":
    sys.stdout.buffer.write(normalize(sys.stdin.buffer.read()))
