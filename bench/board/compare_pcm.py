#!/usr/bin/env python3
"""compare_pcm.py A.raw B.raw: two 16-bit PCM files sample by sample.
Prints "samples | differing | largest difference" (a markdown row's cells)."""
import array
import sys


def read(path):
    a = array.array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


a, b = read(sys.argv[1]), read(sys.argv[2])
if len(a) != len(b):
    sys.exit(f"compare_pcm: {sys.argv[1]} has {len(a)} samples, {sys.argv[2]} {len(b)}")
diffs = [abs(x - y) for x, y in zip(a, b) if x != y]
print(f"{len(a)} | {len(diffs)} | {max(diffs) if diffs else 0}")
