#!/usr/bin/env python3
"""quillon and the signals of a terminal, on the simulated MSP430.

Each case programs 4 KiB (16 blocks) with the latency timer set (-T5), as the foreground
job of a fresh pseudo-terminal (pty_job). The simulator types a Ctrl-Z in the middle of a
block write (suspend=N): the program must not stop there, with the adapter standing still in a
flash write, but at the next block boundary, the one a Ctrl-C at the same byte stops at (found
by a run with interrupt=N). While it is stopped the case does something to it (types a key,
sends a signal, closes the reader of its output) and continues it (fg). Whatever the way, the
adapter's latency timer is restored and the adapter closed, and the chip holds what the
program said.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from pty_job import Job, run_table  # noqa: E402
from cases_program import (BLOCK, ERASED, HEAD, MEMORY, Chip, ToolMissing,  # noqa: E402
                           compare_flash)

AT = 1000000  # bytes written when the key comes: inside the block writes
BLOCKS = 16
CLOSED = ["Sleep 50", "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0", "Sleep 5"]
COUNTERS = r"gdwTck=[0-9]+, gdwTdo=[0-9]+\n"


class Run:
    """The files of one case and the runs of quillon on them."""

    def __init__(self, exe):
        self.exe = exe
        self.folder = tempfile.mkdtemp(prefix="signals-")
        self.chip = Chip(self.folder, "signals")  # the same file in every case
        try:
            self.chip.mot(self.chip.objcopy(0x8000, self.chip.random_bytes(BLOCKS * BLOCK)))
        except ToolMissing:
            self.remove()
            raise

    def args(self, sim, strict):
        # -Q: the terminal shows the plain lines, which the cases compare; the progress on a
        # terminal has a test of its own (progress_test.py).
        return [self.exe, "-Asim:flash=chip.bin,record=rec.txt," + sim, "-T5", "-Q",
                "prog.mot"] + (["-S"] if strict else [])

    def plain(self, sim):
        """A run with pipes for its output: (stdout, stderr, record)."""
        self.reset()
        proc = subprocess.run(self.args(sim, False), cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return proc.stdout.decode(), proc.stderr.decode(), self.record()

    def reset(self):
        for name in ("chip.bin", "rec.txt"):
            if os.path.exists(os.path.join(self.folder, name)):
                os.remove(os.path.join(self.folder, name))

    def record(self):
        with open(os.path.join(self.folder, "rec.txt")) as f:
            return f.read().splitlines()

    def job(self, strict, **options):
        self.reset()
        os.chdir(self.folder)
        return Job(self.args("suspend=%d" % AT, strict), **options)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def partly_written(chip, blocks):
    """The image up to the given block, erased after it."""
    want = bytearray(chip.expected)
    end = 0x8000 + blocks * BLOCK
    want[end:] = bytes([ERASED]) * (MEMORY - end)
    return want


def ended_by_request(exit_code):
    """The signal is a stop request: the run ends at the boundary where it stopped."""
    def check(run, job, problems, boundary, whole):
        stopped = HEAD + "write " + "." * boundary
        want = re.escape(stopped + "\nquillon: interrupted; the chip is partly written: "
                         "%d of %d blocks\n" % (boundary, BLOCKS)) + COUNTERS
        if not re.fullmatch(want, job.text().decode()):
            problems.append("terminal shows %r" % job.text()[-300:])
        if job.exit_code() != exit_code:
            problems.append("status %r, expected exit %d" % (job.status, exit_code))
        if run.record()[-len(CLOSED):] != CLOSED:
            problems.append("the record ends %r" % [l[:40] for l in run.record()[-4:]])
        problems += compare_flash(run.chip.memory(), partly_written(run.chip, boundary))
    return check


def ran_to_its_end(run, job, problems, boundary, whole):
    """Nothing cut the run short: output, the whole call record (every byte on the pins and
    every pause) and the chip are those of a run that was never stopped."""
    stdout, stderr, record = whole
    if job.text().decode() != stdout + stderr:
        problems.append("terminal shows %r\n    want %r" % (job.text()[-200:], stdout[-200:]))
    if job.exit_code() != 0:
        problems.append("status %r, expected exit 0" % job.status)
    if run.record() != record:
        problems.append("the call record differs from that of a run never stopped")
    problems += compare_flash(run.chip.memory(), run.chip.expected)


def ran_to_its_end_output_gone(run, job, problems, boundary, whole):
    """quillon | head -1: the reader went, the writes fail, and the chip is finished all the
    same, the adapter closed as after any run; the terminal (standard error) says so."""
    if job.text() != b"quillon: the output could not be written; the run went on to its end\n":
        problems.append("terminal shows %r" % job.text()[-200:])
    if job.exit_code() != 0:
        problems.append("status %r, expected exit 0 (no death by SIGPIPE)" % job.status)
    if run.record() != whole[2]:
        problems.append("the call record differs from that of a run never stopped: ends %r"
                        % [l[:40] for l in run.record()[-4:]])
    problems += compare_flash(run.chip.memory(), run.chip.expected)


def kill(number):
    return lambda job: os.kill(job.pid, number)


def typed(key, echo):
    """The key typed on the terminal. The terminal sends its signal before it echoes the key,
    so once the echo is there the signal is pending: the continue cannot overtake it. The
    echo is taken out of what the terminal shows."""
    def type_key(job):
        job.type(key)
        job.wait_for(echo)
        job.output = job.output.replace(echo, b"")
    return type_key


def nothing(job):
    pass


def close_pipe(job):
    job.close_pipe()


# (name, what is done while stopped, then the check; options of the job; -S)
CASES = [
    ("Ctrl-Z, fg: the run goes on as if never stopped", nothing, ran_to_its_end, {}, False),
    ("Ctrl-Z, Ctrl-C, fg: interrupted at that block", typed(b"\x03", b"^C"),
     ended_by_request(0), {}, False),
    ("Ctrl-Z, Ctrl-C, fg, -S: status 7", typed(b"\x03", b"^C"), ended_by_request(7), {}, True),
    ("Ctrl-Z, Ctrl-\\, fg: a stop request like Ctrl-C", typed(b"\x1c", b"^\\"),
     ended_by_request(7), {}, True),
    ("Ctrl-Z, SIGTERM, fg", kill(signal.SIGTERM), ended_by_request(7), {}, True),
    ("Ctrl-Z, SIGHUP, fg", kill(signal.SIGHUP), ended_by_request(7), {}, True),
    ("under nohup a hang-up does not cut the run short", kill(signal.SIGHUP), ran_to_its_end,
     dict(ignored=[signal.SIGHUP]), False),
    ("quillon | head -1: the run goes on to its end", close_pipe, ran_to_its_end_output_gone,
     dict(pipe_output=True), False),
]


def reference_runs(exe):
    """A run never stopped (stdout, stderr, record), and the block boundary at which a stop
    request at the byte of the Ctrl-Z ends the writes; or the problem with them."""
    run = Run(exe)
    try:
        whole = run.plain("")
        cut = run.plain("interrupt=%d" % AT)[0]
        match = re.match(re.escape(HEAD + "write ") + r"(\.+)\n", cut)
        if not match or not 0 < len(match.group(1)) < BLOCKS:
            return None, 0, "the stop request did not fall inside the writes: %r" % cut[-200:]
        return whole, len(match.group(1)), None
    finally:
        run.remove()


def run_case(exe, whole, boundary, action, check, options, strict):
    run = Run(exe)
    problems = []
    job = None
    try:
        job = run.job(strict, **options)
        if options.get("pipe_output"):
            if not job.read_pipe_line().startswith(b"initialize OK"):
                problems.append("no first line in the pipe")
        if not job.wait_stopped():
            job.wait_exit()
            return problems + ["no stop (status %r): %r" % (job.status, job.text()[-200:])]
        shown = job.text().decode()
        if not options.get("pipe_output") and shown != HEAD + "write " + "." * boundary:
            problems.append("stopped after %r, not at the block boundary of a stop request (%d)"
                            % (shown[-40:], boundary))
        if termios.tcgetattr(job.slave) != job.before:
            problems.append("the terminal's mode changed")
        action(job)
        os.kill(job.pid, signal.SIGCONT)
        if not job.wait_exit():
            return problems + ["no end after the continue: %r" % job.text()[-200:]]
        check(run, job, problems, boundary, whole)
        return problems
    finally:
        if job:
            job.stop()
        os.chdir(HERE)
        run.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    try:
        Run(exe).remove()
    except ToolMissing as missing:
        print("%s is not installed: skipped\n0 passed, 0 failed" % missing)
        return 0
    whole, boundary, problem = reference_runs(exe)
    if problem:
        print("FAIL the runs to compare with: %s\n0 passed, 1 failed" % problem)
        return 1
    return run_table(CASES, lambda *case: run_case(exe, whole, boundary, *case))


if __name__ == "__main__":
    sys.exit(main())
