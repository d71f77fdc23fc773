#!/usr/bin/env python3
"""Measures what a client's flood of '+' acknowledgements costs the gdb server
while the core runs: the board command is started, gdb's continue sent, then
MEGABYTES of '+' and gdb's interrupt. Prints the board's peak resident size
(VmHWM) before and after the flood, and the wall time from the interrupt to
the stop reply. A figure for notes, not a test. The board is found at the
first 127.0.0.1:PORT it prints, e.g.
  measure_ack_flood.py 8 build/host/tests/gdb_fake_board --spin 0x08000020
  measure_ack_flood.py 8 build/host/bin/vboard run --engine thumb --gdb 0 --for 600s"""
import re
import socket
import subprocess
import sys
import threading
import time


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def frame(payload):
    return f"${payload}#{sum(payload.encode()) & 0xFF:02x}".encode()


def read_packet(sock):
    got = b""
    while b"#" not in got or len(got) < got.index(b"#") + 3:
        more = sock.recv(4096)
        if not more:
            break
        got += more
    return got


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    megabytes = int(sys.argv[1])
    board = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        port = None
        for line in board.stdout:
            m = re.search(r"127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            print("the board did not say where gdb connects", file=sys.stderr)
            return 1
        threading.Thread(target=lambda: [None for _ in board.stdout], daemon=True).start()
        gdb = socket.create_connection(("127.0.0.1", port))
        gdb.sendall(b"+" + frame("c"))
        assert gdb.recv(1) == b"+"
        time.sleep(0.5)
        before = peak_kb(board.pid)
        chunk = b"+" * 65536
        for _ in range(megabytes * 16):
            gdb.sendall(chunk)
        sent = time.monotonic()
        gdb.sendall(b"\x03")
        got = read_packet(gdb)
        stopped = time.monotonic()
        after = peak_kb(board.pid)
        reply = got[:got.index(b"#") + 3].decode(errors="replace") if b"#" in got else "none"
        print(f"{megabytes} MB of acks while the core runs: peak resident size {before / 1024:.1f} MB before, "
              f"{after / 1024:.1f} MB after; stop reply {stopped - sent:.2f} s after the interrupt ({reply[:40]})")
        gdb.sendall(frame("k"))
        gdb.close()
    finally:
        board.kill()
        board.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
