#!/usr/bin/env python3
"""Every scenario of a folder, on one engine, three ways at once, each run
strict:

  1. twice (--repeat 2): the first run of each file on the boots the files
     share, the second on a board of its own; every file must pass and its two
     digests (--trace) must agree window by window;
  2. on the reference path (--bit-level: every SPI word edge by edge, every
     idle pass run), with the files sharing their boots again;

then each file's digest from the fast paths (1, first run) against the
reference path's (2): what could be observed from outside the SPI lines must
agree at every instant. A difference names the file, the line of the traces
and both lines. Arguments after OUT go to every run (--engine thumb --image
FILE.elf: the same on the Cortex-M0 image).

usage: check_scenarios.py VBOARD FOLDER OUT JOBS [VBOARD OPTIONS...]"""
import shutil
import subprocess
import sys
from pathlib import Path


def start(vboard, folder, out, jobs, extra):
    out.mkdir(parents=True)
    cmd = [vboard, "scenario", folder, "--strict", "--jobs", jobs, "--trace", str(out / "traces"),
           "--out", str(out / "out"), "--junit", str(out / "junit.xml")] + extra
    # Into a file: a pipe that nobody reads while the other suite runs could
    # fill and hold this one up.
    log = open(out / "output.txt", "w+")
    return subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, text=True), log


def main():
    vboard, folder, out, jobs, options = sys.argv[1], sys.argv[2], Path(sys.argv[3]), sys.argv[4], sys.argv[5:]
    shutil.rmtree(out, ignore_errors=True)
    fast_dir, reference_dir = out / "fast", out / "reference"
    runs = {"twice, shared and alone": start(vboard, folder, fast_dir, jobs, ["--repeat", "2"] + options),
            "reference path": start(vboard, folder, reference_dir, jobs, ["--bit-level"] + options)}
    failed = False
    for what, (p, log) in runs.items():
        p.wait()
        log.seek(0)
        text = log.read()
        log.close()
        print(f"== {what}: exit status {p.returncode}")
        print(text, end="")
        failed = failed or p.returncode != 0
    if failed:
        print("FAIL: a run of the scenarios failed (above)")
        return 1

    differ = 0
    references = sorted((reference_dir / "traces").glob("*.trace"))
    for reference in references:
        fast = fast_dir / "traces" / (reference.stem + ".1.trace")
        a = fast.read_text().splitlines() if fast.exists() else []
        b = reference.read_text().splitlines()
        for i in range(max(len(a), len(b))):
            x = a[i] if i < len(a) else "(nothing)"
            y = b[i] if i < len(b) else "(nothing)"
            if x != y:
                print(f"FAIL {reference.stem}: the observables differ, line {i + 1} of the traces")
                print(f"  fast paths:     {x}")
                print(f"  reference path: {y}")
                print(f"  traces: {fast}, {reference}")
                differ += 1
                break
    if differ or not references:
        print(f"FAIL: {differ} of {len(references)} scenarios differ between the fast paths and the reference path")
        return 1
    engine = " ".join(options)
    print(f"PASS {len(references)} scenarios{' (' + engine + ')' if engine else ''}: each passed twice, shared and "
          "alone, with the same observables, and the same with the fast paths and on the reference path")
    shutil.rmtree(out, ignore_errors=True)
    return 0


sys.exit(main())
