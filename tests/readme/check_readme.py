#!/usr/bin/env python3
"""Runs the README's examples, so that what it shows stays what vboard does.

  scenarios: every ```yaml block is a scenario; `vboard scenario` must pass it.
  commands:  every ``` block whose first line is "$ build/host/bin/vboard ..."
             is run; its stdout must show the block's other lines (see below).
  options:   every option `vboard --help` names is named, in backticks, in the
             README.

A command block's lines after the command are the output, compared with
trailing spaces ignored. A line that is only "…" (or "...") stands for any
number of lines left out; other lines follow each other in the output as in
the block; the block starts where the output starts and ends where it ends,
unless a "…" line stands there. The program path in the README is replaced by
the build's own vboard. Nothing here checks prose, only code blocks.
"""
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

README_VBOARD = "build/host/bin/vboard"
GAP = {"…", "..."}
TIMEOUT_S = 120


def code_blocks(readme):
    """(first line number, info string, lines) of each fenced block; a block in a
    list item is de-indented by its fence's indentation."""
    blocks = []
    lines = readme.splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, info, start = len(m.group(1)), m.group(2), i + 1
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i].lstrip())
            i += 1
        blocks.append((start + 1, info, body))
        i += 1
    return blocks


def output_matches(shown, output):
    """Whether output shows the shown lines, with "…" lines as gaps; returns
    (ok, the first shown line not found)."""
    shown = [s.rstrip() for s in shown]
    output = [o.rstrip() for o in output]
    segments, current = [], []
    for s in shown:
        if s.strip() in GAP:
            segments.append(current)
            current = []
        else:
            current.append(s)
    segments.append(current)
    anchored_start = not (shown and shown[0].strip() in GAP)
    anchored_end = not (shown and shown[-1].strip() in GAP)
    pos = 0
    for n, seg in enumerate(segments):
        if not seg:
            continue
        first, last = n == 0 and anchored_start, n == len(segments) - 1 and anchored_end
        starts = [pos] if first else range(pos, len(output) - len(seg) + 1)
        if last:
            starts = [s for s in starts if s == len(output) - len(seg)]
        found = next((s for s in starts if output[s:s + len(seg)] == seg), None)
        if found is None:
            # The longest run of the segment found anywhere after pos names the line that differs.
            best = 0
            for s in range(pos, len(output)):
                k = 0
                while k < len(seg) and s + k < len(output) and output[s + k] == seg[k]:
                    k += 1
                best = max(best, k)
            return False, seg[min(best, len(seg) - 1)]
        pos = found + len(seg)
    return True, None


def check_scenarios(readme, vboard):
    blocks = [b for b in code_blocks(readme) if b[1] == "yaml"]
    if not blocks:
        return ["no ```yaml block in the README"]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for line, _, body in blocks:
            path = Path(tmp) / f"readme_line_{line}.yaml"
            path.write_text("\n".join(body) + "\n", encoding="utf-8")
            r = subprocess.run([vboard, "scenario", str(path), "--out", tmp], capture_output=True, text=True,
                               timeout=TIMEOUT_S)
            print(f"README line {line}: vboard scenario: exit status {r.returncode}")
            if r.returncode != 0:
                failures.append(f"README line {line}: the scenario fails:\n{r.stdout}{r.stderr}")
    return failures


def check_commands(readme, vboard):
    blocks = [b for b in code_blocks(readme) if b[1] == "" and b[2] and b[2][0].startswith("$ " + README_VBOARD + " ")]
    if not blocks:
        return [f"no ``` block starting with \"$ {README_VBOARD} \" in the README"]
    failures = []
    for line, _, body in blocks:
        argv = shlex.split(body[0][2:])
        argv[0] = vboard
        r = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT_S)
        print(f"README line {line}: {body[0]}: exit status {r.returncode}, {len(r.stdout.splitlines())} lines")
        if r.returncode != 0:
            failures.append(f"README line {line}: {body[0]} exits with {r.returncode}:\n{r.stderr}")
            continue
        ok, missing = output_matches(body[1:], r.stdout.splitlines())
        if not ok:
            head = "\n".join(r.stdout.splitlines()[:15])
            failures.append(f"README line {line}: {body[0]} does not print the line\n  {missing}\n"
                            f"where the README shows it; its output begins:\n{head}")
    return failures


def check_options(readme, vboard):
    r = subprocess.run([vboard, "--help"], capture_output=True, text=True, timeout=TIMEOUT_S)
    options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", r.stdout)))
    if not options:
        return ["vboard --help names no option"]
    documented = set()
    for span in re.findall(r"`([^`\n]+)`", readme):
        documented.update(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", span))
    print(f"vboard --help names {len(options)} options")
    return [f"the README does not name {o} (in backticks), which vboard --help lists" for o in options
            if o not in documented]


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("scenarios", "commands", "options"):
        print("usage: check_readme.py scenarios|commands|options README.md VBOARD", file=sys.stderr)
        return 2
    kind, readme_path, vboard = sys.argv[1:]
    readme = Path(readme_path).read_text(encoding="utf-8")
    failures = {"scenarios": check_scenarios, "commands": check_commands, "options": check_options}[kind](readme,
                                                                                                       vboard)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
