#!/usr/bin/env python3
"""Serial numbers from a PostgreSQL sequence and board rows in a PostgreSQL table, against a
server this script starts and stops (local_postgres.py).

- Connection strings that carry a password, that libpq cannot read, or whose server cannot be
  reached (or refuses the password) are refused before any adapter opens.
- The password comes from the password file (PGPASSFILE, as ~/.pgpass) or PGPASSWORD.
- Two benches at once, each a process with four simulated adapters (a child process each),
  100 boards a bench, on the same database: 200 numbers, none twice, none skipped, every
  board's row present with its number and result, and each board holding its number in its
  flash. Boards that fail after taking a number keep it.
- The sequence at its end: the board in progress fails before its erase, and its row says so.
- A row the table refuses: said, and the run ends with a failure.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

from local_postgres import LocalPostgres

GOOD_MOT = "S104FFFE00FE\nS9030000FC\n"
HEAD = ("initialize OK\nGet Device\nErase Start\nErase Check High address\n"
        "Erase Check low address\n")
SERIAL_LINE = re.compile(r"quillon: serial number (\d+) for this board, at 0x1000$")
PASSWORD_REFUSED = ("quillon: the connection string of -%s carries a password: put it in "
                    "~/.pgpass (or the file PGPASSFILE names) or in PGPASSWORD, never on the "
                    "command line\n")
BOARDS = 100  # a bench
ADAPTERS = 4
USAGE, PRODUCTION = 2, 10


class Bench:
    def __init__(self, exe, pg):
        self.exe = exe
        self.pg = pg
        self.folder = tempfile.mkdtemp(prefix="pgbench-")
        with open(os.path.join(self.folder, "good.mot"), "w") as f:
            f.write(GOOD_MOT)

    def run(self, sim, args, env=None):
        return subprocess.run([self.exe, "-Asim:" + sim, "-S"] + args + ["good.mot"],
                              cwd=self.folder, env=env or self.pg.env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, text=True)

    def chip(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def refusals(bench):
    """Each refused before any adapter opens: no call record, exit 2, nothing in the table."""
    pg = bench.pg
    unreachable = "postgresql:///postgres?host=%s/none&user=quillon" % bench.folder
    wrong = dict(pg.env(), PGPASSWORD="not-it")
    del wrong["PGPASSFILE"]
    cases = [
        ("a password in the user part", ["-N1000:postgresql://quillon:bench-secret@/postgres"
                                         "?host=" + pg.folder],
         re.escape(PASSWORD_REFUSED % "N"), None),
        ("a password parameter", ["-L" + pg.uri() + "&password=bench-secret"],
         re.escape(PASSWORD_REFUSED % "L"), None),
        ("an SSL key password", ["-L" + pg.uri() + "&sslpassword=x"],
         re.escape(PASSWORD_REFUSED % "L"), None),
        ("a string libpq cannot read", ["-Lpostgresql://[nowhere"],
         r"quillon: the connection string of -L cannot be read: .+\n", None),
        ("a server that is not there", ["-N1000:" + unreachable],
         r"quillon: the database of -N cannot be reached: .*No such file or directory.*\n",
         None),
        ("a wrong password in PGPASSWORD", ["-L" + pg.uri()],
         r"quillon: the database of -L cannot be reached: .*password authentication failed.*\n",
         wrong),
    ]
    problems = []
    for name, args, stderr, env in cases:
        record = os.path.join(bench.folder, "rec.txt")
        if os.path.exists(record):
            os.remove(record)
        proc = bench.run("flash=refused.bin,record=rec.txt", args, env)
        if proc.returncode != USAGE or proc.stdout or not re.fullmatch(stderr, proc.stderr):
            problems.append("%s: status %d, stdout %r, stderr %r" % (name, proc.returncode,
                                                                    proc.stdout, proc.stderr))
        if os.path.exists(record):
            problems.append("%s: the adapter was opened" % name)
    return problems


def password_from_environment(bench):
    """PGPASSWORD instead of the password file; the table and the sequence made on the way."""
    env = dict(bench.pg.env(), PGPASSWORD="bench-secret")
    del env["PGPASSFILE"]
    proc = bench.run("flash=first.bin", ["-N1000:" + bench.pg.uri(), "-L" + bench.pg.uri()],
                     env)
    problems = []
    if proc.returncode != 0 or proc.stderr != "quillon: serial number 1 for this board, at " \
                                              "0x1000\n":
        problems.append("status %d, stderr %r" % (proc.returncode, proc.stderr))
    elif bench.chip("first.bin")[0x1000:0x1004] != (1).to_bytes(4, "little"):
        problems.append("the board does not hold number 1")
    rows = bench.pg.query("SELECT serial, result, device_id, operation FROM quillon_boards")
    if rows != [["1", "ok", "F149", "program"]]:
        problems.append("the table holds %r" % rows)
    return problems


def board_kind(worker, board):
    """Every board takes a number; some of bench 1's fail their write after it."""
    return "stuck" if worker == 1 and board % 8 == 3 else "good"


