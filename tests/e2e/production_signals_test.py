#!/usr/bin/env python3
"""A run of several adapters and the keys of a terminal, on two simulated MSP430s paced in real
time.

The run is the foreground job of a fresh pseudo-terminal (pty_job). Its adapters' runs have a
process group of their own, so the terminal's keys reach the run that started them alone, which
passes each on: a Ctrl-C typed during the block writes stops both at their next block boundary
and the summary follows; a Ctrl-Z stops the run and both adapters (each at a block boundary),
and the continue given to the run alone lets both finish. Each chip holds what its lines say.
"""
import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from pty_job import Job, run_table  # noqa: E402
from cases_program import BLOCK, ERASED, Chip, ToolMissing  # noqa: E402

BLOCKS = 128  # about 10 s of block writes at the pace of an FT232R
SETTLE = 1.5  # seconds after the last erase check line: well inside the block writes
START = 0x8000


def make_files(folder):
    chip = Chip(folder, "production signals")
    image = chip.random_bytes(BLOCKS * BLOCK)
    chip.mot(chip.objcopy(START, image))
    return image


def lines_of(text, name):
    text = text.replace("^C", "").replace("^Z", "")  # the terminal's echo of the keys
    head = name + ": "
    return [line[len(head):] for line in text.split("\n") if line.startswith(head)]


def chip_problems(folder, name, image, blocks):
    with open(os.path.join(folder, name), "rb") as f:
        memory = f.read()
    got = memory[START:START + BLOCKS * BLOCK]
    want = image[:blocks * BLOCK] + bytes([ERASED]) * ((BLOCKS - blocks) * BLOCK)
    return [] if got == want else ["%s does not hold the %d blocks its run wrote" % (name, blocks)]


def writing(job):
    """Waits until both adapters have begun their block writes."""
    end = time.monotonic() + 20
    while job.output.count(b"Erase Check low address") < 2 and time.monotonic() < end:
        job.pump(0.05)
    return job.output.count(b"Erase Check low address") == 2


def settle(job):
    """The block writes' line ends only with them: the key comes a while after the checks."""
    end = time.monotonic() + SETTLE
    while time.monotonic() < end:
        job.pump(0.05)


def interrupted(job, folder, image):
    problems = []
    if not writing(job):
        return ["the block writes never began: %r" % job.text()[-300:]]
    settle(job)
    job.type(b"\x03")
    if not job.wait_exit():
        return ["no end after Ctrl-C: %r" % job.text()[-300:]]
    text = job.text().decode()
    for name, chip in (("sim1", "a.bin"), ("sim2", "b.bin")):
        lines = lines_of(text, name)
        writes = [line for line in lines if line.startswith("write ")]
        stops = [re.fullmatch(r"quillon: interrupted; the chip is partly written: (\d+) of %d "
                              r"blocks" % BLOCKS, line) for line in lines]
        stops = [m for m in stops if m]
        if len(writes) != 1 or len(stops) != 1:
            problems.append("%s: no stop at a block boundary: %r" % (name, lines))
            continue
        blocks = int(stops[0].group(1))
        if writes[0] != "write " + "." * blocks or not 0 < blocks < BLOCKS:
            problems.append("%s: %r, yet %d blocks written" % (name, writes[0], blocks))
        problems += chip_problems(folder, chip, image, blocks)
    if len(re.findall(r"^  sim\d +device 0xF149 +interrupted ", text, re.M)) != 2:
        problems.append("the summary does not show both interrupted: %r" % text[-300:])
    if job.exit_code() != 7:
        problems.append("exit status %d, expected 7 (-S, interrupted)" % job.exit_code())
    return problems


def suspended(job, folder, image):
    if not writing(job):
        return ["the block writes never began: %r" % job.text()[-300:]]
    settle(job)
    job.type(b"\x1a")
    if not job.wait_stopped():
        return ["the run did not stop on Ctrl-Z: %r" % job.text()[-300:]]
    os.kill(job.pid, signal.SIGCONT)  # as fg does: to the run alone
    if not job.wait_exit():
        return ["no end after the continue: %r" % job.text()[-300:]]
    text = job.text().decode()
    problems = []
    for name, chip in (("sim1", "a.bin"), ("sim2", "b.bin")):
        if "write " + "." * BLOCKS + " done." not in lines_of(text, name):
            problems.append("%s did not finish: %r" % (name, lines_of(text, name)))
        problems += chip_problems(folder, chip, image, BLOCKS)
    if job.exit_code() != 0:
        problems.append("exit status %d, expected 0" % job.exit_code())
    return problems


CASES = [
    ("Ctrl-C stops both adapters at a block boundary, then the summary", interrupted),
    ("Ctrl-Z stops the run and both adapters; the continue lets both finish", suspended),
]


def run_case(exe, action):
    folder = tempfile.mkdtemp(prefix="production-signals-")
    job = None
    try:
        image = make_files(folder)
        os.chdir(folder)
        job = Job([exe, "-S", "-Asim:flash=a.bin,pace=4", "-Asim:flash=b.bin,pace=4",
                   "prog.mot"])
        return action(job, folder, image)
    finally:
        if job:
            job.stop()
        os.chdir(HERE)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--part", default=None,
                        help="K/N: every N-th case from the K-th on, so that the table runs as N "
                             "tests of similar length that together hold every case")
    options = parser.parse_args()
    exe = os.path.abspath(options.exe)
    probe = tempfile.mkdtemp(prefix="production-signals-probe-")
    try:
        make_files(probe)
    except ToolMissing as missing:
        print("%s is not installed: skipped\n0 passed, 0 failed" % missing)
        return 0
    finally:
        shutil.rmtree(probe, ignore_errors=True)
    cases = CASES
    if options.part:
        k, n = (int(x) for x in options.part.split("/"))
        cases = cases[k - 1::n]
    return run_table(cases, lambda *case: run_case(exe, *case))


if __name__ == "__main__":
    sys.exit(main())
