#!/usr/bin/env python3
"""Runs the documentation's examples, so that what it shows stays what vboard does.

  check_readme.py KIND FILE.md|FOLDER... VBOARD

The files are the README and the files of docs/; a FOLDER stands for every
.md file in it, so a new file there is checked as soon as it is added. The
tree they describe is the folder of the first file (the README's).

  scenarios: every ```yaml block is a scenario; `vboard scenario` must pass it.
  commands:  every ``` block whose first line is "$ build/host/bin/vboard ..."
             is run; its stdout must show the block's other lines (see below).
  options:   every option `vboard --help` names is named, in backticks, in one
             of the files.
  links:     every relative link leads to a file that exists and, with a "#",
             to one of its headings; every path of the tree named in backticks
             (sim/..., tests/..., and so on) exists, placeholders aside.
  layout:    the block under the heading "Layout" names every folder under
             firmware/, platform/, sim/, tests/, tools/ and web/ (build/,
             node_modules/ and generated/ aside), names no folder that is not
             there, and names every program of tools/ in the line of tools/.

A command block's lines after the command are the output, compared with
trailing spaces ignored. A line that is only "…" (or "...") stands for any
number of lines left out; other lines follow each other in the output as in
the block; the block starts where the output starts and ends where it ends,
unless a "…" line stands there. The program path in the files is replaced by
the build's own vboard. Nothing here checks prose, only code blocks, links,
paths in backticks and the layout.

The layout block has one line per folder, "name/" indented two spaces under
the folder it is in, then its description after two spaces or more; a line of
several "name/" is folders side by side; a line indented as far as the
descriptions go on is the description of the line above.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

README_VBOARD = "build/host/bin/vboard"
GAP = {"…", "..."}
TIMEOUT_S = 120
LAYOUT_TOPS = ("firmware", "platform", "sim", "tests", "tools", "web")
LAYOUT_SKIPPED = {"build", "node_modules", "generated", "__pycache__"}
LAYOUT_DESCRIPTION_COLUMN = 20  # a layout line indented this far continues the line above
TREE_TOPS = ("firmware", "platform", "sim", "tests", "tools", "web", "docs", "cmake")


class Doc:
    """One markdown file: its path, its name in messages and its text."""

    def __init__(self, path, root):
        self.path = path
        self.text = path.read_text(encoding="utf-8")
        try:
            self.name = str(path.resolve().relative_to(root.resolve()))
        except ValueError:
            self.name = str(path)


def code_blocks(text):
    """(first line number, info string, lines) of each fenced block; a block in a
    list item is de-indented by its fence's indentation."""
    blocks = []
    lines = text.splitlines()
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


def prose(text):
    """The text with its fenced blocks blanked (their lines kept, so that line
    numbers stay)."""
    out, fenced = [], False
    for line in text.splitlines():
        opens = not fenced and re.match(r"^\s*```\S*\s*$", line)
        closes = fenced and line.strip() == "```"
        out.append("" if fenced or opens else line)
        fenced = (fenced or bool(opens)) and not closes
    return "\n".join(out)


CODE_SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)", re.S)


def code_spans(text):
    """(line number, content) of each inline code span of the prose."""
    p = prose(text)
    return [(p.count("\n", 0, m.start()) + 1, m.group(2)) for m in CODE_SPAN.finditer(p)]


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


def check_scenarios(docs, vboard, root):
    blocks = [(d, b) for d in docs for b in code_blocks(d.text) if b[1] == "yaml"]
    if not blocks:
        return ["no ```yaml block in " + ", ".join(d.name for d in docs)]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for doc, (line, _, body) in blocks:
            path = Path(tmp) / f"{doc.path.stem}_line_{line}.yaml"
            path.write_text("\n".join(body) + "\n", encoding="utf-8")
            r = subprocess.run([vboard, "scenario", str(path), "--out", tmp], capture_output=True, text=True,
                               timeout=TIMEOUT_S)
            print(f"{doc.name} line {line}: vboard scenario: exit status {r.returncode}")
            if r.returncode != 0:
                failures.append(f"{doc.name} line {line}: the scenario fails:\n{r.stdout}{r.stderr}")
    return failures


