#!/usr/bin/env python3
"""The tester on a terminal: keys come unechoed and one at a time while the passes run, and
the terminal's mode is the same afterwards as before, whatever way the tester ends.

Each case starts pinrate on the simulated adapter with a fresh pseudo-terminal as its
controlling terminal and standard streams, waits for the first time line, checks the mode of
the passes (no ICANON, no ECHO, ISIG kept), ends the tester its way, and compares the
terminal's whole termios with the one it had before.
"""
import argparse
import fcntl
import os
import select
import signal
import sys
import termios

TIMEOUT = 20.0  # seconds; only a hang ever waits this long


class Tester:
    def __init__(self, exe):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.close(self.master)
                os.close(self.slave)
                os.execv(exe, [exe, "-Asim:target=none"])
            finally:
                os._exit(127)
        self.output = b""
        self.status = None

    def pump(self, timeout):
        """Reads what the tester wrote (it would block on a full terminal otherwise)."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def wait_for(self, text):
        start = len(self.output)
        for _ in range(int(TIMEOUT / 0.05)):
            if text in self.output[start:]:
                return True
            self.pump(0.05)
        return False

    def running(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is None

    def wait_exit(self):
        for _ in range(int(TIMEOUT / 0.05)):
            if not self.running():
                self.pump(0)
                return True
            self.pump(0.05)
        return False

    def stop(self):
        if self.running():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


def lflag(attrs):
    return attrs[3]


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
    os.write(tester.master, b"\x1b")
    if not tester.wait_exit():
        problems.append("Escape did not stop the tester")
        return
    if not os.WIFEXITED(tester.status) or os.WEXITSTATUS(tester.status) != 0:
        problems.append("exit status %r, expected 0" % tester.status)
    tail = tester.output.rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    if not (tail.startswith(b"gdwTck=") and tail.endswith(b", gdwTdo=0")):
        problems.append("no counter line at the end: %r" % tester.output[-200:])


def end_by_signal(number, send):
    def end(tester, problems):
        send(tester)
        if not tester.wait_exit():
            problems.append("the signal did not end the tester")
        elif not os.WIFSIGNALED(tester.status) or os.WTERMSIG(tester.status) != number:
            problems.append("status %r, expected death by signal %d" % (tester.status, number))
    return end


CASES = [
    ("Escape", end_by_escape),
    ("Ctrl-C (SIGINT from the terminal)",
     end_by_signal(signal.SIGINT, lambda t: os.write(t.master, b"\x03"))),
    ("SIGTERM", end_by_signal(signal.SIGTERM, lambda t: os.kill(t.pid, signal.SIGTERM))),
    ("SIGHUP", end_by_signal(signal.SIGHUP, lambda t: os.kill(t.pid, signal.SIGHUP))),
]


def run_case(exe, end):
    tester = Tester(exe)
    problems = []
    try:
        if not lflag(tester.before) & termios.ICANON or not lflag(tester.before) & termios.ECHO:
            problems.append("the fresh terminal is not in canonical echo mode")
        if not tester.wait_for(b"past time = "):
            problems.append("no time line: %r" % tester.output[-200:])
            return problems
        during = lflag(termios.tcgetattr(tester.slave))
        if during & (termios.ICANON | termios.ECHO) or not during & termios.ISIG:
            problems.append("mode during the passes: lflag %#x" % during)
        end(tester, problems)
        after = termios.tcgetattr(tester.slave)
        if after != tester.before:
            problems.append("terminal not restored:\n    before %r\n    after  %r"
                            % (tester.before, after))
        return problems
    finally:
        tester.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    failed = 0
    for name, end in CASES:
        problems = run_case(exe, end)
        print("%s %s" % ("FAIL" if problems else "ok  ", name))
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
