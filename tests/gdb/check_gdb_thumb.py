#!/usr/bin/env python3
"""Debian's gdb-multiarch debugs the Cortex-M0 image on the thumb engine, as
docs/debugging.md tells: vboard run --engine thumb --gdb on any free port holds the core
at reset; gdb stops at console_Work (which the main loop calls), reads the
firmware's variables, steps a source line, continues to the breakpoint again,
watches the tick count (the TIMER2 handler writes it), lists the memory map
(info mem) and loads the image again into the flash (gdb's load), asks the monitor for its commands and the virtual time, resets
the board (the core at the reset vector again) and detaches, after
which the board runs on (its UART's LED activity at 10 s of virtual time
comes). --gdb without the thumb engine is refused. Checks
gdb's output, not its exit status. Interrupted while a gdb holds the board,
vboard lets that gdb go (the connection closes) and finishes its run: the VCD
file whole, the "stopped" line, exit status 0."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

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
            "load", "break console_Work", "continue", "print wnd_choose", "print CurWnd->id", "next",
            'echo after next:\\n', "info line *$pc", "continue", "delete", "watch TickCnt", "continue", "delete",
            "info mem", "monitor help", "monitor time", "monitor reset halt",
            "maintenance flush register-cache", 'printf "after the reset: pc=%#x\\n", $pc', "monitor time", "detach",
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
        (r"Hardware watchpoint 2: TickCnt\s+Old value = (\d+)\s+New value = \d+", "the watchpoint on the tick count"),
        (r"0x0*8000000\s+0x0*8020000\s+flash blocksize 0x1000", "the flash in info mem, from the memory map"),
        (r"0x0*20000000\s+0x0*20004000\s+rw", "the RAM in info mem"),
        (r"monitor reset halt\s", "monitor help"),
        (r"Loading section \.text, size 0x[0-9a-f]+ lma 0x[0-9a-f]+\n[\s\S]*Transfer rate", "the image loaded into the flash"),
        (r"virtual time (\d+)\.\d+ s", "monitor time"),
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
    tick = re.search(r"Old value = (\d+)\s+New value = (\d+)\s+\S+ in TIMER2_IRQHandler", out)
    if not tick or int(tick.group(2)) != int(tick.group(1)) + 1:
        failed.append("the tick count's watchpoint stopping in the TIMER2 handler, one tick on")
    after_reset = re.search(r"after the reset: pc=(0x[0-9a-f]+)\n", out)
    if not vectors or not after_reset or int(after_reset.group(1), 16) != int(vectors.group(2), 16) & ~1:
        failed.append("the core at the reset vector after monitor reset halt")
    times = [float(t) for t in re.findall(r"virtual time (\d+\.\d+) s", out)]
    if len(times) != 2 or not 0 < times[0] == times[1]:
        failed.append("monitor time twice, the board's time standing still while gdb holds it (%r)" % times)
    if len(re.findall(r"Breakpoint 1, console_Work", out)) != 2:
        failed.append("the second stop at console_Work, after continuing from the first")
    if "gdb detached; the board runs on" not in err or not ran_on:
        failed.append("the run going on after the detach")
    failed += interrupted_while_held(vboard, image)
    for what in failed:
        print("FAIL missing: " + what)
    if failed:
        print("gdb's output:\n" + out[-4000:])
        print("vboard's standard error:\n" + err[-2000:])
        return 1
    print("gdb-multiarch held the image at reset, stopped at console_Work, read its variables, stepped a line, "
          "continued and detached")
    return 0


def interrupted_while_held(vboard, image):
    """SIGINT to vboard while a gdb (here a plain client of the protocol) holds
    the board at reset: what is missing of a clean end, as a list."""
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        vcd = os.path.join(tmp, "run.vcd")
        board = subprocess.Popen([vboard, "run", "--engine", "thumb", "--image", image, "--gdb", "0", "--for", "20s",
                                  "--vcd", vcd], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = board.stderr.readline()
            m = re.search(r"waits for gdb on 127\.0\.0\.1:(\d+)", first)
            if not m:
                return ["where gdb connects, for the interrupted run: %r" % first]
            client = socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=PATIENCE)

            def stop_reply(what):
                reply = b""
                while b"$" not in reply or not re.search(rb"#[0-9a-f]{2}", reply[reply.index(b"$"):]):
                    chunk = client.recv(256)
                    if not chunk:
                        break
                    reply += chunk
                if not re.search(rb"\$[ST][0-9a-f]{2}", reply):
                    failed.append("the stop reply to %s (%r)" % (what, reply))

            client.sendall(b"$?#3f")
            stop_reply("'?'")
            # Run a while (the logos go out over the SPI lines), stop for gdb:
            # the board is held with what it recorded so far still to be written.
            client.sendall(b"+$c#63")
            time.sleep(1)
            client.sendall(b"\x03")
            stop_reply("the interrupt from gdb")
            board.send_signal(signal.SIGINT)
            out, err = board.communicate(timeout=PATIENCE)
            closed = False
            try:
                closed = client.recv(256) == b""
            except OSError:
                closed = True
            client.close()
        finally:
            if board.poll() is None:
                board.kill()
        if board.returncode != 0:
            failed.append("exit status 0 after the interrupt while gdb held the board (%d)" % board.returncode)
        if "interrupted while gdb holds the board; gdb is let go" not in err:
            failed.append("the message that gdb is let go (%r)" % err)
        if not closed:
            failed.append("gdb's connection closed by the interrupt")
        if "stopped" not in out:
            failed.append("the run's 'stopped' line after the interrupt (%r)" % out)
        text = open(vcd).read() if os.path.exists(vcd) else ""
        stopped = re.search(r"\[(\d+\.\d+) s\] stopped", out)
        if stopped:
            # The same run without gdb, up to the same virtual time, records the
            # same changes: all of them must be in the interrupted run's file.
            ref = os.path.join(tmp, "ref.vcd")
            subprocess.run([vboard, "run", "--engine", "thumb", "--image", image, "--for", stopped.group(1) + "s",
                            "--vcd", ref, "--events", "none"], capture_output=True, timeout=PATIENCE * 5)
            upto = (float(stopped.group(1)) - 0.001) * 1e9
            want = []
            for line in open(ref).read().splitlines():
                if line.startswith("#") and int(line[1:]) > upto:
                    break
                want.append(line)
            got = text.splitlines()
            if len(want) < 100 or got[:len(want)] != want:
                failed.append("the VCD file written up to the end of the run (%d of the %d lines a run to %s s "
                              "records)" % (len(got), len(want), stopped.group(1)))
    return failed


if __name__ == "__main__":
    sys.exit(main())
