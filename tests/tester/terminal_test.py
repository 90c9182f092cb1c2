#!/usr/bin/env python3
"""The tester on a terminal: keys come unechoed and one at a time while the passes run, and
the terminal's mode is the same afterwards as before, whatever way the tester ends.

Each case starts pinrate on the simulated adapter, with the latency timer set, as the
foreground job of a fresh pseudo-terminal: a small stand-in for the shell leads the terminal's
session and runs pinrate in a process group of its own, so that job control (Ctrl-Z) works as
it does under a shell. The case waits for the first time line, checks the mode of the passes
(no ICANON, no ECHO, ISIG kept), ends the tester its way, and compares the terminal's whole
termios with the one it had before. Whatever the way out, the adapter's latency timer must
be back and the adapter closed at the end of the call record.
"""
import argparse
import fcntl
import os
import select
import shutil
import signal
import sys
import tempfile
import termios

TIMEOUT = 20.0  # seconds; only a hang ever waits this long
CLOSED = ["Sleep 50", "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"]


class Tester:
    def __init__(self, exe, pipe_output=False):
        self.folder = tempfile.mkdtemp(prefix="terminal-")
        self.record = os.path.join(self.folder, "rec.txt")
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        # pipe_output: standard output is a pipe that this side reads, as in "pinrate | head".
        self.pipe = os.pipe() if pipe_output else None
        pid_read, pid_write = os.pipe()
        args = [exe, "-Asim:target=none,record=" + self.record, "-T5"]
        self.leader = os.fork()
        if self.leader == 0:
            try:
                os.close(pid_read)
                self.lead_session(args, pid_write)
            finally:
                os._exit(127)
        os.close(pid_write)
        with os.fdopen(pid_read) as f:
            self.pid = int(f.read() or 0)
        if self.pipe:
            os.close(self.pipe[1])
        self.output = b""
        self.status = None

    def lead_session(self, args, pid_write):
        """The shell's part: a session on the terminal, pinrate as its foreground job, and
        pinrate's end passed on as this process's exit code (128 + the signal for a death by
        signal)."""
        os.setsid()
        fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
        pid = os.fork()
        if pid == 0:
            try:
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(self.slave, os.getpid())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                # Python ignores SIGPIPE; a shell's job starts with every signal at its default.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                if self.pipe:
                    os.dup2(self.pipe[1], 1)
                    os.close(self.pipe[0])
                    os.close(self.pipe[1])
                os.close(self.master)
                os.close(self.slave)
                os.execv(args[0], args)
            finally:
                os._exit(127)
        if self.pipe:
            # Only pinrate writes into the pipe, and only the test reads it: when the test
            # closes its end, the reader is gone.
            os.close(self.pipe[0])
            os.close(self.pipe[1])
        os.write(pid_write, str(pid).encode())
        os.close(pid_write)
        _, status = os.waitpid(pid, 0)
        os._exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status)
                 else os.WEXITSTATUS(status))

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

    def read_pipe_line(self):
        """The first line pinrate wrote into the pipe."""
        line = b""
        for _ in range(int(TIMEOUT / 0.05)):
            ready, _, _ = select.select([self.pipe[0]], [], [], 0.05)
            if ready:
                chunk = os.read(self.pipe[0], 1)
                if not chunk:
                    break
                line += chunk
                if chunk == b"\n":
                    break
        return line

    def close_pipe(self):
        os.close(self.pipe[0])
        self.pipe = None

    def stopped(self):
        """Whether pinrate is stopped (job control), from its state in /proc."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "T"
        except OSError:
            return False

    def wait_stopped(self):
        for _ in range(int(TIMEOUT / 0.05)):
            if self.stopped():
                return True
            self.pump(0.05)
        return False

    def running(self):
        if self.status is None:
            pid, status = os.waitpid(self.leader, os.WNOHANG)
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

    def end_signal(self):
        """The signal pinrate died of, or None when it exited."""
        code = os.WEXITSTATUS(self.status) if os.WIFEXITED(self.status) else -1
        return code - 128 if code > 128 else None

    def exit_code(self):
        return os.WEXITSTATUS(self.status) if os.WIFEXITED(self.status) else -1

    def record_tail(self):
        try:
            with open(self.record) as f:
                # The lines of a write are long: their start is enough to tell them apart.
                return [line[:60] for line in f.read().splitlines()[-len(CLOSED):]]
        except OSError:
            return None

    def stop(self):
        if self.running():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
            os.waitpid(self.leader, 0)
        if self.pipe:
            os.close(self.pipe[0])
        os.close(self.master)
        os.close(self.slave)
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
    failed = 0
    for name, end, pipe_output in CASES:
        problems = run_case(exe, end, pipe_output)
        print("%s %s" % ("FAIL" if problems else "ok  ", name))
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
