#!/usr/bin/env python3
"""The JUnit reports of vboard scenario --junit against the JUnit XML Schema
(junit.xsd beside this file) with xmllint, and what they say: a run of files
that pass and fail, one with a malformed file (nothing runs), one whose runs
cannot start, and one file alone. The schema itself must refuse a report
that breaks it, or passing it would prove nothing.

usage: check_junit.py VBOARD"""
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

XSD = Path(__file__).resolve().parent / "junit.xsd"
MENU = '  - wait_text: {text: "1>Ввод времени", row: 0, timeout: 15s}\n'
FILES = {
    # A name with XML's own characters and a control character.
    "pass.yaml": 'name: "a <b> & \\"c\\" \\x01 d"\nsteps:\n  - wait: 10ms\n',
    "fail.yaml": "name: the menu's first item\nsteps:\n" + MENU + '  - expect_text: {row: 0, text: "1>Вывод"}\n',
    "malformed.yaml": "name: x\nsteps:\n  - fly: 1\n",
}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def valid(report):
    r = subprocess.run(["xmllint", "--noout", "--schema", str(XSD), str(report)], capture_output=True, text=True)
    return r.returncode == 0, r.stderr.strip()


def run(vboard, cwd, args):
    r = subprocess.run([vboard, "scenario"] + args, cwd=cwd, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout, r.stderr


def report(vboard, cwd, files, extra, status):
    """Runs the files with --junit, checks the status and the schema, returns the suite's cases by file."""
    path = Path(cwd) / "report.xml"
    path.unlink(missing_ok=True)
    code, out, err = run(vboard, cwd, [f"cases/{f}" for f in files] + ["--out", "out", "--junit", str(path)] + extra)
    what = " ".join(files + extra)
    check(code == status, f"{what}: exit status {code}, not {status}:\n{out}{err}")
    if not check(path.exists(), f"{what}: no report written"):
        return None, {}
    raw = path.read_bytes()
    check(not re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", raw), f"{what}: a control character in the report")
    ok, why = valid(path)
    check(ok, f"{what}: the report breaks the schema: {why}")
    root = ET.parse(path).getroot()
    suites = root.findall("testsuite")
    check(root.tag == "testsuites" and len(suites) == 1, f"{what}: not one <testsuite> in <testsuites>")
    suite = suites[0]
    check(suite.get("name") == "vboard scenario", f"{what}: the suite is named {suite.get('name')}")
    cases = {c.get("classname"): c for c in suite.findall("testcase")}
    check(suite.get("tests") == str(len(files)) and len(cases) == len(files),
          f"{what}: {suite.get('tests')} tests, {len(cases)} cases, for {len(files)} files")
    for kind in ("failures", "errors", "skipped"):
        tag = {"failures": "failure", "errors": "error", "skipped": "skipped"}[kind]
        check(suite.get(kind) == str(len(suite.findall(f"testcase/{tag}"))), f"{what}: the count of {kind}")
    return path, cases


def check_runs(vboard, cwd):
    _, cases = report(vboard, cwd, ["pass.yaml", "fail.yaml"], ["--jobs", "2"], 1)
    passed, failed = cases.get("cases.pass"), cases.get("cases.fail")
    if not (check(passed is not None and failed is not None, f"classnames {sorted(cases)}")):
        return
    check(passed.get("name") == 'a <b> & "c" \\x01 d', f"the passing case's name {passed.get('name')!r}")
    check(passed.find("failure") is None and passed.find("error") is None, "the passing case has a problem")
    for c in (passed, failed):
        v = c.find("properties/property[@name='virtual_time']")
        check(v is not None and float(v.get("value")) > 0, f"{c.get('classname')}: no virtual time")
        check(float(c.get("time")) >= 0, f"{c.get('classname')}: no wall time")
    f = failed.find("failure")
    if not check(f is not None, "the failing case has no <failure>"):
        return
    check(f.get("message") == "cases/fail.yaml:4: expect_text", f"the failure's message {f.get('message')!r}")
    body = f.text or ""
    for line in ('  expected: row 0 "1>Вывод"', '  seen:     row 0 "1>Ввод времени"', "  |1>Ввод времени       |"):
        check(line in body.splitlines(), f"the failure's text has no line {line!r}:\n{body}")
    m = re.fullmatch(r"\[\[ATTACHMENT\|(.+)\]\]", (failed.findtext("system-out") or "").strip())
    if check(m is not None, f"no attachment: {failed.findtext('system-out')!r}"):
        shot = Path(m.group(1))
        check(shot.is_absolute() and shot.is_file() and shot.name == "fail-failed.png", f"the attachment {shot}")


def check_malformed(vboard, cwd):
    _, cases = report(vboard, cwd, ["pass.yaml", "malformed.yaml"], [], 2)
    bad, good = cases.get("cases.malformed"), cases.get("cases.pass")
    if check(bad is not None and bad.find("error") is not None, "the malformed file is no <error> case"):
        check(bad.find("error").get("message") == "cases/malformed.yaml:3: unknown step 'fly'",
              f"the error's message {bad.find('error').get('message')!r}")
    check(good is not None and good.find("skipped") is not None, "the file that did not run is not skipped")


def check_cannot_start(vboard, cwd):
    _, cases = report(vboard, cwd, ["pass.yaml", "fail.yaml"], ["--engine", "thumb", "--image", "missing.elf"], 2)
    for name, c in cases.items():
        e = c.find("error")
        check(e is not None and "missing.elf" in e.get("message", ""), f"{name}: not an error naming the image")


def check_one_file(vboard, cwd):
    _, plain, _ = run(vboard, cwd, ["cases/fail.yaml", "--out", "out"])
    path, cases = report(vboard, cwd, ["fail.yaml"], [], 1)
    _, with_junit, _ = run(vboard, cwd, ["cases/fail.yaml", "--out", "out", "--junit", str(path)])
    check(with_junit == plain, f"one file prints otherwise with --junit:\n{with_junit}\nagainst\n{plain}")
    check("cases.fail" in cases and cases["cases.fail"].find("failure") is not None, "one file: no failure case")
    return path


def check_schema_refuses(report_path, tmp):
    """Reports the schema must refuse: each a change of a valid report."""
    text = report_path.read_text(encoding="utf-8")
    changes = [
        ("a test case without its name", r'<testcase name="[^"]*"', "<testcase"),
        ("a negative time", r'time="[0-9.]+"', 'time="-1"'),
        ("a count that is no number", r'failures="\d+"', 'failures="one"'),
        ("a failure outside its test case", r"<testcase ", "<failure/><testcase "),
    ]
    for what, pattern, replacement in changes:
        broken = Path(tmp) / "broken.xml"
        changed = re.sub(pattern, replacement, text, count=1)
        check(changed != text, f"{what}: the change does not apply")
        broken.write_text(changed, encoding="utf-8")
        ok, _ = valid(broken)
        check(not ok, f"the schema takes {what}")


def main():
    vboard = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        (Path(tmp) / "cases").mkdir()
        for name, text in FILES.items():
            (Path(tmp) / "cases" / name).write_text(text, encoding="utf-8")
        check_runs(vboard, tmp)
        check_malformed(vboard, tmp)
        check_cannot_start(vboard, tmp)
        one = check_one_file(vboard, tmp)
        if one is not None:
            check_schema_refuses(one, tmp)
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print(f"PASS the reports follow {XSD.name} and say what the runs found")
    return 1 if failures else 0


sys.exit(main())
