#!/usr/bin/env python3
"""The progress of the long operations on a terminal, on the simulated MSP430.

For each operation (write, erase check, verify, fast verify, read back) quillon runs:
- with its output in pipes, the reference: the bytes every other run must give on standard
  output, and no progress anywhere;
- in a tmux pane (a terminal emulator: what a user sees), standard output and standard error on
  the one terminal, with and without -Q: the screens at the end are the same, and the same as the
  specified lines wrapped at the pane's width, while the bytes that reached the terminal held the
  progress (bar, percentage, blocks, erase to end of line);
- in a tmux pane with standard output in a file: the file holds the reference bytes, the screen
  at the end is that of the run with -Q;
- on a pseudo-terminal with -Q, and with standard error in a file: not one escape sequence.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from pty_job import Job, run_table  # noqa: E402

WIDTH = 50  # columns of the tmux pane: the dots of every operation wrap
HEIGHT = 60
SIM = "-Asim:flash=chip.bin"
ESC = b"\x1b"
# Each form of the progress text; the longest that fits the line is shown.
PROGRESS = re.compile(rb"(?:\[[#-]+\] +)?[0-9]+% ([0-9]+/[0-9]+) blocks"
                      rb"(?: [0-9:]+ elapsed, [-0-9:]+ left)?")


def srecords(start, end):
    """S1 records of 32 bytes from start to end, each byte the high byte of its address."""
    lines = []
    for a in range(start, end, 32):
        record = bytes([35, a >> 8, a & 0xFF]) + bytes([a >> 8]) * 32
        lines.append("S1%s%02X" % (record.hex().upper(), 0xFF - sum(record) & 0xFF))
    return "\n".join(lines + ["S9030000FC"]) + "\n"


class Folder:
    def __init__(self, exe):
        self.exe = exe
        self.path = tempfile.mkdtemp(prefix="progress-")
        self.panes = 0  # each pane its own tmux server
        with open(os.path.join(self.path, "image.mot"), "w") as f:
            f.write(srecords(0x8000, 0xC000))  # 64 blocks
        # The chip holds the image, for the verify; a run of each case starts from that.
        subprocess.run([exe, SIM, "image.mot"], cwd=self.path, capture_output=True, timeout=60)
        shutil.copyfile(self.file("chip.bin"), self.file("programmed.bin"))

    def file(self, name):
        return os.path.join(self.path, name)

    def fresh_chip(self):
        shutil.copyfile(self.file("programmed.bin"), self.file("chip.bin"))

    def run(self, args):
        """Standard output and standard error in pipes."""
        self.fresh_chip()
        return subprocess.run([self.exe] + args, cwd=self.path, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def screen(self, args, output_file=None):
        """The screen of a tmux pane once the program has ended, and the bytes the terminal got
        (tmux's pipe-pane): standard output to output_file instead when given."""
        self.fresh_chip()
        self.panes += 1
        socket = "quillon-progress-%d-%d" % (os.getpid(), self.panes)
        command = " ".join("'%s'" % a for a in [self.exe] + args)
        if output_file:
            command += " >'%s'" % self.file(output_file)
        raw = self.file("terminal.raw")
        if os.path.exists(raw):
            os.remove(raw)
        tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        # The program starts once the pane's bytes are being recorded.
        script = "tmux -L %s wait-for go; cd '%s' && %s; tmux -L %s wait-for -S done; sleep 60" % (
            socket, self.path, command, socket)
        try:
            subprocess.run(tmux + ["new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
                                   "-s", "p", script], check=True, timeout=20)
            subprocess.run(tmux + ["pipe-pane", "-t", "p", "-o", "cat >'%s'" % raw], check=True,
                           timeout=20)
            subprocess.run(tmux + ["wait-for", "-S", "go"], check=True, timeout=20)
            subprocess.run(tmux + ["wait-for", "done"], check=True, timeout=60)
            shown = subprocess.run(tmux + ["capture-pane", "-p", "-t", "p"], check=True,
                                   capture_output=True, timeout=20).stdout
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=20)
        with open(raw, "rb") as f:
            got = f.read()
        return shown.rstrip(b"\n"), got

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def wrapped(text):
    """The lines of text as a terminal WIDTH columns wide shows them."""
    rows = []
    for line in text.split(b"\n"):
        rows.append(line[:WIDTH])
        line = line[WIDTH:]
        while line:
            rows.append(line[:WIDTH])
            line = line[WIDTH:]
    return b"\n".join(rows).rstrip(b"\n")


def pty_job(exe, folder, args, stderr_file=None):
    """A run as the job of a pseudo-terminal; standard error into stderr_file if given."""
    folder.fresh_chip()
    into = " 2>'%s'" % folder.file(stderr_file) if stderr_file else ""
    return Job(["/bin/sh", "-c", "cd '%s' && exec \"$@\"%s" % (folder.path, into), "sh", exe]
               + args)


def on_pty(exe, folder, args, stderr_file=None):
    """The bytes a pseudo-terminal got from a run."""
    job = pty_job(exe, folder, args, stderr_file)
    try:
        job.wait_exit()
        job.drain()
        return job.output
    finally:
        job.stop()


