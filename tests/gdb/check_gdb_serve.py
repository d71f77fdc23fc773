#!/usr/bin/env python3
"""gdb holds the board that vboard serve's page shows, on both engines, as
docs/debugging.md tells: gdb-multiarch in batch mode on the Cortex-M0 image
(vboard serve --engine thumb --gdb on any free port, held at reset until gdb
continues it), and the host's gdb in its non-stop mode on the native engine
(vboard serve started under it). Each stops at console_Work; the page is told
"held" and the board's time stands still; a button pressed on the page
meanwhile waits, and enters once gdb lets the board go (the board is told
"not held" and runs on); the press then moves the main menu's marker, and the
recording has it after the stop. A board the page keeps paused still stops
for gdb's stop request, and SIGINT while gdb holds it lets gdb go and ends
vboard serve cleanly. --gdb without the thumb engine is refused.

  check_gdb_serve.py VBOARD IMAGE.elf

gdb-multiarch's batch commands wait in a shell loop for a file the test makes
once it has looked at the held board, and the host's gdb takes its commands
from a pipe when the test is ready for them, so nothing depends on how fast
the machine is."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "serve"))
from check_serve import TIMEOUT, Failure, Server, WebSocket, check, get, read_line  # noqa: E402

PATIENCE = 60 * (float(os.environ.get("VBOARD_SLOWNESS", "1")) or 1)


def wait_for(path):
    """gdb's shell command that waits (at most PATIENCE) for the test's file."""
    return "shell for i in $(seq %d); do [ -e %s ] && break; sleep 0.05; done" % (PATIENCE * 20, path)


def states(ws):
    return [m for m in ws.messages if m["t"] == "state"]


def the_held_board(ws, server_port, go_on, gdb_out, from_reset):
    """The page while gdb holds the board at console_Work, then after gdb lets
    it go (go_on()); what the recording says. from_reset: the page has been
    told that the board is held at reset, which gdb's continue ends first.
    Raises Failure. The waits on the board's progress take PATIENCE (a
    sanitizer build runs the image many times slower)."""
    if from_reset:
        ws.wait(lambda m: m["t"] == "gdb" and not m["held"], "the board let go from its reset", timeout=PATIENCE)
    ws.wait(lambda m: m["t"] == "gdb" and m["held"], "held by gdb at console_Work", timeout=PATIENCE)
    stopped_at = states(ws)[-1]["time_ns"]
    # Held: the server still answers, and a press from the page waits.
    status, _, _ = get(server_port, "/screenshot.png")
    check(status == 200, f"the screenshot while gdb holds the board: {status}")
    ws.send({"t": "button", "name": "DOWN", "down": True})
    go_on()
    ws.wait(lambda m: m["t"] == "gdb" and not m["held"], "let go by gdb", timeout=PATIENCE)
    ws.wait(lambda m: m["t"] == "state" and m["time_ns"] >= stopped_at + 300e6, "the board running on",
            timeout=PATIENCE)
    ws.send({"t": "button", "name": "DOWN", "down": False})
    after = states(ws)[-1]["time_ns"]
    ws.wait(lambda m: m["t"] == "state" and m["time_ns"] >= after + 300e6, "the board running after the release",
            timeout=PATIENCE)
    status, _, body = get(server_port, "/scenario.yaml")
    yaml = body.decode()
    check(status == 200, f"GET /scenario.yaml gave {status}")
    # The stop's virtual time: gdb's `monitor time` on the image, else the
    # page's last state before it.
    m = re.search(r"virtual time (\d+\.\d+) s", gdb_out())
    stop = float(m.group(1)) * 1e9 if m else stopped_at
    waits, pressed = 0.0, None
    for line in yaml.splitlines():
        w = re.match(r"  - wait: ([\d.]+)ms$", line)
        if w:
            waits += float(w.group(1)) * 1e6
        elif line == "  - hold: DOWN":
            pressed = waits
    check(pressed is not None and pressed >= stop, f"the press entered after the stop at {stop / 1e9:.6f} s:\n{yaml}")
    check('{row: 1, text: "2>Настр.UART"}' in yaml, f"the press moved the menu's marker:\n{yaml}")


def on_the_image(vboard, image, tmp):
    server = Server(vboard, "--engine", "thumb", "--image", image, "--gdb", "0", "--speed", "max")
    gdb = None
    try:
        server.wait_stderr("waits for gdb on")
        where = re.search(r"waits for gdb on (127\.0\.0\.1:\d+)", server.stderr()).group(1)
        ws = WebSocket(server.port)
        ws.wait(lambda m: m["t"] == "gdb" and m["held"], "held at reset for gdb")
        check(states(ws)[-1]["time_ns"] == 0, "the board held before its first instruction")
        go = Path(tmp) / "go-thumb"
        commands = ["file " + image, "target remote " + where, "break console_Work", "continue", "monitor time",
                    wait_for(go), "delete", "detach"]
        argv = [shutil.which("gdb-multiarch"), "-nx", "-batch"]
        for c in commands:
            argv += ["-ex", c]
        out = tempfile.TemporaryFile("w+")
        gdb = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, text=True)

        def gdb_out():
            out.seek(0)
            return out.read()

        the_held_board(ws, server.port, go.touch, gdb_out, True)
        gdb.wait(PATIENCE)
        check("Breakpoint 1, console_Work ()" in gdb_out(), f"gdb's stop at console_Work:\n{gdb_out()}")
        server.wait_stderr("gdb detached; the board runs on")
        ws.close()
    finally:
        if gdb is not None and gdb.poll() is None:
            gdb.kill()
        server.close()


def paused_then_interrupted(vboard, image):
    """A page keeps the board paused while gdb (a plain client of the
    protocol) has it continue: gdb's stop request still stops it, and the page
    is told. SIGINT to vboard then lets gdb go and ends it with status 0."""
    server = Server(vboard, "--engine", "thumb", "--image", image, "--gdb", "0", "--speed", "paused")
    client = None
    try:
        server.wait_stderr("waits for gdb on")
        port = int(re.search(r"waits for gdb on 127\.0\.0\.1:(\d+)", server.stderr()).group(1))
        client = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)

        def stop_reply(what):
            reply = b""
            while not re.search(rb"\$[ST][0-9a-f]{2}[^#]*#[0-9a-f]{2}", reply):
                chunk = client.recv(256)
                check(chunk, f"gdb's connection closed waiting for the stop reply to {what} ({reply!r})")
                reply += chunk

        ws = WebSocket(server.port)
        client.sendall(b"$?#3f")
        stop_reply("'?'")
        client.sendall(b"+$c#63")
        ws.wait(lambda m: m["t"] == "gdb" and not m["held"], "let go by gdb's continue")
        client.sendall(b"\x03")
        stop_reply("the stop request")
        ws.wait(lambda m: m["t"] == "gdb" and m["held"], "held again on the paused board")
        server.proc.send_signal(signal.SIGINT)
        server.proc.wait(PATIENCE)
        server.wait_stderr("interrupted while gdb holds the board; gdb is let go")
        ws.close()
    finally:
        if client is not None:
            client.close()
        server.close()


def natively(vboard):
    """The host's gdb takes its commands from a pipe, not in batch mode: its
    event loop runs meanwhile, so a signal to one of vboard's other threads
    (the stall guard's CPU-time sampling) is passed on at once, as at gdb's
    prompt, rather than holding that thread until the next command."""
    argv = [shutil.which("gdb"), "-nx", "-q", "--args", vboard, "serve", "--port", "0", "--speed", "max"]
    gdb = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def commands(*lines):
        gdb.stdin.write("".join(line + "\n" for line in lines).encode())
        gdb.stdin.flush()

    seen = ""
    try:
        commands("set non-stop on", "set breakpoint pending on", "handle SIGTERM nostop noprint pass",
                 "break console_Work", "run")
        port = None
        while port is None:
            line = read_line(gdb.stdout)
            seen += line
            m = re.search(r"vboard: the board is at http://127\.0\.0\.1:(\d+)/", line)
            port = int(m.group(1)) if m else None
        ws = WebSocket(port)
        the_held_board(ws, port, lambda: commands("delete", "continue -a"), lambda: "", False)
        ws.close()
        # vboard, gdb's child, ends on SIGTERM as it does without gdb.
        children = Path(f"/proc/{gdb.pid}/task/{gdb.pid}/children").read_text().split()
        check(len(children) == 1, f"vboard as gdb's one child: {children}")
        os.kill(int(children[0]), signal.SIGTERM)
        while "exited normally" not in seen:
            seen += read_line(gdb.stdout)
        commands("quit")
        rest, _ = gdb.communicate(timeout=PATIENCE)
        seen += rest.decode(errors="replace")
        check("hit Breakpoint 1, console_Work ()" in seen, "gdb's stop at console_Work")
    except Failure as f:
        raise Failure(f"{f}\ngdb's output:\n{seen[-3000:]}")
    finally:
        if gdb.poll() is None:
            gdb.kill()
            gdb.wait()


def main():
    if len(sys.argv) != 3:
        print("usage: check_gdb_serve.py VBOARD IMAGE.elf", file=sys.stderr)
        return 2
    vboard, image = sys.argv[1:]
    for tool in ("gdb", "gdb-multiarch"):
        if shutil.which(tool) is None:
            print(f"FAIL {tool} is not installed (tools/install-deps installs it)")
            return 1
    failed = []
    native = subprocess.run([vboard, "serve", "--port", "0", "--gdb", "0"], capture_output=True, text=True,
                            timeout=TIMEOUT)
    if native.returncode != 2 or native.stderr.count("\n") != 1 or "--engine thumb" not in native.stderr:
        failed.append("the one-line refusal of --gdb on the native engine (status %d: %r)" %
                      (native.returncode, native.stderr))
    with tempfile.TemporaryDirectory() as tmp:
        for name, run in (("the image", lambda: on_the_image(vboard, image, tmp)),
                          ("a paused page", lambda: paused_then_interrupted(vboard, image)),
                          ("the native engine", lambda: natively(vboard))):
            try:
                run()
            except Failure as f:
                failed.append(f"{name}: {f}")
    for what in failed:
        print("FAIL " + what)
    if failed:
        return 1
    print("gdb held the page's board at console_Work on the image and natively; the page was told, its press "
          "waited and entered once gdb let the board go")
    return 0


if __name__ == "__main__":
    sys.exit(main())
