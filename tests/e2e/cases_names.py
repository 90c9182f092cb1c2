"""File names outside the ANSI code page: the input file, the read-back file and the simulator's
flash and record files, each named in Greek letters and an emoji, open and are written under
those names; a name that does not exist is never swapped for a look-alike; and a message that
names a file keeps, for a name within the ANSI code page, the bytes the programs always printed.

Under wine the cases run in the UTF-8 locale C.UTF-8, where wine's ANSI code page is 1252
(Western): Greek letters and emoji are outside it, "é" is inside. Natively names are the
system's own bytes and every case holds as well.
"""
import os
import re

from cases_entry import SYSTEM_SAYS_RE as SYSTEM_REASON, cannot_open
from cases_program import HEAD

ENV = {"LC_ALL": "C.UTF-8"}
GREEK = "πρόγραμμα-😀"
MEMORY = 0x10000
# The fixture good.mot: one data byte, 0x00 at 0xFFFE.
GOOD_MOT = b"S104FFFE00FE\r\nS9030000FC\r\n"
PROGRAMMED = HEAD + "write . done.\n"


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def flash_problems(path):
    """The flash image a run of good.mot leaves: 0x00 at 0xFFFE, erased elsewhere."""
    if not os.path.isfile(path):
        return ["no flash image %r" % os.path.basename(path)]
    with open(path, "rb") as f:
        memory = f.read()
    want = bytearray([0xFF]) * (MEMORY - 0x1000)
    want[0xFFFE - 0x1000] = 0x00
    return [] if memory[0x1000:] == want else ["%r holds other flash" % os.path.basename(path)]


def input_named(folder, target):
    write(folder, GREEK + ".mot", GOOD_MOT)
    return dict(check=lambda folder, target, proc: flash_problems(os.path.join(folder,
                                                                               "chip.bin")))


def flash_named(folder, target):
    return dict(check=lambda folder, target, proc: flash_problems(os.path.join(folder,
                                                                               GREEK + ".bin")))


def record_named(folder, target, proc):
    path = os.path.join(folder, GREEK + ".txt")
    if not os.path.isfile(path):
        return ["no record file"]
    with open(path, "rb") as f:
        first = f.readline()
    return [] if first.startswith(b"FT_Open 0 -> 0") else ["the record begins %r" % first]


def read_back_named(folder, target, proc):
    path = os.path.join(folder, GREEK + ".mot")
    if not os.path.isfile(path):
        return ["no read-back file"]
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    leftovers = [n for n in os.listdir(folder) if n.startswith(GREEK + ".mot.")]
    problems = ["temporary files left: %r" % leftovers] if leftovers else []
    if not (lines and lines[0].startswith(b"S0") and lines[-1].startswith(b"S9")):
        problems.append("the read-back file is not S0 ... S9: %r" % lines[:1])
    memory = {}
    for line in lines:
        if line.startswith(b"S1"):
            data = bytes.fromhex(line[8:-2].decode())
            address = int(line[4:8], 16)
            memory.update((address + i, byte) for i, byte in enumerate(data))
    if memory.get(0xFFFE) != 0x00:
        problems.append("the read-back file lacks the byte programmed at 0xFFFE")
    return problems


def look_alike(folder, target):
    """"aß.mot" is what the ANSI command line makes of "αβ.mot" in code page 1252; it must not
    be programmed in place of the missing file."""
    write(folder, "aß.mot", GOOD_MOT)
    shown = "??.mot" if target.wine else "αβ.mot"
    return dict(stderr=None, stderr_re=re.escape(cannot_open(shown)) + SYSTEM_REASON)


def ansi_name_bytes(folder, target, proc):
    """The name stands in the message as the ANSI code page's bytes on Windows (é is 0xE9 in
    1252), as UTF-8 natively; the rest of the message is the programs' own text."""
    if target.wine:
        head, tail = (target.encode(part) for part in cannot_open("@").split("@"))
        want = head + b"caf\xe9.mot" + tail
    else:
        want = target.encode(cannot_open("café.mot"))
    # The system's reason follows, in its own words.
    if proc.stderr.startswith(want) and re.fullmatch(SYSTEM_REASON.encode(),
                                                      proc.stderr[len(want):]):
        return []
    return ["stderr %r, want %r and the system's reason" % (proc.stderr, want)]


def name_case(name, args, **expect):
    expect.setdefault("stderr", "")
    return dict(name=name, args=args, env=ENV, **expect)


CASES = [
    name_case("input file named outside the ANSI code page: programmed",
              ["-Asim:flash=chip.bin", GREEK + ".mot"], setup=input_named,
              stdout_counted=PROGRAMMED),
    name_case("simulator's flash file named outside the ANSI code page: saved",
              ["-Asim:flash=" + GREEK + ".bin", "good.mot"], setup=flash_named,
              stdout_counted=PROGRAMMED),
    name_case("simulator's record file named outside the ANSI code page: written",
              ["-Asim:record=" + GREEK + ".txt", "good.mot"], stdout_counted=PROGRAMMED,
              check=record_named),
    name_case("read-back file named outside the ANSI code page: written",
              ["-R" + GREEK + ".mot", "-Asim:flash=chip.bin"],
              setup=lambda folder, target: write(folder, "chip.bin", b"\xff" * 0xFFFE + b"\x00\xff"),
              stdout_counted=re.compile(r"initialize OK\nGet Device\nread \.+ done\.\n"),
              check=read_back_named),
    name_case("a missing name outside the ANSI code page: no look-alike file opened",
              ["-Asim", "αβ.mot"], stdout="", setup=look_alike),
    name_case("a missing name inside the ANSI code page: shown in that code page's bytes",
              ["-Asim", "café.mot"], stdout="", stderr=None, check=ansi_name_bytes),
]
