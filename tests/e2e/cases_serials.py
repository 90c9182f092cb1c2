"""A serial number for each board (-N) and a log line for each board (-L), on the simulated
MSP430, through the built program.

Each case checks the output, the exit status, the number the chip ends with in its flash (read
from chip.bin), what the counter file holds afterwards, and the log as Python's csv module
reads it: the header's fields, then one row a board. The image's SHA-256 in the log is
compared with coreutils' sha256sum (hashlib where it is missing).
"""
import csv
import hashlib
import os
import re
import shutil
import subprocess

from cases_program import HEAD, NOT_IDENTIFIED, WRITE_FAILED, write_failed_at

HEADER = ["utc_time", "host", "quillon_version", "adapter", "device_id", "image", "image_sha256",
          "serial", "operation", "result", "seconds"]
COUNTER = "quillon-serial.txt"
NOT_REUSED = "; its serial number is not given again"
# good.mot (one byte at 0xFFFE, block FF) with the serial's word at 0x1000 (block 10).
TWO_BLOCKS = HEAD + "write .. done.\n"
ADDRESS_MESSAGE = ("quillon: -N needs the serial number's address in hex, even, in flash (1000 "
                   "to FFFC), then :<counter file> if not quillon-serial.txt: [%s]\n")
ONLY_PROGRAMMING = "quillon: -N goes only with the programming run, not with -I, -E, -V or -R\n"
USAGE, WRITE, PRODUCTION = 2, 6, 10


def serial_line(number, address):
    return "quillon: serial number %d for this board, at 0x%04X\n" % (number, address)


def counter_unusable(name, why):
    return ("quillon: the serial number counter [%s] cannot be replaced\nquillon: %s\n"
            % (name, why))


def log_unusable(name, why):
    return "quillon: the log [%s] cannot be opened for appending\nquillon: %s\n" % (name, why)


def counter_says(why, name=COUNTER):
    return "quillon: the serial number counter [%s] %s\n" % (name, why)


