#!/usr/bin/env python3
"""End-to-end cases run through a built program as a process.

The same tables serve the native build (UTF-8, LF) and the Windows build under wine (CP932,
CR LF): encoding and line ends are the only differences. Each case runs in a fresh folder that
holds the fixture files below; file arguments are relative, because on Windows an argument that
begins with '/' is a switch.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import cases_entry
import cases_formats
import cases_ftdi
import cases_locale
import cases_names
import cases_operations
import cases_outputs
import cases_production
import cases_program
import cases_serials
import cases_standin
import cases_tester
import wine_runs

TABLES = {"entry": cases_entry.CASES, "tester": cases_tester.CASES,
          "standin": cases_standin.CASES, "standin_tester": cases_standin.TESTER_CASES,
          "program": cases_program.CASES, "program_fast": cases_program.FAST_CASES,
          "standin_fast": cases_program.STANDIN_FAST_CASES, "locale": cases_locale.CASES,
          "locale_tester": cases_locale.TESTER_CASES, "operations": cases_operations.CASES,
          "operations_fast": cases_operations.FAST_CASES, "formats": cases_formats.CASES,
          "ftdi_program": cases_ftdi.PROGRAM_CASES, "ftdi": cases_ftdi.CASES,
          "ftdi_fast": cases_ftdi.FAST_CASES, "ftdi_tester": cases_ftdi.TESTER_CASES,
          "names": cases_names.CASES, "outputs": cases_outputs.CASES,
          "outputs_ftdi": cases_outputs.FTDI_CASES, "production": cases_production.CASES,
          "production_ftdi": cases_production.FTDI_CASES, "serials": cases_serials.CASES}
# Tables whose cases may run side by side: each case has its own folder and its own simulated
# adapter, and the cases of these tables spend most of their time inside one program run.
PARALLEL = {"program", "program_fast", "standin_fast", "operations", "operations_fast", "formats",
            "ftdi_program", "ftdi", "ftdi_fast", "production", "production_ftdi", "serials"}

# A minimal S-record file: one data byte at 0xFFFE, then the terminator.
GOOD_MOT = "S104FFFE00FE\nS9030000FC\n"


def make_fixtures(folder):
    with open(os.path.join(folder, "good.mot"), "w") as f:
        f.write(GOOD_MOT)
    with open(os.path.join(folder, "b.mot"), "w") as f:
        f.write(GOOD_MOT)
    os.mkdir(os.path.join(folder, "adir"))


class Target:
    def __init__(self, exe, wine, prefix, standin=None):
        self.exe = os.path.abspath(exe)
        self.wine = wine
        self.prefix = prefix
        self.standin = standin
        # Debian's "wine" picks wine64 when there is no 32-bit wine; elsewhere only wine64
        # may exist.
        self.loader = (shutil.which("wine") or shutil.which("wine64") or "wine") if wine else None

    def command(self, args, exe=None):
        exe = exe or self.exe
        if self.wine:
            return [self.loader, exe] + args
        return [exe] + args

    def env(self, extra):
        env = dict(os.environ)
        env.pop("QUILLON_FTDI_EMULATION", None)
        # The runner's own language does not choose the programs' texts: a case that wants
        # one names it. Wine keeps its own locale (and ANSI code page) from LANG and LC_ALL,
        # so there those two stay unless they name English.
        for name in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"):
            if not self.wine or name in ("LC_MESSAGES", "LANGUAGE") or \
                    env.get(name, "").startswith("en"):
                env.pop(name, None)
        if self.wine:
            env["WINEPREFIX"] = self.prefix
            env["WINEDEBUG"] = "-all"
            # Console programs need no display; an unreachable X server would only slow
            # wine down. The stand-in is found only where a case puts it.
            env["DISPLAY"] = ""
            env.pop("WINEPATH", None)
            env.pop("QUILLON_SIM_OPTIONS", None)
        env.update(extra)
        return env

    def encode(self, text):
        if self.wine:
            return text.replace("\n", "\r\n").encode("cp932")
        return text.encode("utf-8")

    def decode(self, data):
        if self.wine:
            return data.decode("cp932", "replace").replace("\r\n", "\n")
        return data.decode("utf-8", "replace")


def record_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\r\n") for line in f]


def is_pause(line):
    """A host pause in the record ("Sleep <ms>"), not a driver call."""
    return line.startswith("Sleep ")


def without_pauses(lines):
    return None if lines is None else [line for line in lines if not is_pause(line)]


def expected_record(case, lines):
    """The record a case expects. A program on the stand-in FTD2XX.dll ("dll") sleeps through
    the system itself, so the stand-in's record holds the driver calls alone."""
    return without_pauses(lines) if "dll" in case else lines