def run_boards(bench, worker):
    """One bench's boards, four at a time: one process with four simulated adapters."""
    results = []
    for first in range(0, BOARDS, ADAPTERS):
        kinds = [board_kind(worker, first + k) for k in range(ADAPTERS)]
        chips = ["bench%d_%d.bin" % (worker, k) for k in range(ADAPTERS)]
        adapters = []
        for kind, chip in zip(kinds, chips):
            if os.path.exists(os.path.join(bench.folder, chip)):
                os.remove(os.path.join(bench.folder, chip))
            adapters.append("-Asim:flash=" + chip + (",stuck=FFFE:0001" if kind == "stuck"
                                                     else ""))
        proc = subprocess.run([bench.exe] + adapters + ["-N1000:" + bench.pg.uri(),
                                                        "-L" + bench.pg.uri(), "good.mot"],
                              cwd=bench.folder, env=bench.pg.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                              text=True)
        for k, (kind, chip) in enumerate(zip(kinds, chips)):
            match = re.search(r"^sim%d: %s" % (k + 1, SERIAL_LINE.pattern), proc.stderr, re.M)
            number = int(match.group(1)) if match else None
            problem = None
            if number is None or "NOTICE" in proc.stderr:
                problem = "%s board: status %d, stderr %r" % (kind, proc.returncode, proc.stderr)
            elif bench.chip(chip)[0x1000:0x1004] != number.to_bytes(4, "little"):
                problem = "board %d does not hold its number %d" % (first + k, number)
            results.append((kind, number, problem))
    return results


def two_benches(bench):
    """Two benches side by side on one database."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        runs = [pool.submit(run_boards, bench, worker) for worker in (0, 1)]
        results = [r for run in runs for r in run.result()]
    problems = [p for _, _, p in results if p]
    numbers = sorted(n for _, n, _ in results if n is not None)
    if numbers != list(range(2, 2 + len(numbers))):
        problems.append("numbers not each once without a gap: %r..." % numbers[:12])
    if len(numbers) != 2 * BOARDS:
        problems.append("%d numbers taken by %d boards" % (len(numbers), 2 * BOARDS))
    want = sorted((str(n) if n is not None else "",
                   {"good": "ok",
                    "stuck": "write or verify failed; its serial number is not given again"}[k])
                  for k, n, _ in results)
    got = sorted((serial, result) for serial, result in bench.pg.query(
        "SELECT coalesce(serial::text, ''), result FROM quillon_boards WHERE id > 1"))
    if got != want:
        problems.append("%d rows for %d boards; first differences %r" % (
            len(got), len(want), [(g, w) for g, w in zip(got, want) if g != w][:5]))
    return problems


def sequence_at_its_end(bench):
    """The last number goes to a board; the next board fails before its erase."""
    bench.pg.query("ALTER SEQUENCE quillon_serial RESTART WITH 4294967294")
    args = ["-N1000:" + bench.pg.uri(), "-L" + bench.pg.uri()]
    last = bench.run("flash=last.bin", args)
    chip = os.path.join(bench.folder, "after.bin")
    with open(chip, "wb") as f:
        f.write(bytes(range(256)) * 256)
    after = bench.run("flash=after.bin", args)
    problems = []
    if last.returncode != 0 or "serial number 4294967294 " not in last.stderr:
        problems.append("the last number: status %d, %r" % (last.returncode, last.stderr))
    if after.returncode != PRODUCTION or after.stdout.startswith(HEAD) or \
            "reached maximum value" not in after.stderr:
        problems.append("after the last: status %d, %r, %r" % (after.returncode, after.stdout,
                                                               after.stderr))
    if bench.chip("after.bin")[0x1000:] != (bytes(range(256)) * 256)[0x1000:]:
        problems.append("the board after the last number was touched")
    rows = bench.pg.query("SELECT coalesce(serial::text, ''), result FROM quillon_boards "
                          "ORDER BY id DESC LIMIT 2")
    if rows != [["", "no serial number handed out"], ["4294967294", "ok"]]:
        problems.append("the last rows are %r" % rows)
    return problems


def row_refused(bench):
    """The table refuses the board's row at the board's end: said, and the run fails (10)."""
    bench.pg.query("ALTER TABLE quillon_boards ADD CONSTRAINT no_more CHECK (false) NOT VALID")
    proc = bench.run("flash=refused_row.bin", ["-L" + bench.pg.uri()])
    problems = []
    if proc.returncode != PRODUCTION or not proc.stdout.startswith(HEAD) or not re.fullmatch(
            r"quillon: the board's row could not be written to the table quillon_boards: "
            r".*no_more.*\n", proc.stderr):
        problems.append("status %d, %r, %r" % (proc.returncode, proc.stdout, proc.stderr))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    help_text = subprocess.run([exe, "-H"], stdout=subprocess.PIPE, text=True).stdout
    if "PostgreSQL databases" not in help_text:
        print("this build has no PostgreSQL client: skipped\n0 passed, 0 failed")
        return 0
    pg = LocalPostgres()
    why = pg.start()
    if why:
        pg.stop()
        print("%s: skipped\n0 passed, 0 failed" % why)
        return 0
    bench = Bench(exe, pg)
    passed = failed = 0
    try:
        for name, test in (("refused before any adapter opens", refusals),
                           ("the password from PGPASSWORD", password_from_environment),
                           ("two benches on one sequence and one table", two_benches),
                           ("the sequence at its end", sequence_at_its_end),
                           ("a row the table refuses", row_refused)):
            problems = test(bench)
            print("%s %s" % ("FAIL" if problems else "ok  ", name))
            for problem in problems[:10]:
                print("  " + problem)
            passed, failed = passed + (not problems), failed + bool(problems)
    finally:
        bench.remove()
        pg.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
