#!/usr/bin/env python3
"""The firmware under the host's gdb, as docs/debugging.md tells: vboard runs in batch
mode, stops at a firmware function on the firmware's fiber, prints its
variables and a backtrace, and steps into the next firmware function and on,
past the timing hook and the platform operations, with the virtual board's
sources skipped. Checks gdb's output, not its exit status (batch mode kills
the board when the commands are done)."""
import re
import shutil
import subprocess
import sys

CHECKS = [
    (r"Breakpoint 1, console_Work \(\) at \S*firmware/src/console\.cpp:\d+", "the breakpoint on console_Work"),
    (r"\$1 = 3 '\\003'", "wnd_choose, 3 on the main menu (the keyboard's lines)"),
    (r"\$2 = 1\n", "CurWnd->id, 1 for the main menu"),
    (r"#\d+ +0x[0-9a-f]+ in main \(\) at \S*firmware/src/main\.cpp:\d+", "the backtrace through the firmware's main"),
    (r"#\d+ .*sim::Cpu::fiber_body", "the backtrace down to the fiber"),
    (r"(\n|in )button_Press \(\) at \S*firmware/src/button\.cpp:\d+", "a step into button_Press"),
    (r"after three steps:\nLine \d+ of \"\S*firmware/src/button\.cpp\"",
     "steps that stay in the firmware, past the timing hook and the MCU models"),
]


def main():
    if len(sys.argv) != 2:
        print("usage: check_gdb.py VBOARD", file=sys.stderr)
        return 2
    gdb = shutil.which("gdb")
    if gdb is None:
        print("FAIL gdb is not installed (tools/install-deps installs it)")
        return 1
    # The first step may stop again in console_Work (a build with a longer
    # prologue), so three steps: into button_Press and on inside it.
    commands = ["set breakpoint pending on", "skip -gfi */sim/*/*", "break console_Work", "run", "print wnd_choose",
                "print CurWnd->id", "bt 12", "step", "step", "step", "echo after three steps:\\n", "info line"]
    argv = [gdb, "-nx", "-batch"]
    for c in commands:
        argv += ["-ex", c]
    argv += ["--args", sys.argv[1], "run", "--for", "12s"]
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    out = r.stdout + r.stderr
    failed = [what for pattern, what in CHECKS if not re.search(pattern, out)]
    for what in failed:
        print("FAIL gdb's output lacks " + what)
    if failed:
        print("gdb's output:\n" + out[-4000:])
        return 1
    print("gdb stopped at console_Work, read its variables, walked its stack and stepped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
