"""What a run under wine can end with that is wine's and not the program's.

Under heavy load the host's ld.so now and then asserts as a wine process exits, after the Windows
program has ended: the process's status is then 127, and glibc's line follows the program's own
output on standard error. The status the program gave is lost with it. Such a run is not judged:
the case is run once more from the start, and that run is judged on everything (its output, its
exit status, its files). A program at fault fails both runs.
"""
import re

EXIT_ASSERTION = re.compile(
    rb"Inconsistency detected by ld\.so: dl-fini\.c: [0-9]+: _dl_fini: Assertion [^\n]* failed!\n\Z")


def ends_in_exit_assertion(stderr):
    """Whether standard error ends with ld.so's exit assertion: a wine process that ran under the
    one the runner started (a program started by a test's holder) asserted as it exited."""
    return EXIT_ASSERTION.search(stderr) is not None


def exit_asserted(returncode, stderr):
    """Whether the process ended in ld.so's exit assertion rather than with the program's status."""
    return returncode == 127 and ends_in_exit_assertion(stderr)
