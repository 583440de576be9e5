#!/usr/bin/env python3
"""Reads groups (paths one a line, a blank line between groups) and prints
them with each group's paths sorted and the groups sorted, so the output of
two duplicate finders can be compared with diff."""
import sys

groups, current = [], []
for line in sys.stdin.buffer.read().split(b"\n"):
    if line:
        current.append(line)
    elif current:
        groups.append(sorted(current))
        current = []
if current:
    groups.append(sorted(current))
sys.stdout.buffer.write(b"\n\n".join(b"\n".join(g) for g in sorted(groups)) + b"\n")