def pause_problems(want, got):
    """"record_pauses": every pause of the record, in order, as (the call before it, its length
    in ms, the call after it), None standing for the start or the end of the record."""
    names = [line.split(" ", 1)[0] for line in got]
    pauses = []
    for i, line in enumerate(got):
        if is_pause(line):
            before = names[i - 1] if i > 0 else None
            after = names[i + 1] if i + 1 < len(names) else None
            pauses.append((before, int(line.split()[1]), after))
    if pauses != want:
        return ["pauses differ:\n    got  %r\n    want %r" % (pauses, want)]
    return []


def system_folder(target):
    """The system folder of the wine prefix, where the vendor's installer puts FTD2XX.dll."""
    return os.path.join(target.prefix, "drive_c", "windows", "system32")


def place_program(target, case, folder):
    """Windows cases with "dll": the program runs from a copy, so that the only FTD2XX.dll it
    can find is the one the case puts: "beside" the copy in the case folder, in a folder on the
    search PATH ("path"), in the case folder while the copy runs from its "bin" subfolder
    ("cwd": the current directory and the input file's folder, not the program's), in the
    prefix's system folder with the copy in "bin" ("system"), "partial" (a library without
    every call, beside the copy), "older" (one without FT_GetDeviceInfo, beside the copy), or
    none at all ("none"). Returns the program, the extra
    environment and the files placed outside the case folder, to be removed after the run."""
    if "dll" not in case:
        return None, {}, []
    place = case["dll"]
    exe_folder = os.path.join(folder, "bin") if place in ("cwd", "system") else folder
    os.makedirs(exe_folder, exist_ok=True)
    exe = os.path.join(exe_folder, os.path.basename(target.exe))
    shutil.copyfile(target.exe, exe)
    env, outside = {}, []
    if place != "none":
        dll = target.standin
        if place in ("partial", "older") and dll:
            dll = os.path.join(os.path.dirname(dll), place, "FTD2XX.dll")
        if not dll or not os.path.isfile(dll):
            raise RuntimeError("this case needs the stand-in FTD2XX.dll: give --standin")
        where = {"path": os.path.join(folder, "dllpath"), "cwd": folder,
                 "system": system_folder(target)}.get(place, exe_folder)
        os.makedirs(where, exist_ok=True)
        shutil.copyfile(dll, os.path.join(where, "FTD2XX.dll"))
        if place == "path":
            env["WINEPATH"] = "Z:" + where.replace("/", "\\")
        if place == "system":
            outside.append(os.path.join(where, "FTD2XX.dll"))
    if "sim" in case:
        env["QUILLON_SIM_OPTIONS"] = case["sim"]
    return exe, env, outside


class Skipped(Exception):
    """A case that cannot be run here, with the reason (a tool it needs is not installed)."""


class WineExitAssertion(Exception):
    """The run ended in wine's exit assertion (wine_runs): run the case again."""


def run_case(target, case):
    try:
        return run_once(target, case)
    except WineExitAssertion:
        print("again %s: wine's ld.so asserted as the process exited" % case["name"])
    try:
        return run_once(target, case)
    except WineExitAssertion:
        return ["wine's ld.so asserted as the process exited, twice"]


