#!/usr/bin/env python3
"""Which ends of a run under wine are taken as wine's (wine_runs): only ld.so's exit assertion,
as the last line of standard error, with the status 127 it leaves (or, under a holder that
hands on the program's status, the line alone). Anything else is the program's own end and is
judged as it is.

Prints one line a case and "N passed, N failed" last.
"""
import sys

import wine_runs

ASSERTION = (b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
             b"`ns != LM_ID_BASE || i == nloaded' failed!\n")
SAID = b"quillon: information segment A (0x10C0-0x10FF) holds the chip's calibration\r\n"

# (name, status, standard error, taken as wine's exit, ends in the assertion)
CASES = [
    ("the assertion after the program's output", 127, SAID + ASSERTION, True, True),
    ("the assertion alone", 127, ASSERTION, True, True),
    # A holder that ran the program hands on the program's own status.
    ("the assertion with the program's own status", 9, SAID + ASSERTION, False, True),
    ("127 without the assertion", 127, SAID, False, False),
    ("the assertion with output after it", 127, ASSERTION + SAID, False, False),
    ("another ld.so inconsistency", 127,
     b"Inconsistency detected by ld.so: dl-open.c: 931: _dl_open: Assertion `x' failed!\n", False,
     False),
    ("the assertion without its line end", 127, SAID + ASSERTION[:-1], False, False),
]


def main():
    passed = failed = 0
    for name, status, stderr, exited, ends in CASES:
        good = (wine_runs.exit_asserted(status, stderr) == exited and
                wine_runs.ends_in_exit_assertion(stderr) == ends)
        print(("ok   " if good else "FAIL ") + name)
        passed += good
        failed += not good
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