def suspended(exe, folder):
    """Ctrl-Z in the middle of the write: the progress is taken away before the process stops
    (the shell writes on the terminal then), and none comes back on that line after fg."""
    job = pty_job(exe, folder, [SIM + ",suspend=1000000", "image.mot"])
    try:
        if not job.wait_stopped():
            return ["no stop: %r" % job.text()[-200:]]
        before = job.output
        last = list(PROGRESS.finditer(before))
        if not last or before[last[-1].end():].replace(b"\x1b[%dD" % (
                last[-1].end() - last[-1].start() + 1), b"", 1) != b"\x1b[K":
            return ["at the stop the terminal ends with %r" % before[-120:]]
        os.kill(job.pid, signal.SIGCONT)
        if not job.wait_exit():
            return ["no end after the continue"]
        job.drain()
        after = job.output[len(before):]
        if PROGRESS.search(after.split(b"\n")[0]) or b"done." not in after:
            return ["after the continue: %r" % after[:200]]
        return []
    finally:
        job.stop()


def run_case(exe, folder, args, blocks):
    problems = []
    reference = folder.run(args)
    if reference.returncode != 0 or reference.stderr != b"":
        return ["the reference run: status %d, %r" % (reference.returncode, reference.stderr)]
    if ESC in reference.stdout + reference.stderr or PROGRESS.search(reference.stderr):
        problems.append("progress in a pipe")

    quiet_screen, quiet_raw = folder.screen(args + ["-Q"])
    if quiet_screen != wrapped(reference.stdout):
        problems.append("with -Q the screen is not the specified lines:\n%s" %
                        quiet_screen.decode(errors="replace"))
    if ESC in quiet_raw:
        problems.append("with -Q an escape sequence reached the terminal")

    screen, raw = folder.screen(args)
    if screen != quiet_screen:
        problems.append("the progress left the screen as:\n%s" % screen.decode(errors="replace"))
    dots = re.search(rb"^(write|verify|read) (\.*)", reference.stdout, re.M)
    total = len(dots.group(2)) if dots else blocks
    # The texts of the operation with the dots; a run's erase check has its own before.
    shown = PROGRESS.findall(raw[raw.find(dots.group(1) + b" ") if dots else 0:])
    # A text at the start and after blocks, wherever the line has room for one: the counts go
    # up from 0, on every row of the dots, to the last block the last row had room after (the
    # erase check: after its first range).
    counts = [int(c.split(b"/")[0]) for c in shown]
    least = (6 + total) // WIDTH + 1 if dots else 2
    if len(shown) < least or counts != sorted(set(counts)) or counts[0] != 0:
        problems.append("progress texts at %r blocks" % counts)
    if shown and not total - WIDTH < counts[-1] <= total:
        problems.append("the last progress text is at %d of %d blocks" % (counts[-1], total))
    if any(not c.endswith(b"/%d" % total) for c in shown):
        problems.append("not every progress text counts %d blocks" % total)
    if b"\x1b[K" not in raw:
        problems.append("no erase to the end of the line")
    if dots and not re.search(rb"\[#+-*\]", raw):
        problems.append("no bar on the terminal")

    apart_screen, apart_raw = folder.screen(args, output_file="out.txt")
    quiet_apart, _ = folder.screen(args + ["-Q"], output_file="out.txt")
    with open(folder.file("out.txt"), "rb") as f:
        if f.read() != reference.stdout:
            problems.append("standard output in a file differs from the reference")
    if apart_screen != quiet_apart or apart_screen != b"":
        problems.append("standard output elsewhere: the screen ends as %r" % apart_screen)
    if len(PROGRESS.findall(apart_raw)) < min(least, 2):
        problems.append("standard output elsewhere: no progress line on the terminal")

    if ESC in on_pty(exe, folder, args + ["-Q"]):
        problems.append("-Q on a pseudo-terminal: an escape sequence")
    if ESC in on_pty(exe, folder, args, stderr_file="err.txt"):
        problems.append("standard error in a file: an escape sequence on the terminal")
    with open(folder.file("err.txt"), "rb") as f:
        if f.read() != b"":
            problems.append("standard error in a file: progress went into it")
    return problems


# Name, arguments, and the blocks the progress counts where no line of dots tells them (the
# erase check: 0x8000-0xFFFF and information memory).
CASES = [
    ("write", run_case, [SIM, "image.mot"], None),
    ("verify", run_case, [SIM, "-V", "image.mot"], None),
    ("verify in fast mode", run_case, [SIM, "-F", "-V", "image.mot"], None),
    ("erase and its check", run_case, [SIM, "-E"], 129),
    ("read back", run_case, [SIM, "-Rback.mot"], None),
    ("Ctrl-Z in the write", suspended),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped\n0 passed, 0 failed")
        return 0
    folder = Folder(exe)
    try:
        return run_table(CASES, lambda check, *args: check(exe, folder, *args))
    finally:
        folder.remove()


if __name__ == "__main__":
    sys.exit(main())
