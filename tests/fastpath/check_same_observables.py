#!/usr/bin/env python3
"""Runs a scenario twice, with the whole-word SPI path and with every SPI word
edge by edge (--bit-level), each writing the digest of what could be observed
(--trace), and fails unless both pass the same way and the digests agree
window by window. On a difference it names the first 10 ms window that
differs, with both lines."""
import subprocess
import sys
import tempfile
from pathlib import Path


def run(vboard, scenario, out, trace, extra):
    r = subprocess.run([vboard, "scenario", scenario, "--out", out, "--trace", trace] + extra,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def main():
    vboard, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        fast_trace, slow_trace = str(Path(tmp) / "fast.trace"), str(Path(tmp) / "bit-level.trace")
        fast = run(vboard, scenario, tmp, fast_trace, [])
        slow = run(vboard, scenario, tmp, slow_trace, ["--bit-level"])
        if fast[0] != slow[0]:
            print(f"FAIL exit status {fast[0]} with whole words, {slow[0]} bit by bit")
            print("whole words:\n" + fast[1] + "bit by bit:\n" + slow[1])
            return 1
        a = Path(fast_trace).read_text().splitlines()
        b = Path(slow_trace).read_text().splitlines()
        for i in range(max(len(a), len(b))):
            x = a[i] if i < len(a) else "(nothing)"
            y = b[i] if i < len(b) else "(nothing)"
            if x != y:
                print(f"FAIL {scenario}: the observables differ, line {i + 1} of the traces ({a[0][2:]})")
                print(f"  whole words: {x}")
                print(f"  bit by bit:  {y}")
                return 1
        print(f"PASS {scenario}: {len(a) - 1} windows of 10 ms the same with whole words and bit by bit")
        return 0


sys.exit(main())