def run_once(target, case):
    folder = tempfile.mkdtemp(prefix="e2e-")
    outside = []
    try:
        make_fixtures(folder)
        # "setup": a callable (folder, target) that makes the case's files and returns None, the
        # fields it settles for this run (such as the output expected from the files it made,
        # or a "check"), or a string: the reason why the case cannot be run here.
        if "setup" in case:
            settled = case["setup"](folder, target)
            if isinstance(settled, str):
                raise Skipped(settled)
            if settled:
                case = dict(case, **settled)
        args = [a.replace("{dir}", folder) for a in case["args"]]
        try:
            exe, extra_env, outside = place_program(target, case, folder)
        except RuntimeError as error:
            return [str(error)]
        extra_env.update(case.get("env", {}))
        # "usb": the emulated FTDI devices behind the stand-in libusb (cases_ftdi).
        if "usb" in case:
            if not target.usb_standin:
                return ["this case needs the stand-in libusb: give --usb-standin"]
            extra_env["LD_LIBRARY_PATH"] = target.usb_standin
            extra_env["QUILLON_FTDI_EMULATION"] = case["usb"]
        if stdin_default(target, case):
            case = dict(case, stdin=b"")
        stdin = case.get("stdin")
        # "stdin_file": bytes given as a file, so that all of them are there (and then the end)
        # before the program looks; a pipe fed by this runner fills only while the program runs.
        stdin_file = None
        if "stdin_file" in case:
            with open(os.path.join(folder, "stdin.bin"), "wb") as f:
                f.write(case["stdin_file"])
            stdin_file = open(os.path.join(folder, "stdin.bin"), "rb")
        try:
            started = time.monotonic()
            proc = subprocess.run(target.command(args, exe), cwd=folder, input=stdin,
                                  stdin=stdin_file, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=target.env(extra_env), timeout=120)
            proc.seconds = time.monotonic() - started  # for a "check" of a paced run
        except subprocess.TimeoutExpired:
            return ["no end within 120 s"]
        finally:
            if stdin_file is not None:
                stdin_file.close()
        if target.wine and wine_runs.exit_asserted(proc.returncode, proc.stderr):
            raise WineExitAssertion()
        problems = []
        # "exit": the status a strict run (-S) must end with; every other run ends with 0.
        if proc.returncode != case.get("exit", 0):
            problems.append("exit status %d, expected %d" % (proc.returncode, case.get("exit", 0)))
        for stream, got in (("stdout", proc.stdout), ("stderr", proc.stderr)):
            if case.get(stream) is None:  # None: the case's "check" looks at it
                continue
            want = target.encode(case[stream])
            if got != want:
                problems.append("%s differs:\n    got  %r\n    want %r" % (stream, got, want))
        # "stdout_re": the whole of standard output matches this pattern (for lines that hold
        # a time or the program's own path).
        if "stdout_re" in case and not re.fullmatch(case["stdout_re"], target.decode(proc.stdout)):
            problems.append("stdout does not match:\n    got  %r\n    want %r"
                            % (proc.stdout, case["stdout_re"]))
        # "stderr_re": the whole of standard error matches this pattern.
        if "stderr_re" in case and not re.fullmatch(case["stderr_re"], target.decode(proc.stderr)):
            problems.append("stderr does not match:\n    got  %r\n    want %r"
                            % (proc.stderr, case["stderr_re"]))
        if "record_head" in case or "record_tail" in case:
            got = record_lines(os.path.join(folder, "rec.txt")) or []
            head = expected_record(case, case.get("record_head", []))
            tail = expected_record(case, case.get("record_tail", []))
            if got[:len(head)] != head or got[len(got) - len(tail):] != tail:
                problems.append("call record differs at its ends:\n    got  %r ... %r\n"
                                "    want %r ... %r" % (got[:len(head)], got[-len(tail):],
                                                        head, tail))
        if "record_pauses" in case:
            # On the stand-in the pauses are the system's and are not in the record.
            problems += pause_problems([] if "dll" in case else case["record_pauses"],
                                       record_lines(os.path.join(folder, "rec.txt")) or [])
        if "record" in case:
            got = record_lines(os.path.join(folder, "rec.txt"))
            want = expected_record(case, case["record"])
            if got != want:
                problems.append("call record differs:\n    got  %r\n    want %r" % (got, want))
            elif target.wine and got is not None:
                problems += record_line_ends(os.path.join(folder, "rec.txt"))
        if "stdout_counted" in case:
            problems += counted_output(target, case["stdout_counted"], proc.stdout)
        if "native" in case:
            problems += same_as_native(target, case, proc, folder)
        # "check": a callable (folder, target, proc) returning the problems it finds in what
        # the run left in the folder (for instance the simulated device's memory).
        if "check" in case:
            problems += case["check"](folder, target, proc)
        return problems
    finally:
        for path in outside:
            os.remove(path)
        shutil.rmtree(folder, ignore_errors=True)


def counted_output(target, want, got):
    """"stdout_counted": standard output is the given text, then the link's counter line
    "gdwTck=<n>, gdwTdo=<n>", whose numbers depend on the run. The text is either exact or a
    compiled pattern that the whole of it must match; in the latter case the Windows build's
    lines must still all end in CR LF."""
    newline = re.escape(target.encode("\n"))
    match = re.fullmatch(rb"(.*?)gdwTck=[0-9]+, gdwTdo=[0-9]+" + newline, got, re.S)
    if not match:
        return ["stdout does not end in the counter line:\n    got  %r" % got]
    head = match.group(1)
    if isinstance(want, str):
        if head != target.encode(want):
            return ["stdout before the counter line differs:\n    got  %r\n    want %r"
                    % (head, target.encode(want))]
        return []
    if target.wine and b"\n" in head.replace(b"\r\n", b""):
        return ["stdout is not CR LF text: %r" % head]
    if not want.fullmatch(target.decode(head)):
        return ["stdout before the counter line does not match:\n    got  %r\n    want %r"
                % (target.decode(head), want.pattern)]
    return []


