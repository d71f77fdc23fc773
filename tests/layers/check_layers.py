#!/usr/bin/env python3
"""Reads every #include under sim/, firmware/ and platform/ and fails, naming
the file and the line, where a folder of the simulator includes a header of a
folder above it, or where the firmware (firmware/, platform/) includes
anything of the simulator. The layers come from the build (cmake/sim.cmake),
each as FOLDER=BELOW,BELOW: a folder may include its own headers and those of
the folders below it, and of theirs, and nothing else of sim/. A folder of
sim/ that is in no layer fails too.

An include is found as the compiler finds it: beside the including file,
then from sim/ ("core/cpu.h") and the platform's headers for the simulator,
or the firmware's and the platform's folders for the firmware. A bare name
the simulator has once (a file not yet written with its folder) counts as
that header.

usage: check_layers.py ROOT FOLDER=BELOW,... ...
       check_layers.py --self-test   (the check on a small tree of its own)"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".c", ".cpp", ".cc", ".h", ".hpp", ".def", ".inc", ".S", ".in")
FIRMWARE_DIRS = ("firmware/inc", "firmware/adc", "platform/include")


def parse_layers(specs):
    below = {}
    for spec in specs:
        folder, _, names = spec.partition("=")
        below[folder] = [n for n in names.split(",") if n]
    allowed = {}
    for folder in below:
        seen, todo = {folder}, list(below[folder])
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(below.get(n, []))
        allowed[folder] = seen
    return allowed


def sources_under(root, top):
    for d, dirs, files in os.walk(os.path.join(root, top)):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.join(d, f)


def check(root, allowed):
    root = os.path.abspath(root)
    sim = os.path.join(root, "sim")
    by_name = {}
    for path in sources_under(root, "sim"):
        by_name.setdefault(os.path.basename(path), []).append(path)

    def folder_of(path):
        rel = os.path.relpath(path, sim).split(os.sep)
        return rel[0] if len(rel) > 1 else None

    def find(path, quote, name, dirs):
        places = ([os.path.dirname(path)] if quote == '"' else []) + dirs
        for d in places:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def in_sim(p):
        return p is not None and p.startswith(sim + os.sep)

    faults, count = [], 0
    sim_dirs = [sim, os.path.join(root, "platform/include")]
    fw_dirs = [os.path.join(root, d) for d in FIRMWARE_DIRS]
    for top in ("sim", "firmware", "platform"):
        for path in sources_under(root, top):
            rel = os.path.relpath(path, root)
            here = folder_of(path) if top == "sim" else None
            if top == "sim" and here not in allowed:
                faults.append(f"{rel}: sim/{here} is in no layer of the simulator (cmake/sim.cmake)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                count += 1
                quote, name = m.groups()
                if top == "sim":
                    found = find(path, quote, name, sim_dirs)
                    if found is None and quote == '"' and len(by_name.get(os.path.basename(name), [])) == 1:
                        found = by_name[os.path.basename(name)][0]
                    if not in_sim(found):
                        continue
                    there = folder_of(found)
                    if there not in allowed[here]:
                        may = ", ".join(sorted(allowed[here] - {here})) or "nothing of sim/ but its own"
                        faults.append(f"{rel}:{number}: includes {os.path.relpath(found, sim)}, above sim/{here} "
                                      f"(sim/{here} may include: {may})")
                else:
                    found = find(path, quote, name, fw_dirs)
                    if found is None or in_sim(found):
                        found = found or find(path, quote, name, [sim, root])
                        if found is None and quote == '"' and len(by_name.get(os.path.basename(name), [])) == 1:
                            found = by_name[os.path.basename(name)][0]
                        if in_sim(found):
                            faults.append(f"{rel}:{number}: the firmware includes the simulator's "
                                          f"{os.path.relpath(found, root)}")
    return faults, count


def self_test():
    files = {
        "sim/core/cpu.h": "",
        "sim/mcu/uart.h": '#include "core/cpu.h"\n',
        "sim/mcu/adc.cpp": '#include "mcu/uart.h"\n#include "board/board.h"\n',  # line 2 goes up
        "sim/board/board.h": '#include "mcu/uart.h"\n#include "cpu.h"\n',
        "sim/mcu/dma.cpp": '#include "../board/board.h"\n',  # up, by a relative path
        "sim/app/main.cpp": '#include "board/board.h"\n',
        "sim/extra/x.cpp": "",  # in no layer
        "firmware/inc/uart.h": "",
        "firmware/src/uart.cpp": '#include "uart.h"\n#include "core/cpu.h"\n',  # line 2: the simulator's
        "platform/include/mcu.h": "",
    }
    expected = {"sim/mcu/adc.cpp:2", "sim/mcu/dma.cpp:1", "sim/extra/x.cpp", "firmware/src/uart.cpp:2"}
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        faults, _ = check(root, parse_layers(["core=", "mcu=core", "board=mcu", "app=core,mcu,board"]))
    got = {f.split(": ")[0] for f in faults}
    if got != expected:
        print("FAIL the check found", sorted(got), "where it should find", sorted(expected))
        for f in faults:
            print("  " + f)
        return 1
    print("the check finds the upward includes, the folder in no layer and the firmware's include of sim/")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    allowed = parse_layers(sys.argv[2:])
    faults, count = check(sys.argv[1], allowed)
    for f in faults:
        print("FAIL " + f)
    if faults:
        print(f"{len(faults)} include(s) against the layers")
        return 1
    print(f"{count} includes read: each folder of sim/ includes only itself and the folders below it, "
          "and the firmware nothing of sim/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
