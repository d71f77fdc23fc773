#!/usr/bin/env python3
"""Debian's gdb-multiarch against the gdb server, on the fake core served on a
free port: it reads the target description and the registers, examines
memory, stops at a breakpoint, steps one instruction, is interrupted with
Ctrl-C (SIGINT to gdb) while the core spins, sets the PC and detaches, after
which the core runs on to the end of its run. A second gdb meanwhile is
refused with the server's message. Checks gdb's output, not its exit status."""
import os
import re
import shutil
import signal
import subprocess
import sys

SPIN = 0x08000020
CHECKS = [
    (r"xpsr +0x1000000 ", "xpsr, from the M-profile target description"),
    (r"msp +0x20000400 ", "msp, from the system registers"),
    (r"r3 +0x1020303 ", "r3 as the core holds it"),
    (r"0x8000000:\s+0x03020100\s+0x07060504\s+0x0b0a0908\s+0x0f0e0d0c", "x/4xw of the code memory"),
    (r"Breakpoint 1, 0x08000010 in", "the stop at break *0x08000010"),
    (r"after stepi: pc=0x8000012 r0=0x1020309\n", "one instruction stepped"),
    (r"Program received signal SIGINT", "the stop on Ctrl-C"),
    (r"after Ctrl-C: pc=0x8000020\n", "the core stopped where it spins"),
    (r"Detaching from program|detached\]", "the detach"),
]
PATIENCE = 60  # seconds: only a net under a test that would otherwise hang


def main():
    if len(sys.argv) != 2:
        print("usage: check_gdb_multiarch.py GDB_FAKE_BOARD", file=sys.stderr)
        return 2
    gdb = shutil.which("gdb-multiarch")
    if gdb is None:
        print("FAIL gdb-multiarch is not installed (tools/install-deps installs it)")
        return 1
    board = subprocess.Popen([sys.argv[1], "--spin", hex(SPIN)], stdout=subprocess.PIPE, text=True)
    try:
        m = re.match(r"gdb: (127\.0\.0\.1:\d+)$", board.stdout.readline().strip())
        if not m:
            print("FAIL the fake board did not say where it listens")
            return 1
        where = m.group(1)
        commands = [
            "target remote " + where, "info registers", "x/4xw 0x08000000", "break *0x08000010", "continue",
            "stepi", 'printf "after stepi: pc=%#x r0=%#x\\n", $pc, $r0', "delete", "continue",
            'printf "after Ctrl-C: pc=%#x\\n", $pc', "set $pc = 0x08000030", "detach",
        ]
        argv = [gdb, "-nx", "-batch"]
        for c in commands:
            argv += ["-ex", c]
        session = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The second continue runs into the spin: gdb waits on a running core.
        continues = 0
        while continues < 2:
            line = board.stdout.readline()
            if not line:
                break
            continues += line.startswith("continuing")
        refused = subprocess.run([gdb, "-nx", "-batch", "-ex", "target remote " + where],
                                 capture_output=True, text=True, timeout=PATIENCE)
        if continues == 2:
            os.kill(session.pid, signal.SIGINT)
        out, _ = session.communicate(timeout=PATIENCE)
        rest, _ = board.communicate(timeout=PATIENCE)
    finally:
        for p in (board,):
            if p.poll() is None:
                p.kill()
    failed = [what for pattern, what in CHECKS if not re.search(pattern, out)]
    if "the board already has a debugger attached" not in refused.stdout + refused.stderr:
        failed.append("the second gdb's refusal")
    if "detached; ran on to 0x08000100: the run ended" not in rest:
        failed.append("the run going on after the detach")
    for what in failed:
        print("FAIL missing: " + what)
    if failed:
        print("gdb's output:\n" + out[-4000:])
        print("second gdb's output:\n" + refused.stdout + refused.stderr)
        print("board's output after the session:\n" + rest)
        return 1
    print("gdb-multiarch read registers and memory, stopped at a breakpoint, stepped, was interrupted and detached")
    return 0


if __name__ == "__main__":
    sys.exit(main())
