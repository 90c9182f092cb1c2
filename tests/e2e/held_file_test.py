#!/usr/bin/env python3
"""A file another program holds open, under wine (Windows build only): the simulated chip's image
is replaced at the close only where the handle that holds it allows that (FILE_SHARE_DELETE);
otherwise the image is not saved, the line says why, and -S ends with 9. The holder is
standin/file_holder.cpp, which keeps the file open while quillon.exe runs.

    held_file_test.py --wineprefix DIR --holder file_holder.exe --quillon quillon.exe

Prints one line a case and "N passed, N failed" last.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import wine_runs

GOOD_MOT = b"S104FFFE00FE\r\nS9030000FC\r\n"
IMAGE = b"\x5a" * 0x10000
NOT_SAVED = 9


def never_ran(proc):
    """quillon.exe under the holder said nothing at all and ended with 1, a status it never gives
    (it writes its progress on standard output from its first step): wine did not get the
    process going, under heavy load."""
    return proc.returncode == 1 and proc.stdout == b"" and proc.stderr == b""


def run(options, share):
    """The run of the case, and once more from the start when the first was wine's undoing
    rather than the program's (wine_runs): the second run is judged on everything."""
    proc, image, leftovers = run_once(options, share)
    if wine_runs.ends_in_exit_assertion(proc.stderr) or never_ran(proc):
        print("again: the first run ended with %d, %r" % (proc.returncode, proc.stderr))
        proc, image, leftovers = run_once(options, share)
    return proc, image, leftovers


def run_once(options, share):
    folder = tempfile.mkdtemp(prefix="held-")
    try:
        with open(os.path.join(folder, "good.mot"), "wb") as f:
            f.write(GOOD_MOT)
        with open(os.path.join(folder, "chip.bin"), "wb") as f:
            f.write(IMAGE)
        loader = shutil.which("wine") or shutil.which("wine64") or "wine"
        env = dict(os.environ, WINEPREFIX=options.wineprefix, WINEDEBUG="-all")
        proc = subprocess.run([loader, options.holder, "chip.bin", share, options.quillon, "-S",
                               "-Asim:flash=chip.bin", "good.mot"], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        with open(os.path.join(folder, "chip.bin"), "rb") as f:
            image = f.read()
        leftovers = [n for n in os.listdir(folder)
                     if n.startswith("chip.bin.") and n != "chip.bin.lock"]
        return proc, image, leftovers
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def held_without_delete(options):
    proc, image, leftovers = run(options, "read")
    problems = []
    if proc.returncode != NOT_SAVED:
        problems.append("exit status %d, expected %d" % (proc.returncode, NOT_SAVED))
    want = (b"sim: cannot save the flash image to 'chip.bin'\r\n"
            b"sim: another program holds the file open and does not let it be replaced (or it may "
            b"not be replaced)\r\n")
    if proc.stderr != want:
        problems.append("stderr %r, expected %r" % (proc.stderr, want))
    if image != IMAGE:
        problems.append("the image held open was replaced")
    if leftovers:
        problems.append("temporary files left: %r" % leftovers)
    return problems


def held_with_delete(options):
    """A handle that allows deletion: whether the system then lets the file be renamed over is
    its own affair (Windows only with its newer rename semantics); either way the run says
    what happened, and a failure is status 9 with its line."""
    proc, image, leftovers = run(options, "delete")
    if proc.returncode == 0 and proc.stderr == b"" and image != IMAGE and not leftovers:
        return []
    if proc.returncode == NOT_SAVED and image == IMAGE and not leftovers and \
            proc.stderr.startswith(b"sim: cannot save the flash image to 'chip.bin'\r\nsim: "):
        return []
    return ["status %d, stderr %r, image replaced %s, leftovers %r"
            % (proc.returncode, proc.stderr, image != IMAGE, leftovers)]


CASES = [
    ("a held image, not shared for deletion: not saved, status 9, the reason said",
     held_without_delete),
    ("a held image shared for deletion: replaced, or not saved and said", held_with_delete),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wineprefix", required=True)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--quillon", required=True)
    options = parser.parse_args()
    options.holder = os.path.abspath(options.holder)
    options.quillon = os.path.abspath(options.quillon)
    passed = failed = 0
    for name, case in CASES:
        problems = case(options)
        print(("ok   " if not problems else "FAIL ") + name)
        for problem in problems:
            print("  " + problem)
        passed += not problems
        failed += bool(problems)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
