#!/usr/bin/env python3
"""Every command of README.md's code blocks and of the man pages' EXAMPLES that needs no
hardware, run on the build under test, each output checked for what the text promises.

A code block runs in a fresh folder that holds the files the examples name (examples/blink.mot,
and the same program as firmware.mot, file.mot, prog.mot, blink.mot, prog.hex, blink.hex,
prog.txt, prog.elf, blink.elf), one line after another, by bash, with quillon and pinrate on the
PATH. Where a command names no adapter, the PATH's quillon runs it on the simulated adapter and
MSP430 (-Asim:flash=chip.bin: one chip for the whole block) and pinrate on a simulated adapter
with nothing attached: the examples are for hardware, the simulator stands in for it.

What the text promises:
- "$ command" and the lines after it: exactly that output (standard output and standard error
  as a terminal shows them one after the other);
- a comment with a quoted text (# "An undefined option is given."): that text in the output;
- "the same" in such a comment: the promise of the line before;
- any other command: it succeeds: status 0, nothing on standard error but notes (a board's
  serial number), and quillon says no failure ("status = ", "differs", " failed", a refusal);
- "-V" after "$": the chip holds the file (it is programmed first, as the text has it).

Not run, each for its reason: commands for a named adapter (-Aftdi, -Ad2xx), a database, builds
and installs (cmake, sudo, the scripts, which CI runs), Windows-only lines, and the usage
synopses. Every line of a code block is either run, one of those, or no command at all (output,
a file's contents); a command of another kind fails the test, so that a new example is run or
given its reason here.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ("quillon", "pinrate")
# Lines that are commands but are not run here, with the reason.
NOT_RUN = [
    (re.compile(r"-A(ftdi|d2xx)"), "needs the adapter it names"),
    (re.compile(r"postgresql://"), "needs a database"),
    (re.compile(r"^(bash scripts/|cmake |sudo |\(cd build|bash -c)"), "builds or installs (CI)"),
    (re.compile(r"^LD_LIBRARY_PATH=build/standin"), "the emulated chip of the ftdi tables"),
    (re.compile(r"^set |\\"), "Windows"),
]
SYNOPSIS = re.compile(r"\[-|\| -")
# Commands of other programs that the examples use on the files quillon made.
OTHERS = ("echo", "xxd")
FAILURE = re.compile(r"status = |differs|(?<! 0) failed|refused|cannot|open error")
# What standard error may hold after a command that succeeds: notes, line by line.
NOTES = re.compile(r"quillon: serial number [0-9]+ for this board, at 0x[0-9A-F]+")
# The first words of the build and install commands.
BUILDS = ("bash", "cmake", "sudo", "(cd", "set")


def code_blocks(path):
    """The indented code blocks of a Markdown file: lists of (line number, text)."""
    blocks, block, indent, blank_before = [], [], None, True
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        stripped = line.lstrip(" ")
        depth = len(line) - len(stripped)
        if block and (not stripped or depth >= indent):
            block.append((number, line[indent:]))
        elif stripped and depth >= 4 and blank_before and not stripped.startswith("|"):
            block, indent = [(number, stripped)], depth
            blocks.append(block)
        else:
            block = []
        blank_before = not stripped
    return [[(n, t) for n, t in b if t.strip()] for b in blocks]


def man_examples(path):
    """The commands of a man page's EXAMPLES, one block."""
    text = open(path, encoding="utf-8").read()
    start = text.index("\n.SH EXAMPLES\n") + 1
    lines = text[start:].split("\n.SH ", 1)[0].split("\n")
    first = text[:start].count("\n") + 1
    return [[(first + i, line[3:].replace("\\-", "-")) for i, line in enumerate(lines)
             if line.startswith(".B ")]]


def program_of(line):
    """The program a command line runs (after any VAR=value), or None."""
    words = line.split()
    while words and re.match(r"^[A-Z_]+=", words[0]):
        words.pop(0)
    return words[0] if words else None


