#!/usr/bin/env python3
"""The tester on a terminal: keys come unechoed and one at a time while the passes run, and
the terminal's mode is the same afterwards as before, whatever way the tester ends.

Each case starts pinrate on the simulated adapter, with the latency timer set, as the
foreground job of a fresh pseudo-terminal (pty_job), so that job control (Ctrl-Z) works as it
does under a shell. The case waits for the first time line, checks the mode of the passes
(no ICANON, no ECHO, ISIG kept), ends the tester its way, and compares the terminal's whole
termios with the one it had before. Whatever the way out, the adapter's latency timer must
be back and the adapter closed at the end of the call record.
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pty_job import Job, run_table  # noqa: E402

CLOSED = ["Sleep 50", "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"]


class Tester(Job):
    def __init__(self, exe, pipe_output=False):
        self.folder = tempfile.mkdtemp(prefix="terminal-")
        self.record = os.path.join(self.folder, "rec.txt")
        Job.__init__(self, [exe, "-Asim:target=none,record=" + self.record, "-T5"], pipe_output)

    def record_tail(self):
        try:
            with open(self.record) as f:
                # The lines of a write are long: their start is enough to tell them apart.
                return [line[:60] for line in f.read().splitlines()[-len(CLOSED):]]
        except OSError:
            return None

    def stop(self):
        Job.stop(self)
        shutil.rmtree(self.folder, ignore_errors=True)


def lflag(attrs):
    return attrs[3]


def key_mode(attrs):
    return not lflag(attrs) & (termios.ICANON | termios.ECHO) and lflag(attrs) & termios.ISIG


def escape_ends(tester, problems):
    """Escape ends the tester with status 0 and the counter line last."""
    tester.output = b""
    os.write(tester.master, b"\x1b")
    if not tester.wait_exit():
        problems.append("Escape did not stop the tester")
        return
    if tester.exit_code() != 0:
        problems.append("exit status %r, expected 0" % tester.status)
    tail = tester.output.rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    if not (tail.startswith(b"gdwTck=") and tail.endswith(b", gdwTdo=0")):
        problems.append("no counter line at the end: %r" % tester.output[-200:])


def end_by_escape(tester, problems):
    # A key and an arrow key (Escape '[' 'A' in one go) do not stop the tester, nor are they
    # echoed; the Escape key does, after the pass under way has printed its time.
    tester.output = b""
    os.write(tester.master, b"x\x1b[A")
    tester.wait_for(b"past time = ")
    tester.wait_for(b"past time = ")
    if not tester.running():
        problems.append("a key other than Escape stopped the tester")
        return
    if b"x" in tester.output or b"[A" in tester.output:
        problems.append("keys were echoed")
    escape_ends(tester, problems)


def end_by_signal(number, send):
    def end(tester, problems):
        send(tester)
        if not tester.wait_exit():
            problems.append("the signal did not end the tester")
        elif tester.end_signal() != number:
            problems.append("status %r, expected death by signal %d" % (tester.status, number))
    return end


def stop_and_continue(stop):
    """Stopped its way, the tester leaves the terminal as the shell needs it (Ctrl-Z) or
    finds it so (a SIGSTOP it cannot see, the shell's mode put back); continued, it takes key
    mode again and goes on; Escape still ends it."""
    def end(tester, problems):
        stop(tester)
        if not tester.wait_stopped():
            problems.append("the tester did not stop")
            return
        if stop is ctrl_z and termios.tcgetattr(tester.slave) != tester.before:
            problems.append("terminal not restored while stopped: lflag %#x"
                            % lflag(termios.tcgetattr(tester.slave)))
        termios.tcsetattr(tester.slave, termios.TCSANOW, tester.before)
        os.kill(tester.pid, signal.SIGCONT)
        tester.output = b""
        if not (tester.wait_for(b"past time = ") and tester.wait_for(b"past time = ")):
            problems.append("no pass after the continue: %r" % tester.output[-200:])
            return
        if not key_mode(termios.tcgetattr(tester.slave)):
            problems.append("key mode not taken again: lflag %#x"
                            % lflag(termios.tcgetattr(tester.slave)))
        escape_ends(tester, problems)
    return end


def ctrl_z(tester):
    os.write(tester.master, b"\x1a")


def sigstop(tester):
    os.kill(tester.pid, signal.SIGSTOP)


def end_by_closed_pipe(tester, problems):
    """pinrate | head -1: the reader goes after the first line."""
    tester.close_pipe()
    if not tester.wait_exit():
        problems.append("a closed output pipe did not end the tester")
    elif tester.end_signal() != signal.SIGPIPE:
        problems.append("status %r, expected death by SIGPIPE" % tester.status)


# (name, the way to end, standard output a pipe)
CASES = [
    ("Escape", end_by_escape, False),
    ("Ctrl-C (SIGINT from the terminal)",
     end_by_signal(signal.SIGINT, lambda t: os.write(t.master, b"\x03")), False),
    ("Ctrl-\\ (SIGQUIT from the terminal)",
     end_by_signal(signal.SIGQUIT, lambda t: os.write(t.master, b"\x1c")), False),
    ("SIGTERM", end_by_signal(signal.SIGTERM, lambda t: os.kill(t.pid, signal.SIGTERM)), False),
    ("SIGHUP", end_by_signal(signal.SIGHUP, lambda t: os.kill(t.pid, signal.SIGHUP)), False),
    ("Ctrl-Z (SIGTSTP), then SIGCONT", stop_and_continue(ctrl_z), False),
    ("SIGSTOP, the shell's mode back, then SIGCONT", stop_and_continue(sigstop), False),
    ("the reader of standard output goes (SIGPIPE)", end_by_closed_pipe, True),
]


def run_case(exe, end, pipe_output):
    tester = Tester(exe, pipe_output)
    problems = []
    try:
        if not lflag(tester.before) & termios.ICANON or not lflag(tester.before) & termios.ECHO:
            problems.append("the fresh terminal is not in canonical echo mode")
        if pipe_output:
            first = tester.read_pipe_line()
            started = first.startswith(b"past time = ")
        else:
            first = tester.output
            started = tester.wait_for(b"past time = ")
        if not started:
            problems.append("no time line: %r" % first[-200:])
            return problems
        if not key_mode(termios.tcgetattr(tester.slave)):
            problems.append("mode during the passes: lflag %#x"
                            % lflag(termios.tcgetattr(tester.slave)))
        end(tester, problems)
        after = termios.tcgetattr(tester.slave)
        if after != tester.before:
            problems.append("terminal not restored:\n    before %r\n    after  %r"
                            % (tester.before, after))
        if tester.record_tail() != CLOSED:
            problems.append("the adapter was not given back: the record ends %r, expected %r"
                            % (tester.record_tail(), CLOSED))
        return problems
    finally:
        tester.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    return run_table(CASES, lambda end, pipe_output: run_case(exe, end, pipe_output))

if __name__ == "__main__":
    sys.exit(main())