def check_commands(docs, vboard, root):
    blocks = [(d, b) for d in docs for b in code_blocks(d.text)
              if b[1] == "" and b[2] and b[2][0].startswith("$ " + README_VBOARD + " ")]
    if not blocks:
        return [f"no ``` block starting with \"$ {README_VBOARD} \" in " + ", ".join(d.name for d in docs)]
    failures = []
    for doc, (line, _, body) in blocks:
        argv = shlex.split(body[0][2:])
        argv[0] = vboard
        r = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT_S)
        print(f"{doc.name} line {line}: {body[0]}: exit status {r.returncode}, {len(r.stdout.splitlines())} lines")
        if r.returncode != 0:
            failures.append(f"{doc.name} line {line}: {body[0]} exits with {r.returncode}:\n{r.stderr}")
            continue
        ok, missing = output_matches(body[1:], r.stdout.splitlines())
        if not ok:
            head = "\n".join(r.stdout.splitlines()[:15])
            failures.append(f"{doc.name} line {line}: {body[0]} does not print the line\n  {missing}\n"
                            f"where the file shows it; its output begins:\n{head}")
    return failures


def check_options(docs, vboard, root):
    r = subprocess.run([vboard, "--help"], capture_output=True, text=True, timeout=TIMEOUT_S)
    options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", r.stdout)))
    if not options:
        return ["vboard --help names no option"]
    documented = set()
    for d in docs:
        for span in re.findall(r"`([^`\n]+)`", d.text):
            documented.update(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", span))
    print(f"vboard --help names {len(options)} options")
    names = ", ".join(d.name for d in docs)
    return [f"no file of {names} names {o} (in backticks), which vboard --help lists" for o in options
            if o not in documented]


def heading_anchors(text):
    """The anchors of a markdown file's headings, as GitHub makes them: lower
    case, punctuation dropped, spaces as hyphens, a repeated one numbered."""
    anchors, seen = set(), {}
    for line in prose(text).splitlines():
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).replace("`", "").lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        anchors.add(slug if n == 0 else f"{slug}-{n}")
    return anchors


def check_links(docs, vboard, root):
    failures, links, paths = [], 0, 0
    for doc in docs:
        text = prose(doc.text)
        # Links (and pictures) in the prose, their text possibly over several lines.
        for m in re.finditer(r"\[[^\]]*\]\(([^)\s]+)\)", CODE_SPAN.sub(lambda c: re.sub(r"[^\n]", " ", c.group(0)), text)):
            target, line = m.group(1), text.count("\n", 0, m.start()) + 1
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a web address
            links += 1
            file_part, _, anchor = target.partition("#")
            dest = (doc.path.parent / file_part) if file_part else doc.path
            if not dest.exists():
                failures.append(f"{doc.name} line {line}: the link {target} leads to no file")
            elif anchor and anchor not in heading_anchors(dest.read_text(encoding="utf-8")):
                failures.append(f"{doc.name} line {line}: the link {target}: {dest.name} has no heading #{anchor}")
        # Paths of the tree in backticks; names in capitals (TARGET, FILE) and
        # globs are placeholders.
        for line, span in code_spans(doc.text):
            for p in re.findall(r"(?<![\w./*…-])((?:%s)/[\w./-]*)" % "|".join(TREE_TOPS), span):
                p = p.rstrip(".")
                parts = [c for c in p.split("/") if c]
                if any(re.fullmatch(r"[A-Z][A-Z0-9_]*", c) for c in parts):
                    continue
                paths += 1
                if not (root / p).exists():
                    failures.append(f"{doc.name} line {line}: `{span}` names {p}, which the tree does not have")
    print(f"{links} links and {paths} paths of the tree in {len(docs)} files")
    return failures