def srecord_bytes(path):
    """address -> byte of an S-record file (S1 records)."""
    memory = {}
    for line in open(path):
        line = line.strip()
        if line.startswith("S1"):
            data = bytes.fromhex(line[2:])
            address = (data[1] << 8) | data[2]
            for i, b in enumerate(data[3:-1]):
                memory[address + i] = b
    return memory


def runs(memory):
    """The contiguous runs of an image: (address, bytes)."""
    out, start, data = [], None, bytearray()
    for a in sorted(memory):
        if start is not None and a == start + len(data):
            data.append(memory[a])
        else:
            if start is not None:
                out.append((start, bytes(data)))
            start, data = a, bytearray([memory[a]])
    if start is not None:
        out.append((start, bytes(data)))
    return out


def elf(memory):
    """An MSP430 executable (ELF32, little-endian, machine 105) with a segment per run."""
    segments = runs(memory)
    header_size, entry_size = 52, 32
    offset = header_size + entry_size * len(segments)
    table, contents = b"", b""
    for address, data in segments:
        table += struct.pack("<8I", 1, offset + len(contents), address, address, len(data),
                             len(data), 5, 1)
        contents += data
    header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
        "<HHIIIIIHHHHHH", 2, 105, 1, 0xFFFE, header_size, 0, 0, header_size, entry_size,
        len(segments), 40, 0, 0)
    return header + table + contents


def ihex(memory):
    lines = []
    for address, data in runs(memory):
        for at in range(0, len(data), 16):
            chunk = data[at:at + 16]
            record = bytes([len(chunk), (address + at) >> 8, (address + at) & 0xFF, 0]) + chunk
            lines.append(":%s%02X" % (record.hex().upper(), -sum(record) & 0xFF))
    return "\n".join(lines + [":00000001FF"]) + "\n"


def titxt(memory):
    lines = []
    for address, data in runs(memory):
        lines.append("@%04X" % address)
        for at in range(0, len(data), 16):
            lines.append(" ".join("%02X" % b for b in data[at:at + 16]))
    return "\n".join(lines + ["q"]) + "\n"


