#!/usr/bin/env python3
"""The speed the page of vboard serve shows on each engine: vboard serve
--speed max (on the image with --engine thumb), its state messages read over
the page's WebSocket once the main menu runs, and the median of their
measured speed (`ratio`) and of the most the engine gives (`reach`) over some
seconds of wall time. Prints one line per engine; measures, checks nothing.

  serve_speed.py VBOARD IMAGE.elf [SECONDS]"""
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "serve"))
from check_serve import Server, WebSocket  # noqa: E402


def measure(vboard, seconds, engine):
    server = Server(vboard, "--speed", "max", *engine)
    try:
        ws = WebSocket(server.port)
        ws.wait(lambda m: m["t"] == "state" and m["time_ns"] > 12e9, "the main menu", timeout=60)
        ratios, reaches = [], []
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            m = ws.wait(lambda m: m["t"] == "state", "a state")
            ratios.append(m["ratio"])
            reaches.append(m["reach"])
        ws.close()
        # Each figure is of half a second: the states between repeat it.
        return statistics.median(ratios), statistics.median(reaches), m["time_ns"] / 1e9
    finally:
        server.close()


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: serve_speed.py VBOARD IMAGE.elf [SECONDS]", file=sys.stderr)
        return 2
    vboard, image = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 10
    for name, engine in (("native engine", ()), ("thumb engine", ("--engine", "thumb", "--image", image))):
        ratio, reach, at = measure(vboard, seconds, engine)
        print(f"the page at 'as fast as it goes' on the {name}, main menu: speed shown x{ratio:.2f}, the most the "
              f"engine gives x{reach:.2f} (median over {seconds:g} s of wall time, up to {at:.1f} s virtual)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
