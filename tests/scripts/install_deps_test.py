#!/usr/bin/env python3
"""scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, apt-cache, clang and id:
the package lists are fetched only when something is missing, and once; the clang runtime
package follows the installed clang's major version."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "install-deps.sh")

BASE = ["cmake", "g++", "make", "pkg-config", "python3", "libgtest-dev", "libgmock-dev",
        "libbenchmark-dev", "libftdi1-dev", "libusb-1.0-0-dev", "binutils", "binutils-multiarch",
        "srecord", "sigrok-cli", "clang", "g++-mingw-w64-x86-64", "wine64", "dpkg-dev",
        "libpq-dev", "postgresql", "tmux"]

# Each stand-in reads the state from files in $FAKE and logs what it is asked to $FAKE/log.
TOOLS = {
    "dpkg-query": """#!/bin/sh
pkg=$(eval echo \\${$#})
if grep -qx "$pkg" "$FAKE/installed"; then echo "install ok installed"; else exit 1; fi
""",
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$FAKE/log"
if [ "$1" = install ]; then shift 3; for p in "$@"; do echo "$p" >>"$FAKE/installed"; done; fi
""",
    "apt-cache": """#!/bin/sh
grep -qx "$2" "$FAKE/available" && echo "Package: $2"
exit 0
""",
    "clang": """#!/bin/sh
cat "$FAKE/clang"
""",
    "id": """#!/bin/sh
cat "$FAKE/uid"
""",
}

CASES = [
    {"name": "all there: nothing fetched, nothing installed",
     "installed": BASE + ["libclang-rt-14-dev"], "clang": "14.0.6", "log": []},
    {"name": "one missing: one update, that package only",
     "installed": [p for p in BASE if p != "srecord"] + ["libclang-rt-14-dev"], "clang": "14.0.6",
     "log": ["apt-get update -qq", "apt-get install -y -qq srecord"]},
    {"name": "two missing and the runtime: still one update",
     "installed": [p for p in BASE if p not in ("wine64", "cmake")], "clang": "14.0.6",
     "available": ["libclang-rt-14-dev"],
     "log": ["apt-get update -qq", "apt-get install -y -qq cmake wine64",
             "apt-get install -y -qq libclang-rt-14-dev"]},
    {"name": "another clang: its own runtime",
     "installed": BASE, "clang": "16.0.6", "available": ["libclang-rt-16-dev"],
     "log": ["apt-get update -qq", "apt-get install -y -qq libclang-rt-16-dev"]},
    {"name": "an older clang: the runtime in the common package",
     "installed": BASE, "clang": "11.0.1", "available": ["libclang-common-11-dev"],
     "log": ["apt-get update -qq", "apt-get install -y -qq libclang-common-11-dev"]},
    {"name": "not root: nothing run, the missing package named",
     "installed": [p for p in BASE if p != "srecord"] + ["libclang-rt-14-dev"], "clang": "14.0.6",
     "uid": "1000", "log": [], "stderr": "srecord"},
]


def run(case):
    with tempfile.TemporaryDirectory() as fake:
        bin_dir = os.path.join(fake, "bin")
        os.mkdir(bin_dir)
        for name, text in TOOLS.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        files = {"installed": case["installed"], "available": case.get("available", []),
                 "clang": [case["clang"]], "uid": [case.get("uid", "0")], "log": []}
        for name, lines in files.items():
            with open(os.path.join(fake, name), "w") as f:
                f.write("".join(line + "\n" for line in lines))
        env = dict(os.environ, FAKE=fake, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        proc = subprocess.run(["bash", SCRIPT], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        with open(os.path.join(fake, "log")) as f:
            log = f.read().splitlines()
        faults = []
        if proc.returncode != 0:
            faults.append("exit status %d: %s" % (proc.returncode, proc.stderr.decode()))
        if log != case["log"]:
            faults.append("apt-get calls %r, expected %r" % (log, case["log"]))
        if "stderr" in case and case["stderr"] not in proc.stderr.decode():
            faults.append("standard error %r lacks %r" % (proc.stderr.decode(), case["stderr"]))
        return faults


def main():
    failed = 0
    for case in CASES:
        faults = run(case)
        print(("FAIL " if faults else "ok   ") + case["name"])
        for fault in faults:
            print("     " + fault)
        failed += bool(faults)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
