#!/usr/bin/env python3
"""Runs a scenario twice, with the fast paths (whole SPI words, idle passes
skipped) and on the reference path (--bit-level: every SPI word edge by edge,
every idle pass run), each writing the digest of what could be observed
(--trace), and fails unless both pass the same way and the digests agree
window by window. On a difference it names the first 10 ms window that
differs, with both lines. Arguments after the scenario go to both runs
(--engine thumb --image FILE.elf: the same on the Cortex-M0 image).

usage: check_same_observables.py VBOARD SCENARIO [VBOARD OPTIONS...]"""
import subprocess
import sys
import tempfile
from pathlib import Path


def run(vboard, scenario, out, trace, extra):
    r = subprocess.run([vboard, "scenario", scenario, "--out", out, "--trace", trace] + extra,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def main():
    vboard, scenario, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as tmp:
        fast_trace, slow_trace = str(Path(tmp) / "fast.trace"), str(Path(tmp) / "bit-level.trace")
        fast = run(vboard, scenario, tmp, fast_trace, options)
        slow = run(vboard, scenario, tmp, slow_trace, options + ["--bit-level"])
        if fast[0] != slow[0]:
            print(f"FAIL exit status {fast[0]} with the fast paths, {slow[0]} on the reference path")
            print("fast paths:\n" + fast[1] + "reference path:\n" + slow[1])
            return 1
        a = Path(fast_trace).read_text().splitlines()
        b = Path(slow_trace).read_text().splitlines()
        for i in range(max(len(a), len(b))):
            x = a[i] if i < len(a) else "(nothing)"
            y = b[i] if i < len(b) else "(nothing)"
            if x != y:
                print(f"FAIL {scenario}: the observables differ, line {i + 1} of the traces ({a[0][2:]})")
                print(f"  fast paths:     {x}")
                print(f"  reference path: {y}")
                return 1
        engine = " ".join(options)
        print(f"PASS {scenario}{' (' + engine + ')' if engine else ''}: {len(a) - 1} windows of 10 ms "
              "the same with the fast paths and on the reference path")
        return 0


sys.exit(main())
