#!/usr/bin/env python3
"""The console's output code page after a Ctrl-C, under wine (Windows build only).

The programs switch a console window to code page 932 while they run. Each case runs a program
through the console probe (standin/console_probe.cpp) on a terminal, so that wine gives them a
console: the probe sends Ctrl-C once the program's output holds a given text (again every half
second until the program ends, as wine may drop one), and tells the code page before, while the
program ran, and after it ended. The code page must be back as it was, whether the console's
default handling ended the program at once (pinrate has no run to finish) or the program
finished its run first (quillon stops at the next block).
    console_codepage.py --wineprefix DIR --probe console_probe.exe --quillon EXE --pinrate EXE
Prints "N passed, N failed" last.
"""
import argparse
import os
import pty
import re
import shutil
import signal
import sys
import tempfile
import time

MAIN = 0x1100
BLOCKS = 239  # the 60 KiB of an F149 (the simulated device), 256 bytes a block


def srecords(start, data):
    """S1 records of 32 data bytes, then the terminator."""
    lines = []
    for offset in range(0, len(data), 32):
        chunk = data[offset:offset + 32]
        address = start + offset
        body = bytes([len(chunk) + 3, address >> 8, address & 0xFF]) + chunk
        lines.append("S1%s%02X" % (body.hex().upper(), 0xFF - sum(body) & 0xFF))
    return "\r\n".join(lines + ["S9030000FC", ""])


def run_on_terminal(command, env, cwd, limit=90):
    """Runs the command with a terminal as its standard streams; its output without the
    terminal's control sequences."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe(command[0], command, env)
    out = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    else:
        os.killpg(pid, signal.SIGKILL)  # the probe and the program with it
    os.waitpid(pid, 0)
    os.close(fd)
    out = out.replace(b"\x1b[1C", b" ")  # a cursor step over a blank
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", out).decode("latin-1").replace("\r", "")


def probe_lines(text):
    found = {}
    for key in ("before", "changed", "exit", "after"):
        match = re.search(r"^%s (\d+)$" % key, text, re.M)
        found[key] = int(match.group(1)) if match else None
    return found


def check(text, want_output):
    found = probe_lines(text)
    problems = []
    if None in found.values():
        problems.append("the probe did not finish: %r" % text[-400:])
    elif found["changed"] == found["before"]:
        problems.append("the program never changed the code page (%d)" % found["before"])
    elif found["after"] != found["before"]:
        problems.append("code page %d after the program, %d before" % (found["after"],
                                                                      found["before"]))
    if want_output and want_output not in text:
        problems.append("the output lacks %r: %r" % (want_output, text[-400:]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wineprefix", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--pinrate", required=True)
    options = parser.parse_args()
    wine = shutil.which("wine") or shutil.which("wine64") or "wine"
    env = dict(os.environ, WINEPREFIX=os.path.abspath(options.wineprefix), WINEDEBUG="-all",
               DISPLAY="", LC_ALL="C.UTF-8")
    env.pop("QUILLON_SIM_OPTIONS", None)
    folder = tempfile.mkdtemp(prefix="console-")
    try:
        with open(os.path.join(folder, "big.mot"), "w", newline="") as f:
            f.write(srecords(MAIN, bytes((i * 7 + 3) & 0xFF for i in range(BLOCKS * 256))))
        probe = os.path.abspath(options.probe)
        cases = [
            ("pinrate: Ctrl-C during the passes ends it, the code page restored",
             [probe, "c", "past time", os.path.abspath(options.pinrate), "-Asim"], None),
            # The pins paced (16 bytes a second per baud: about 19 ms a block), so that the
            # writes are still under way when the Ctrl-C sent at "write" arrives; the flash
            # clock measured at the real chip's pace, so that the erase takes.
            ("quillon: Ctrl-C during the writes, the run stops at a block, the code page "
             "restored", [probe, "c", "write", os.path.abspath(options.quillon),
                          "-Asim:pace=16,clockpace=4", "-S", "big.mot"], "interrupted; the chip is partly written"),
        ]
        passed = failed = 0
        for name, command, want_output in cases:
            text = run_on_terminal([wine] + command, env, folder)
            if not text.strip():
                # Nothing at all, not even the probe's first line: wine gave no console this
                # time. Once more.
                print("     %s: no output from wine, again" % name)
                text = run_on_terminal([wine] + command, env, folder)
            problems = check(text, want_output)
            if problems:
                failed += 1
                print("FAIL %s" % name)
                for problem in problems:
                    print("  " + problem)
            else:
                passed += 1
                print("ok   %s" % name)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