def layout_entries(docs):
    """The folders the Layout block names, as paths, with each one's
    description and line; or the reason it cannot be read."""
    found = []
    for doc in docs:
        lines = doc.text.splitlines()
        for i, line in enumerate(lines):
            if re.match(r"^#{1,6}\s+Layout\s*$", line):
                found.append((doc, i))
    if len(found) != 1:
        where = ", ".join(f"{d.name} line {i + 1}" for d, i in found) or "none of the files"
        return None, f"one heading \"Layout\" is wanted, found in {where}"
    doc, at = found[0]
    block = next(((line, body) for line, info, body in code_blocks(doc.text) if line > at + 1), None)
    if block is None:
        return None, f"{doc.name}: no ``` block after the heading \"Layout\""
    first, body = block
    entries, parents, failures = [], {}, []
    entry = re.compile(r"^( *)((?:[\w.-]+/)(?: [\w.-]+/)*)(?: {2,}(.*))?$")
    for n, text in enumerate(body):
        where = f"{doc.name} line {first + n + 1}"
        if not text.strip():
            continue
        indent = len(text) - len(text.lstrip(" "))
        if indent >= LAYOUT_DESCRIPTION_COLUMN and entries:
            entries[-1]["description"] += " " + text.strip()
            continue
        m = entry.match(text)
        if not m or indent % 2:
            failures.append(f"{where}: neither a folder (\"name/\" at an even indentation) nor a description")
            continue
        depth = indent // 2
        if depth > 0 and depth - 1 not in parents:
            failures.append(f"{where}: indented under no folder")
            continue
        names = m.group(2).split()
        for name in names:
            path = "/".join(([parents[depth - 1]] if depth else []) + [name.rstrip("/")])
            entries.append({"path": path, "description": m.group(3) or "", "where": where})
        parents = {d: p for d, p in parents.items() if d < depth}
        if len(names) == 1:
            parents[depth] = entries[-1]["path"]
    if failures:
        return None, "\n".join(failures)
    return entries, None


def check_layout(docs, vboard, root):
    entries, problem = layout_entries(docs)
    if problem:
        return [problem]
    failures = []
    listed = {}
    for e in entries:
        if e["path"] in listed:
            failures.append(f"{e['where']}: {e['path']}/ is named twice")
        listed[e["path"]] = e
        if not (root / e["path"]).is_dir():
            failures.append(f"{e['where']}: the tree has no folder {e['path']}/")
    tree = []
    for top in LAYOUT_TOPS:
        for here, folders, _ in os.walk(root / top):
            folders[:] = sorted(f for f in folders if f not in LAYOUT_SKIPPED and not f.startswith("."))
            tree.append(Path(here).relative_to(root).as_posix())
    for folder in tree:
        if folder not in listed:
            failures.append(f"the Layout does not name {folder}/")
    tools = listed.get("tools")
    for program in sorted((root / "tools").iterdir()) if tools else []:
        if program.is_file() and os.access(program, os.X_OK) and not re.search(
                r"(?<![\w-])%s(?![\w-])" % re.escape(program.name), tools["description"]):
            failures.append(f"{tools['where']}: the line of tools/ does not name tools/{program.name}")
    print(f"the Layout names {len(entries)} folders; the tree has {len(tree)} under {', '.join(LAYOUT_TOPS)}")
    return failures


KINDS = {"scenarios": check_scenarios, "commands": check_commands, "options": check_options, "links": check_links,
         "layout": check_layout}


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in KINDS:
        print("usage: check_readme.py %s FILE.md|FOLDER... VBOARD" % "|".join(KINDS), file=sys.stderr)
        return 2
    kind, paths, vboard = sys.argv[1], [Path(p) for p in sys.argv[2:-1]], sys.argv[-1]
    root = paths[0].parent if paths[0].is_file() else paths[0]
    files = []
    for p in paths:
        files.extend(sorted(p.glob("*.md")) if p.is_dir() else [p])
    docs = [Doc(f, root) for f in files]
    failures = KINDS[kind](docs, vboard, root)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