def write(folder, name, text):
    with open(os.path.join(folder, name), "w", newline="") as f:
        f.write(text)


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def sha256_of(path):
    sha256sum = shutil.which("sha256sum")
    if sha256sum:
        return subprocess.run([sha256sum, path], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.split()[0]
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def log_rows(folder, name="log.csv"):
    """The log's rows after its header, or the problem with it."""
    data = read(folder, name)
    if data is None:
        return None, ["no log %s" % name]
    if not data.endswith(b"\r\n"):
        return None, ["the log does not end in CR LF: %r" % data[-40:]]
    rows = list(csv.reader(data.decode("utf-8").splitlines(True), strict=True))
    if not rows or rows[0] != HEADER:
        return None, ["the log's header is %r" % (rows[:1],)]
    bad = [row for row in rows[1:] if len(row) != len(HEADER)]
    if bad:
        return None, ["rows without the header's fields: %r" % bad]
    return [dict(zip(HEADER, row)) for row in rows[1:]], []


def row_problems(row, folder, **want):
    """A row's fields: those given exactly, the others by their form."""
    problems = []
    forms = {"utc_time": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", "quillon_version": r"\d+\.\d+\.\d+",
             "seconds": r"\d+\.\d", "host": r".+"}
    for field, form in forms.items():
        if field not in want and not re.fullmatch(form, row[field]):
            problems.append("%s is %r" % (field, row[field]))
    if want.get("image"):
        want.setdefault("image_sha256", sha256_of(os.path.join(folder, want["image"])))
    defaults = {"adapter": "sim", "device_id": "F149", "image": "good.mot", "serial": "",
                "operation": "program", "result": "ok"}
    for field, value in dict(defaults, **want).items():
        if row[field] != value:
            problems.append("%s is %r, want %r" % (field, row[field], value))
    return problems


def board_check(rows_want, counter=None, serial_at=None, name="log.csv"):
    """The log holds exactly these rows; the counter file holds this text afterwards; the chip
    holds (address, number) in its flash."""
    def check(folder, target, proc):
        problems = []
        if counter is not None and read(folder, COUNTER) != counter.encode():
            problems.append("the counter holds %r, want %r" % (read(folder, COUNTER), counter))
        if serial_at is not None:
            address, number = serial_at
            chip = read(folder, "chip.bin") or b""
            got = chip[address:address + 4]
            if got != number.to_bytes(4, "little"):
                problems.append("the chip holds %r at 0x%04X, want %d" % (got, address, number))
        if rows_want is None:
            return problems
        rows, trouble = log_rows(folder, name)
        if trouble:
            return problems + trouble
        if len(rows) != len(rows_want):
            return problems + ["%d log rows, want %d: %r" % (len(rows), len(rows_want), rows)]
        for row, want in zip(rows, rows_want):
            problems += row_problems(row, folder, **want)
        return problems
    return check


def files(counter="41\n", **others):
    """A setup that writes the counter (unless None) and other files by name."""
    def setup(folder, target):
        if counter is not None:
            write(folder, COUNTER, counter)
        for name, text in others.items():
            write(folder, name.replace("_", "."), text)
    return setup


def special(kind, name):
    """A setup that makes name a FIFO or a link to a device, and a counter to go with it."""
    def setup(folder, target):
        write(folder, COUNTER, "41\n")
        path = os.path.join(folder, name)
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.symlink("/dev/null", path)
    return setup


def two_adapters(folder, target, proc):
    """Numbers 50 and 51, one to each board, whichever took its number first; the rows name
    the adapters by their serials."""
    rows, problems = log_rows(folder)
    if problems:
        return problems
    given = {row["adapter"]: int(row["serial"]) for row in rows}
    if sorted(given) != ["A01", "A02"] or sorted(given.values()) != [50, 51]:
        return ["the rows are %r" % rows]
    for row in rows:
        problems += row_problems(row, folder, adapter=row["adapter"], serial=row["serial"])
    for adapter, chip in (("A01", "u1.bin"), ("A02", "u2.bin")):
        held = (read(folder, chip) or b"")[0x1000:0x1004]
        if held != given[adapter].to_bytes(4, "little"):
            problems.append("%s holds %r, its row says %d" % (chip, held, given[adapter]))
    if read(folder, COUNTER) != b"52\n":
        problems.append("the counter holds %r" % read(folder, COUNTER))
    return problems


def refused(name, args, stderr, setup=None, counter="41\n", **fields):
    """Refused before any adapter opens: no call record at all, the counter as it was, no log
    line."""
    return dict(dict(name=name, args=["-Asim:flash=chip.bin,record=rec.txt", "-S"] + args,
                     stdout="", stderr=stderr, exit=USAGE, record=None,
                     setup=setup or files(), check=board_check(None, counter=counter)),
                **fields)


CASES = [
    dict(name="a number from the default counter, written at 0x1000 and logged",
         args=["-Asim:flash=chip.bin", "-N1000", "-Llog.csv", "good.mot"], setup=files(),
         stdout_counted=TWO_BLOCKS, stderr=serial_line(41, 0x1000),
         check=board_check([dict(serial="41")], counter="42\n", serial_at=(0x1000, 41))),
    dict(name="a word across two blocks, from a counter named after the colon, an old log",
         args=["-Asim:flash=chip.bin", "-NF0FE:numbers.txt", "-Llog.csv", "good.mot"],
         setup=files(counter=None, numbers_txt="4294967294\n",
                     log_csv=",".join(HEADER) + "\r\n"),
         stdout_counted=HEAD + "write ... done.\n", stderr=serial_line(4294967294, 0xF0FE),
         check=lambda folder, target, proc: (
             board_check([dict(serial="4294967294")], serial_at=(0xF0FE, 4294967294))(
                 folder, target, proc) +
             ([] if read(folder, "numbers.txt") == b"4294967295\n"
              else ["numbers.txt holds %r" % read(folder, "numbers.txt")]))),
    dict(name="two emulated FT232Rs through libftdi1: each board its number, each line the "
              "adapter's serial", native_only=True,
         args=["-Aftdi:all", "-N1000", "-Llog.csv", "good.mot"],
         usb="serial=A01,flash=u1.bin,pace=instant;serial=A02,flash=u2.bin,pace=instant",
         setup=lambda folder, target: (files(counter="50\n")(folder, target) if
                                       target.usb_standin else "no stand-in libusb given"),
         stdout=None, stderr=None, check=two_adapters),
    dict(name="a board that fails after its number: the number is gone, the log says so",
         args=["-Asim:flash=chip.bin,stuck=FFFE:0001", "-S", "-N1000", "-Llog.csv", "good.mot"],
         setup=files(counter="5"), exit=WRITE,
         stdout_counted=HEAD + "write ." + WRITE_FAILED + "\n",
         stderr=serial_line(5, 0x1000) + write_failed_at(0xFF00, 1, 2),
         check=board_check([dict(serial="5", result="write or verify failed" + NOT_REUSED)],
                           counter="6\n")),
    dict(name="a board stopped by Ctrl-C after its number: the number is gone, the log says so",
         args=["-Asim:flash=chip.bin,interrupt=600000", "-S", "-N1000", "-Llog.csv", "good.mot"],
         setup=files(counter="7"), exit=7, stdout_counted=HEAD + "write .\n",
         stderr=serial_line(7, 0x1000) +
         "quillon: interrupted; the chip is partly written: 1 of 2 blocks\n",
         check=board_check([dict(serial="7", result="interrupted" + NOT_REUSED)], counter="8\n",
                           serial_at=(0x1000, 7))),
    dict(name="a board not identified takes no number",
         args=["-Asim:flash=chip.bin,target=none", "-N1000", "-Llog.csv", "good.mot"],
         setup=files(), stdout_counted=NOT_IDENTIFIED, stderr=None,
         check=board_check([dict(device_id="", result="not identified")], counter="41\n")),
    dict(name="F2xx: segment A refused once the part is known, the chip untouched",
         args=["-Asim:flash=chip.bin,id=F227", "-S", "-N10C0", "-Llog.csv", "good.mot"],
         setup=files(), exit=USAGE, stdout_counted="initialize OK\nGet Device\n",
         stderr="quillon: the serial number at 0x10C0 would be in information segment A "
                "(0x10C0-0x10FF), which keeps the chip's calibration and is never written; the "
                "chip was not touched\n",
         check=board_check([dict(device_id="F227", result="refused")], counter="41\n")),
    dict(name="an address outside the identified part's flash (F11x: from 0xF000)",
         args=["-Asim:flash=chip.bin,id=F112", "-S", "-NE000", "good.mot"], setup=files(),
         exit=USAGE, stdout_counted="initialize OK\nGet Device\n",
         stderr="quillon: the serial number at 0xE000 is not in the flash of device 0xF112 "
                "(MSP430F11x: information memory 0x1000-0x10FF, main flash from 0xF000); the "
                "chip was not touched\n",
         check=board_check(None, counter="41\n")),
    dict(name="the F11x's information memory takes it",
         args=["-Asim:flash=chip.bin,id=F112", "-N1080", "good.mot"], setup=files(),
         stdout_counted=TWO_BLOCKS, stderr=serial_line(41, 0x1080),
         check=board_check(None, counter="42\n", serial_at=(0x1080, 41))),
    dict(name="an empty log (its maker ended before its header) gets the header, then the row",
         args=["-Asim:flash=chip.bin", "-I", "-Llog.csv"], setup=files(counter=None, log_csv=""),
         stderr="", check=board_check([dict(operation="identify", image="", image_sha256="")])),
    dict(name="-L with identify: the row has no image and no number",
         args=["-Asim:flash=chip.bin", "-I", "-Llog.csv"], setup=files(counter=None), stderr="",
         check=board_check([dict(operation="identify", image="", image_sha256="")])),
    dict(name="-L when the adapter does not open: a row that says so",
         args=["-Asim:fail=open", "-Llog.csv", "good.mot"], setup=files(counter=None),
         stdout="open error\n", stderr=None,
         check=board_check([dict(device_id="", result="no adapter")])),
    dict(name="a file name with a comma and quotes is quoted in the log", native_only=True,
         args=["-Asim:flash=chip.bin", "-Llog.csv", 'a,"b".mot'],
         setup=files(counter=None, **{'a,"b"_mot': "S104FFFE00FE\nS9030000FC\n"}),
         stdout_counted=HEAD + "write . done.\n", stderr="",
         check=board_check([dict(image='a,"b".mot')])),

    refused("-N without an address", ["-N", "good.mot"], ADDRESS_MESSAGE % ""),
    refused("-N at an odd address", ["-N1001", "good.mot"], ADDRESS_MESSAGE % "1001"),
    refused("-N below flash", ["-N0FFE", "good.mot"], ADDRESS_MESSAGE % "0FFE"),
    refused("-N whose word passes 0xFFFF", ["-NFFFE", "good.mot"], ADDRESS_MESSAGE % "FFFE"),
    refused("-N not hex", ["-NG000", "good.mot"], ADDRESS_MESSAGE % "G000"),
    refused("-N of five digits", ["-N01000", "good.mot"], ADDRESS_MESSAGE % "01000"),
    refused("-N with an empty counter name", ["-N1000:", "good.mot"],
            "quillon: -N<address>: needs the counter file's name after the colon\n"),
    refused("-N over the file's data", ["-NFFFC", "good.mot"],
            "quillon: the serial number at 0xFFFC would overwrite data of the file: give an "
            "address the file leaves free\n"),
    refused("-N with a missing counter", ["-N1000", "good.mot"],
            counter_says("cannot be read (it holds the next number to hand out: make it with "
                         "that number, such as 1)"), setup=files(counter=None), counter=None),
    refused("-N with a counter that is no number", ["-N1000", "good.mot"],
            counter_says("does not hold one decimal number"), setup=files(counter="12 13\n"),
            counter="12 13\n"),
    refused("-N with a counter at its end", ["-N1000", "good.mot"],
            counter_says("is at its end: 4294967295 is never handed out, erased flash reads so"),
            setup=files(counter="4294967295\n"), counter="4294967295\n"),
    refused("-N whose lock file is a folder", ["-N1000:locked.txt", "good.mot"],
            counter_says("cannot be locked: its lock file (.lock beside it) cannot be made or "
                         "opened", "locked.txt"), counter=None,
            setup=lambda folder, target: os.mkdir(os.path.join(folder, "locked.txt.lock"))),
    refused("-L in a folder that does not exist", ["-Lnowhere/log.csv", "good.mot"],
            log_unusable("nowhere/log.csv", "no file can be made in its folder")),
    refused("-L that is the input file", ["-Lgood.mot", "good.mot"],
            log_unusable("good.mot", "it is the input file")),
    refused("-N whose counter is the log", ["-N1000:log.csv", "-Llog.csv", "good.mot"],
            log_unusable("log.csv", "the option -N of this run writes the same file"),
            setup=files(counter=None, log_csv="7\n"), counter=None),
    refused("-L without a file", ["-L", "good.mot"], "quillon: -L needs the log file: -L<file>\n"),
    refused("a database in the Windows build, which has no PostgreSQL client",
            ["-N1000:postgresql:///bench", "good.mot"],
            "quillon: -N names a PostgreSQL database, but this build has no PostgreSQL client "
            "(libpq): give a counter file or a log file\n", windows_only=True),
] + [
    # A counter or a log that is not a file: refused as an input file is, with the reason.
    refused("%s that %s" % (switch, kind), [switch + value + name, "good.mot"],
            unusable(name, "it is %s, not a regular file" % what),
            setup=special(made, name) if made else None, native_only=bool(made))
    for switch, value, unusable in (("-N", "1000:", counter_unusable), ("-L", "", log_unusable))
    for kind, name, what, made in (("is a folder", "adir", "a folder", None),
                                   ("is a FIFO", "fifo", "a FIFO", "fifo"),
                                   ("links to a device", "dev", "a device", "link"))
] + [refused("-N with %s" % operation, ["-N1000"] + operation.split(), ONLY_PROGRAMMING)
     for operation in ("-I", "-E", "-V good.mot", "-Rback.mot")]