def stdin_default(target, case):
    """Under wine a case without keys gets an empty standard input rather than the runner's,
    which in CI may be anything (or nothing)."""
    return target.wine and "stdin" not in case and "stdin_file" not in case


def record_line_ends(path):
    """The Windows build writes its record in text mode: every line ends in CR LF."""
    with open(path, "rb") as f:
        data = f.read()
    bare_lf = b"\n" in data.replace(b"\r\n", b"")
    if bare_lf or (data and not data.endswith(b"\r\n")):
        return ["call record is not CR LF text: %r" % data[:200]]
    return []


def same_as_native(target, case, proc, folder):
    """"native": the native build run with -Asim:<the case's sim options> and the same
    arguments gives the same call record and, encoding and line ends aside, the same output."""
    native = target.native
    if native is None:
        return ["this case compares with the native build: give --native-exe"]
    native_folder = tempfile.mkdtemp(prefix="e2e-native-")
    try:
        make_fixtures(native_folder)
        run = subprocess.run([native.exe, "-Asim:" + case["sim"]] + case["args"],
                             cwd=native_folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=native.env({}), timeout=120)
        problems = []
        for stream, got, want in (("stdout", proc.stdout, run.stdout),
                                  ("stderr", proc.stderr, run.stderr)):
            if got != target.encode(native.decode(want)):
                problems.append("%s differs from the native -Asim run:\n    got  %r\n"
                                "    native %r" % (stream, got, want))
        got = record_lines(os.path.join(folder, "rec.txt"))
        want = without_pauses(record_lines(os.path.join(native_folder, "rec.txt")))
        if got != want:
            problems.append("call record differs from the native -Asim run:\n    got  %r\n"
                            "    native %r" % (got, want))
        return problems
    finally:
        shutil.rmtree(native_folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--table", required=True, choices=sorted(TABLES))
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--wineprefix", default=os.path.join(tempfile.gettempdir(), "wineprefix"))
    parser.add_argument("--only", default=None, help="run only the cases whose name has this text")
    parser.add_argument("--standin", default=None,
                        help="the stand-in FTD2XX.dll, for the cases that place one (wine)")
    parser.add_argument("--native-exe", default=None,
                        help="the native build of the same program, for the cases compared with it")
    parser.add_argument("--usb-standin", default=None,
                        help="the folder of the stand-in libusb-1.0.so.0, for the ftdi cases")
    parser.add_argument("--part", default=None,
                        help="K/N: every N-th case from the K-th on, so that a long table runs as "
                             "N tests of similar length that together hold every case")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                        help="cases run side by side, for the tables that allow it")
    options = parser.parse_args()
    target = Target(options.exe, options.wine, os.path.abspath(options.wineprefix),
                    options.standin and os.path.abspath(options.standin))
    target.native = Target(options.native_exe, False, None) if options.native_exe else None
    target.usb_standin = options.usb_standin and os.path.abspath(options.usb_standin)
    for path in (options.exe, options.native_exe, options.standin):
        if path and not os.path.isfile(path):
            print("no such file: %s" % path)
            return 2
    passed = failed = skipped = 0
    cases = []
    for case in TABLES[options.table]:
        if options.only and options.only not in case["name"]:
            continue
        if options.wine and case.get("native_only") or not options.wine and case.get("windows_only"):
            continue
        cases.append(case)
    if options.part:
        k, n = (int(x) for x in options.part.split("/"))
        cases = cases[k - 1::n]
    jobs = max(1, options.jobs) if options.table in PARALLEL else 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        outcomes = [pool.submit(run_case, target, case) for case in cases]
        for case, outcome in zip(cases, outcomes):
            try:
                problems = outcome.result()
            except Skipped as reason:
                skipped += 1
                print("SKIP %s: %s" % (case["name"], reason))
                continue
            except Exception as error:  # a case that could not even be prepared
                problems = ["the case broke down: %r" % error]
            if problems:
                failed += 1
                print("FAIL %s (args %r)" % (case["name"], case["args"]))
                for problem in problems:
                    print("  " + problem)
            else:
                passed += 1
                print("ok   %s" % case["name"])
    if skipped:
        print("%d skipped" % skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not (passed or skipped) else 0


if __name__ == "__main__":
    sys.exit(main())
