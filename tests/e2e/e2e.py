#!/usr/bin/env python3
"""End-to-end cases run through a built program as a process.

The same tables serve the native build (UTF-8, LF) and the Windows build under wine (CP932,
CR LF): encoding and line ends are the only differences. Each case runs in a fresh folder that
holds the fixture files below; file arguments are relative, because on Windows an argument that
begins with '/' is a switch.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cases_entry

TABLES = {"entry": cases_entry.CASES}

# A minimal S-record file: one data byte at 0xFFFE, then the terminator.
GOOD_MOT = "S1040FFE00EE\nS9030000FC\n"


def make_fixtures(folder):
    with open(os.path.join(folder, "good.mot"), "w") as f:
        f.write(GOOD_MOT)
    with open(os.path.join(folder, "b.mot"), "w") as f:
        f.write(GOOD_MOT)
    os.mkdir(os.path.join(folder, "adir"))


class Target:
    def __init__(self, exe, wine, prefix):
        self.exe = os.path.abspath(exe)
        self.wine = wine
        self.prefix = prefix

    def command(self, args):
        if self.wine:
            return ["wine", self.exe] + args
        return [self.exe] + args

    def env(self, extra):
        env = dict(os.environ)
        if self.wine:
            env["WINEPREFIX"] = self.prefix
            env["WINEDEBUG"] = "-all"
        env.update(extra)
        return env

    def encode(self, text):
        if self.wine:
            return text.replace("\n", "\r\n").encode("cp932")
        return text.encode("utf-8")


def record_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\r\n") for line in f]


def run_case(target, case):
    folder = tempfile.mkdtemp(prefix="e2e-")
    try:
        make_fixtures(folder)
        args = [a.replace("{dir}", folder) for a in case["args"]]
        stdin = case.get("stdin")
        proc = subprocess.run(target.command(args), cwd=folder, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=target.env(case.get("env", {})), timeout=120)
        problems = []
        if proc.returncode != 0:
            problems.append("exit status %d, expected 0" % proc.returncode)
        for stream, got in (("stdout", proc.stdout), ("stderr", proc.stderr)):
            if stream not in case:
                continue
            want = target.encode(case[stream])
            if got != want:
                problems.append("%s differs:\n    got  %r\n    want %r" % (stream, got, want))
        if "record" in case:
            got = record_lines(os.path.join(folder, "rec.txt"))
            if got != case["record"]:
                problems.append("call record differs:\n    got  %r\n    want %r"
                                % (got, case["record"]))
        return problems
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--table", required=True, choices=sorted(TABLES))
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--wineprefix", default=os.path.join(tempfile.gettempdir(), "wineprefix"))
    parser.add_argument("--only", default=None, help="run only the cases whose name has this text")
    options = parser.parse_args()
    target = Target(options.exe, options.wine, os.path.abspath(options.wineprefix))
    passed = failed = 0
    for case in TABLES[options.table]:
        if options.only and options.only not in case["name"]:
            continue
        if options.wine and case.get("native_only") or not options.wine and case.get("windows_only"):
            continue
        problems = run_case(target, case)
        if problems:
            failed += 1
            print("FAIL %s (args %r)" % (case["name"], case["args"]))
            for problem in problems:
                print("  " + problem)
        else:
            passed += 1
            print("ok   %s" % case["name"])
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