class Folder:
    """A fresh folder with the example files and the PATH's programs."""

    def __init__(self, build):
        self.path = tempfile.mkdtemp(prefix="examples-")
        blink = os.path.join(ROOT, "examples", "blink.mot")
        os.mkdir(os.path.join(self.path, "examples"))
        shutil.copyfile(blink, os.path.join(self.path, "examples", "blink.mot"))
        for name in ("firmware.mot", "file.mot", "prog.mot", "blink.mot"):
            shutil.copyfile(blink, os.path.join(self.path, name))
        memory = srecord_bytes(blink)
        for name, data in (("prog.hex", ihex(memory)), ("blink.hex", ihex(memory)),
                           ("prog.txt", titxt(memory)), ("prog.elf", elf(memory)),
                           ("blink.elf", elf(memory))):
            with open(os.path.join(self.path, name), "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
        self.bin = os.path.join(self.path, ".bin")
        os.mkdir(self.bin)
        # Without an adapter named, the simulated one; with no argument, the usage.
        for program, exe, sim in (("quillon", build["quillon"], "-Asim:flash=chip.bin"),
                                  ("pinrate", build["pinrate"], "-Asim:target=none")):
            wrapper = os.path.join(self.bin, program)
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do case "$a" in -A*|-a*) exec "%s" "$@";; '
                        'esac; done\n[ $# -eq 0 ] && exec "%s"\nexec "%s" "%s" "$@"\n'
                        % (exe, exe, exe, sim))
            os.chmod(wrapper, 0o755)

    def run(self, command):
        env = {k: v for k, v in os.environ.items()
               if k not in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        return subprocess.run(["bash", "-c", command], cwd=self.path, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def merged(self, command):
        """Standard output and standard error as one terminal shows them, in order."""
        return self.run(command + " 2>&1").stdout.decode("utf-8", "replace")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def expected(lines):
    """The output lines shown after "$ command": "..." in a line stands for any text."""
    return "\n".join(lines) + "\n"


def matches(want, got):
    pattern = "".join(".*?" if part == "..." else re.escape(part)
                      for part in re.split(r"(\.\.\.)(?!\.)", want))
    return re.fullmatch(pattern, got, re.S) is not None


def check_block(build, source, block):
    """Runs one code block; returns (lines run, lines not run with reasons, problems)."""
    ran, skipped, problems = [], [], []
    folder = Folder(build)
    try:
        i = 0
        last_promise = None
        while i < len(block):
            number, line = block[i]
            i += 1
            where = "%s:%d" % (source, number)
            shown = line.startswith("$ ")
            command = line[2:] if shown else line
            program = program_of(command)
            if command.startswith("LD_LIBRARY_PATH=") or command.split()[0] in BUILDS:
                program = command.split()[0]
            elif program not in PROGRAMS and program not in OTHERS:
                if shown:
                    problems.append("%s: a command of another program: %s" % (where, command))
                continue
            if program in PROGRAMS and not shown and SYNOPSIS.search(command):
                continue  # the usage synopsis
            reason = next((why for pattern, why in NOT_RUN if pattern.search(command)), None)
            if reason:
                skipped.append("%s: %s: %s" % (where, reason, command))
                continue
            ran.append(where)
            comment = re.search(r'\s+#\s*(?:"([^"]*)")?.*$', command)
            if comment and command[:comment.start()].count('"') % 2 == 0:
                # "the same" promises what the line before promised.
                same = comment.group(0).split("#", 1)[1].strip().startswith("the same")
                promise = last_promise if same else comment.group(1)
                command = command[:comment.start()]
            else:
                promise = None
            last_promise = promise
            if shown:
                output = []
                while i < len(block) and not block[i][1].startswith("$ "):
                    output.append(block[i][1])
                    i += 1
                if re.search(r"\s-V\s", " %s " % command):
                    file = command.split()[-1]
                    folder.run("quillon %s %s" % (command.split()[1], file))
                got = folder.merged(command)
                if not matches(expected(output), got):
                    problems.append("%s: %s\n    got  %r\n    want %r" % (
                        where, command, got, expected(output)))
                continue
            result = folder.run(command)
            out = result.stdout.decode("utf-8", "replace")
            err = result.stderr.decode("utf-8", "replace")
            if promise is not None:
                if promise not in out + err:
                    problems.append("%s: %s: no %r in %r" % (where, command, promise, out + err))
            elif result.returncode != 0 or any(not NOTES.fullmatch(l) for l in err.splitlines()) \
                    or (program == "quillon" and FAILURE.search(out)):
                problems.append("%s: %s: status %d\n    out %r\n    err %r" % (
                    where, command, result.returncode, out[-300:], err[-300:]))
            elif program == "xxd" and re.fullmatch(r"(?s)([0-9a-f]+: (ffff ){8}.*\n)+", out):
                problems.append("%s: the chip holds nothing there: %r" % (where, out))
    finally:
        folder.remove()
    return ran, skipped, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--pinrate", required=True)
    build = vars(parser.parse_args())
    build = {k: os.path.abspath(v) for k, v in build.items()}
    sources = [("README.md", code_blocks(os.path.join(ROOT, "README.md")))]
    for page in ("quillon.1", "pinrate.1"):
        sources.append(("man/" + page, man_examples(os.path.join(ROOT, "man", page))))
    passed = failed = 0
    for source, blocks in sources:
        for block in blocks:
            ran, skipped, problems = check_block(build, source, block)
            for line in skipped:
                print("not run  " + line)
            for where in ran:
                bad = [p for p in problems if p.startswith(where + ":")]
                print("%s %s" % ("FAIL" if bad else "ok  ", where))
                for problem in bad:
                    print("  " + problem)
                failed += bool(bad)
                passed += not bad
            for problem in problems:
                if not any(problem.startswith(where + ":") for where in ran):
                    print("FAIL " + problem)
                    failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
