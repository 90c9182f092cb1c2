#!/usr/bin/env python3
"""Two benches hand out serial numbers from one counter file at once, into one log.

Two benches run quillon side by side, each with four simulated adapters at a time (a child
process each), 100 boards a bench, with the same counter file (-N1000:counter.txt) and the same
log (-Lboards.csv); natively the second reaches the counter through a symbolic link. Some
boards have no chip (no number is taken for them) and some fail their write after taking a
number. Afterwards:
every number from the first to the last was handed out exactly once, with no gap; each
board that took one holds it in its flash (read from its chip.bin); the counter holds the next;
the log parses as CSV with the header's fields and holds one row a board, with its number and
its result.
"""
import argparse
import concurrent.futures
import csv
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

BOARDS = 100  # a bench, unless --boards says otherwise (a multiple of ADAPTERS)
ADAPTERS = 4
FIRST = 1000
GOOD_MOT = "S104FFFE00FE\nS9030000FC\n"
HEADER = ["utc_time", "host", "quillon_version", "adapter", "device_id", "image", "image_sha256",
          "serial", "operation", "result", "seconds"]
SERIAL_LINE = re.compile(r"quillon: serial number (\d+) for this board, at 0x1000$")


def board_kind(worker, board):
    """Worker 0's every 7th board has no chip; worker 1's every 10th fails its write."""
    if worker == 0 and board % 7 == 3:
        return "none"
    if worker == 1 and board % 10 == 5:
        return "stuck"
    return "good"


def run_worker(command, folder, worker, boards, counter):
    """The boards of one bench, four at a time: one process with four simulated adapters (each
    served by a child process of its own); returns (kind, number taken or None, problems) for
    each board."""
    results = []
    for first in range(0, boards, ADAPTERS):
        kinds = [board_kind(worker, first + k) for k in range(ADAPTERS)]
        chips = [os.path.join(folder, "chip%d_%d.bin" % (worker, k)) for k in range(ADAPTERS)]
        adapters = []
        for k, (kind, chip) in enumerate(zip(kinds, chips)):
            if os.path.exists(chip):
                os.remove(chip)
            adapters.append("-Asim:flash=%s" % os.path.basename(chip) +
                            {"none": ",target=none", "stuck": ",stuck=FFFE:0001"}.get(kind, ""))
        proc = subprocess.run(command + adapters + ["-N1000:" + counter, "-Lboards.csv",
                                                    "good.mot"], cwd=folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        said = proc.stderr.decode().replace("\r\n", "\n")
        for k, (kind, chip) in enumerate(zip(kinds, chips)):
            match = re.search(r"^sim%d: " % (k + 1) + SERIAL_LINE.pattern, said, re.M)
            number = int(match.group(1)) if match else None
            problems = []
            if (number is None) != (kind == "none"):
                problems.append("board %d (%s): stderr %r" % (first + k, kind, said))
            if number is not None:
                with open(chip, "rb") as f:
                    f.seek(0x1000)
                    held = int.from_bytes(f.read(4), "little")
                if held != number:
                    problems.append("board %d was given %d but holds %d"
                                    % (first + k, number, held))
            results.append((kind, number, problems))
    return results


def check_log(folder, results):
    with open(os.path.join(folder, "boards.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    if not rows or rows[0] != HEADER:
        return ["the header is %r" % rows[:1]]
    if any(len(row) != len(HEADER) for row in rows[1:]):
        return ["a row without the header's fields"]
    rows = [dict(zip(HEADER, row)) for row in rows[1:]]
    problems = []
    if len(rows) != len(results):
        problems.append("%d rows for %d boards" % (len(rows), len(results)))
    want = {}
    for kind, number, _ in results:
        key = str(number) if number is not None else ""
        result = {"good": "ok", "none": "not identified",
                  "stuck": "write or verify failed; its serial number is not given again"}[kind]
        want.setdefault(key, []).append(result)
    got = {}
    for row in rows:
        got.setdefault(row["serial"], []).append(row["result"])
    for key in set(want) | set(got):
        if sorted(want.get(key, [])) != sorted(got.get(key, [])):
            problems.append("serial %r: log %r, boards %r" % (key, got.get(key), want.get(key)))
    return problems


def log_write_fails(command, folder):
    """A log that takes no more bytes (the process's file size limit, as a full disk would):
    the board is programmed, the lost line is said, and the run ends with status 10."""
    path = os.path.join(folder, "full.csv")
    with open(path, "w", newline="") as f:
        f.write(",".join(HEADER) + "\r\n")
    limit = 70000  # above the simulated chip's 64 KiB image, which is saved at the close
    with open(path, "a", newline="") as f:
        f.write("x" * (limit - os.path.getsize(path)))

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    proc = subprocess.run(command + ["-Asim:flash=full.bin", "-S", "-Lfull.csv", "good.mot"],
                          cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, preexec_fn=limited)
    if proc.returncode != 10 or b"write . done." not in proc.stdout or proc.stderr != \
            b"quillon: the log [full.csv] could not be written: this board's line is lost\n":
        return ["a log that takes no more: status %d, %r, %r" % (proc.returncode, proc.stdout,
                                                                 proc.stderr)]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", action="store_true", help="the Windows build, under wine")
    parser.add_argument("--boards", type=int, default=BOARDS, help="boards a bench")
    options = parser.parse_args()
    command = [os.path.abspath(options.exe)]
    if options.wine:
        command.insert(0, shutil.which("wine") or shutil.which("wine64") or "wine")
    folder = tempfile.mkdtemp(prefix="serials-")
    try:
        with open(os.path.join(folder, "good.mot"), "w") as f:
            f.write(GOOD_MOT)
        with open(os.path.join(folder, "counter.txt"), "w") as f:
            f.write("%d\n" % FIRST)
        # The second bench reaches the counter through a symbolic link: the lock is the one
        # beside the file it leads to, the same for both.
        counters = ["counter.txt", "counter.txt"]
        if not options.wine:
            os.symlink("counter.txt", os.path.join(folder, "counterlink.txt"))
            counters[1] = "counterlink.txt"
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            runs = [pool.submit(run_worker, command, folder, worker, options.boards,
                                counters[worker]) for worker in (0, 1)]
            results = [r for run in runs for r in run.result()]
        problems = [p for _, _, ps in results for p in ps]
        numbers = sorted(n for _, n, _ in results if n is not None)
        if numbers != list(range(FIRST, FIRST + len(numbers))):
            dupes = sorted({n for n in numbers if numbers.count(n) > 1})
            problems.append("numbers not each once without a gap: %d of them, twice %r"
                            % (len(numbers), dupes[:10]))
        with open(os.path.join(folder, "counter.txt")) as f:
            counter = f.read()
        if not os.path.islink(os.path.join(folder, counters[1])) and counters[1] != counters[0]:
            problems.append("the counter's link was replaced by a file")
        if counter != "%d\n" % (FIRST + len(numbers)):
            problems.append("the counter holds %r after %d numbers" % (counter, len(numbers)))
        problems += check_log(folder, results)
        if not options.wine:
            problems += log_write_fails(command, folder)
        for problem in problems[:20]:
            print("  " + problem)
        print("%s two benches, %d boards, %d numbers" % ("FAIL" if problems else "ok  ",
                                                         len(results), len(numbers)))
        print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
        return 1 if problems else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
