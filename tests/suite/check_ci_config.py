#!/usr/bin/env python3
"""The GitHub Actions configuration of docs/ against the vboard program: every
vboard command in its steps names a command vboard has and only options that
command lists in `vboard --help`, with a value where the option takes one; the
paths it runs exist in the tree; --shard K/N with K from the matrix covers
1 to N; and, for every combination of the matrix, the command line as the
job would run it is accepted and runs (on a scenario of one short wait in
place of the tree's files, with its output in a temporary folder).

usage: check_ci_config.py VBOARD WORKFLOW.yml"""
import itertools
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def help_options(vboard):
    """Per command, its options as the usage lines list them: name -> its value's placeholder (None for a flag)."""
    text = subprocess.run([vboard, "--help"], capture_output=True, text=True, timeout=60).stdout
    usage = text.split("\n\n")[0]
    commands, current = {}, None
    for line in usage.splitlines():
        m = re.match(r"^\s*(?:usage:)?\s*vboard (\w+)", line)
        if m:
            current = commands.setdefault(m.group(1), {})
        if current is None:
            continue
        for name, value in re.findall(r"\[(--[a-z][a-z0-9-]*)(?: ([^\]]+))?\]", line):
            current[name] = value or None
    return commands


def vboard_commands(workflow):
    """(job, step name, command text) of every vboard command in the steps' scripts."""
    found = []
    for job_name, job in workflow.get("jobs", {}).items():
        for step in job.get("steps", []):
            script = step.get("run", "")
            for line in re.split(r"\n|&&|;|\|\|", script.replace("\\\n", " ")):
                m = re.search(r"(?:^|\s)(\S*/vboard|vboard)\s(.*)$", line.strip())
                if m:
                    found.append((job_name, step.get("name", "?"), m.group(1) + " " + m.group(2)))
    return found


def substitute(command, values):
    text = re.sub(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", lambda m: str(values.get(m.group(1), "")), command)
    return text.replace('"$(nproc)"', "2").replace("$(nproc)", "2")


def main():
    vboard, workflow_path = sys.argv[1], Path(sys.argv[2])
    root = Path(__file__).resolve().parents[2]
    workflow = yaml.safe_load(workflow_path.read_text(encoding="utf-8"))
    options = help_options(vboard)
    commands = vboard_commands(workflow)
    check(commands, f"{workflow_path.name} runs no vboard command")
    with tempfile.TemporaryDirectory() as tmp:
        short = Path(tmp) / "short.yaml"
        short.write_text("name: a short wait\nsteps:\n  - wait: 10ms\n", encoding="utf-8")
        for job_name, step, command in commands:
            where = f"{job_name} / {step}"
            matrix = workflow["jobs"][job_name].get("strategy", {}).get("matrix", {})
            words = shlex.split(substitute(command, {k: v[0] for k, v in matrix.items()}))
            if not check(len(words) > 1 and words[1] in options, f"{where}: no vboard command in {command!r}"):
                continue
            known = options[words[1]]
            positional, i = [], 2
            while i < len(words):
                w = words[i]
                if w.startswith("--"):
                    if check(w in known, f"{where}: vboard {words[1]} has no option {w}") and known[w]:
                        check(i + 1 < len(words), f"{where}: {w} needs a value ({known[w]})")
                        i += 1
                else:
                    positional.append(w)
                i += 1
            for p in positional:
                check((root / p).exists(), f"{where}: the tree has no {p}")
            # The shards named from the matrix cover every slice.
            m = re.search(r"--shard \$\{\{\s*matrix\.(\w+)\s*\}\}/(\d+)", command)
            if m:
                given = sorted(matrix.get(m.group(1), []))
                check(given == list(range(1, int(m.group(2)) + 1)),
                      f"{where}: the shards {given} do not cover 1 to {m.group(2)}")
            # Every combination of the matrix, as the job runs it.
            keys = sorted(matrix)
            for combo in itertools.product(*(matrix[k] for k in keys)):
                values = dict(zip(keys, combo))
                words = shlex.split(substitute(command, values))
                argv, i = [vboard, words[1]], 2
                while i < len(words):
                    w = words[i]
                    if w.startswith("--") and known.get(w):
                        value = words[i + 1] if i + 1 < len(words) else ""
                        if w in ("--out", "--junit", "--vcd", "--trace", "--screenshot"):
                            value = str(Path(tmp) / Path(value).name)
                        argv += [w, value]
                        i += 2
                        continue
                    argv.append(str(short) if not w.startswith("--") else w)
                    i += 1
                r = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=root)
                check(r.returncode == 0, f"{where} with {values}: {' '.join(argv[1:])} exits with {r.returncode}:\n"
                                         f"{r.stdout}{r.stderr}")
        print(f"{len(commands)} vboard commands in {workflow_path.name}")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


sys.exit(main())
