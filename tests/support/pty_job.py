"""A program run as the foreground job of a fresh pseudo-terminal, as a shell would run it.

A small stand-in for the shell leads the terminal's session and runs the program in a process
group of its own, so that job control (Ctrl-Z, fg) works as it does under a shell: the
program's group is not orphaned, and keys typed on the terminal (Ctrl-C, Ctrl-Z, Ctrl-\\)
reach it as signals.
"""
import fcntl
import os
import select
import signal
import termios

TIMEOUT = 20.0  # seconds; only a hang ever waits this long


class Job:
    def __init__(self, args, pipe_output=False, ignored=()):
        """args: the program and its arguments. pipe_output: standard output is a pipe that
        this side reads, as in "program | head". ignored: signals the job starts with ignored,
        as nohup leaves SIGHUP."""
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.pipe = os.pipe() if pipe_output else None
        pid_read, pid_write = os.pipe()
        self.leader = os.fork()
        if self.leader == 0:
            try:
                os.close(pid_read)
                self.lead_session(args, pid_write, ignored)
            finally:
                os._exit(127)
        os.close(pid_write)
        with os.fdopen(pid_read) as f:
            self.pid = int(f.read() or 0)
        if self.pipe:
            os.close(self.pipe[1])
        self.output = b""
        self.status = None

    def lead_session(self, args, pid_write, ignored):
        """The shell's part: a session on the terminal, the program as its foreground job, and
        the program's end passed on as this process's exit code (128 + the signal for a death
        by signal)."""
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
                for number in ignored:
                    signal.signal(number, signal.SIG_IGN)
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
            # Only the program writes into the pipe, and only the test reads it: when the test
            # closes its end, the reader is gone.
            os.close(self.pipe[0])
            os.close(self.pipe[1])
        os.write(pid_write, str(pid).encode())
        os.close(pid_write)
        _, status = os.waitpid(pid, 0)
        os._exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status)
                 else os.WEXITSTATUS(status))

    def type(self, keys):
        os.write(self.master, keys)

    def pump(self, timeout):
        """Reads what the program wrote (it would block on a full terminal otherwise)."""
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
        """The first line the program wrote into the pipe."""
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
        """Whether the program is stopped (job control), from its state in /proc."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "T"
        except OSError:
            return False

    def drain(self):
        """Takes all the terminal holds of the program's output so far."""
        before = None
        while before != len(self.output):
            before = len(self.output)
            self.pump(0.01)

    def wait_stopped(self):
        """Waits for the program to stop; what it wrote before is all in output then."""
        for _ in range(int(TIMEOUT / 0.05)):
            if self.stopped():
                self.drain()
                return True
            if not self.running():
                return False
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
        """The signal the program died of, or None when it exited."""
        code = os.WEXITSTATUS(self.status) if os.WIFEXITED(self.status) else -1
        return code - 128 if code > 128 else None

    def exit_code(self):
        return os.WEXITSTATUS(self.status) if os.WIFEXITED(self.status) else -1

    def text(self):
        """What the terminal showed, with its CR LF line ends as LF."""
        return self.output.replace(b"\r\n", b"\n")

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


def run_table(cases, run_case):
    """Runs each case (its name first, then what run_case takes), prints ok or FAIL and the
    problems under it; the exit status of the test."""
    failed = 0
    for case in cases:
        problems = run_case(*case[1:])
        print("%s %s" % ("FAIL" if problems else "ok  ", case[0]))
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0
