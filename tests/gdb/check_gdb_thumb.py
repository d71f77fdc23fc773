#!/usr/bin/env python3
"""Debian's gdb-multiarch debugs the Cortex-M0 image on the thumb engine, as the
README tells: vboard run --engine thumb --gdb on any free port holds the core
at reset; gdb stops at console_Work (which the main loop calls), reads the
firmware's variables, steps a source line, continues to the breakpoint again
and detaches, after which the board runs on (its UART's LED activity at 10 s
of virtual time comes). --gdb without the thumb engine is refused. Checks
gdb's output, not its exit status."""
import os
import re
import shutil
import signal
import subprocess
import sys

# Seconds: only a net under a test that would otherwise hang; the sanitizer
# build's board runs many times slower (VBOARD_SLOWNESS).
PATIENCE = 60 * (float(os.environ.get("VBOARD_SLOWNESS", "1")) or 1)


def main():
    if len(sys.argv) != 3:
        print("usage: check_gdb_thumb.py VBOARD IMAGE.elf", file=sys.stderr)
        return 2
    vboard, image = sys.argv[1:]
    gdb = shutil.which("gdb-multiarch")
    if gdb is None:
        print("FAIL gdb-multiarch is not installed (tools/install-deps installs it)")
        return 1
    failed = []
    native = subprocess.run([vboard, "run", "--gdb", "0", "--for", "1s"], capture_output=True, text=True,
                            timeout=PATIENCE)
    if native.returncode != 2 or native.stderr.count("\n") != 1 or "--engine thumb" not in native.stderr:
        failed.append("the one-line refusal of --gdb on the native engine (status %d: %r)" %
                      (native.returncode, native.stderr))

    board = subprocess.Popen([vboard, "run", "--engine", "thumb", "--image", image, "--gdb", "0", "--for", "20s"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = board.stderr.readline()
        m = re.search(r"waits for gdb on (127\.0\.0\.1:\d+)", first)
        if not m:
            print("FAIL vboard did not say where gdb connects: %r" % first)
            return 1
        commands = [
            "file " + image, "target remote " + m.group(1), 'printf "at reset: pc=%#x\\n", $pc', "x/2xw 0x08000000",
            "break console_Work", "continue", "print wnd_choose", "print CurWnd->id", "next",
            'echo after next:\\n', "info line *$pc", "continue", "delete", "detach",
        ]
        argv = [gdb, "-nx", "-batch"]
        for c in commands:
            argv += ["-ex", c]
        session = subprocess.run(argv, capture_output=True, text=True, timeout=PATIENCE)
        out = session.stdout + session.stderr
        # After the detach: the run goes on to the UART's activity at 10 s.
        ran_on = False
        for line in board.stdout:
            if "LED5 active" in line:
                ran_on = True
                break
        board.send_signal(signal.SIGINT)
        rest, err = board.communicate(timeout=PATIENCE)
        err = first + err
    finally:
        if board.poll() is None:
            board.kill()

    vectors = re.search(r"0x8000000[^:]*:\s+0x([0-9a-f]{8})\s+0x([0-9a-f]{8})", out)
    at_reset = re.search(r"at reset: pc=(0x[0-9a-f]+)\n", out)
    if not vectors or not at_reset or int(at_reset.group(1), 16) != int(vectors.group(2), 16) & ~1:
        failed.append("the core held at the reset vector (x/2xw of the vector table and the pc at reset)")
    checks = [
        (r"Breakpoint 1, console_Work \(\) at \S*firmware/src/console\.cpp:(\d+)", "the stop at console_Work"),
        (r"\$1 = 3 '\\003'", "wnd_choose, 3 on the main menu (the keyboard's lines)"),
        (r"\$2 = 1\n", "CurWnd->id, 1 for the main menu"),
        (r"after next:\nLine (\d+) of \"\S*firmware/src/console\.cpp\"", "a next that stays in console_Work"),
        (r"\[Inferior 1 \(Remote target\) detached\]", "the detach"),
    ]
    found = {}
    for pattern, what in checks:
        m = re.search(pattern, out)
        if not m:
            failed.append(what)
        elif m.groups():
            found[what] = int(m.group(1))
    stop, step = found.get(checks[0][1]), found.get(checks[3][1])
    if stop is not None and step is not None and step <= stop:
        failed.append("the next moving on from line %d (it is at %d)" % (stop, step))
    if len(re.findall(r"Breakpoint 1, console_Work", out)) != 2:
        failed.append("the second stop at console_Work, after continuing from the first")
    if "gdb detached; the board runs on" not in err or not ran_on:
        failed.append("the run going on after the detach")
    for what in failed:
        print("FAIL missing: " + what)
    if failed:
        print("gdb's output:\n" + out[-4000:])
        print("vboard's standard error:\n" + err[-2000:])
        return 1
    print("gdb-multiarch held the image at reset, stopped at console_Work, read its variables, stepped a line, "
          "continued and detached")
    return 0


if __name__ == "__main__":
    sys.exit(main())
