"""Production benches: the expected part (-P).

The cases check the exact output, standard error, the exit status and the memory the simulated
chip ends with (chip.bin).
"""
from cases_operations import OPENED, say
from cases_program import chip_case

WRONG_PART = 11


def wrong_part(chip):
    """An F227 on a bench of F149 boards: refused before the erase, the chip as it was."""
    chip.prefill()
    chip.untouched()
    chip.mot(chip.srec_cat([(0xE000, chip.random_bytes(600))], place=False))
    return dict(stdout_counted=OPENED,
                stderr=say("the chip is 0xF227 (MSP430F22xx), not 0xF149 (MSP430F13x/F14x) as "
                           "-P asks; it was left as it was"))


def right_part(chip):
    code = chip.random_bytes(600)
    chip.mot(chip.srec_cat([(0xE000, code), (0xFFFE, b"\x00\xE0")]))
    return dict(stdout_counted=chip.written())


def untouched(chip):
    chip.prefill()
    chip.untouched()
    return dict(stdout_counted=OPENED, stderr=None)


PART_NEEDED = say("-P needs the device id of a known part in hex (F149, F227, ...): [%s]")

CASES = [
    chip_case("-P: the part expected is programmed as without it", right_part,
              ["-PF149", "prog.mot"]),
    chip_case("-P: another part is refused before the erase", wrong_part,
              ["-PF149", "prog.mot"], "id=F227"),
    chip_case("-P with -S: exit status 11", wrong_part, ["-S", "-pf149", "prog.mot"], "id=F227",
              exit=WRONG_PART),
    chip_case("-P with -E: the erase is refused", wrong_part, ["-E", "-PF149"], "id=F227"),
    chip_case("-P with -V: nothing is compared", wrong_part, ["-V", "-PF149", "good.mot"],
              "id=F227"),
    chip_case("-P with -R: nothing is read", untouched, ["-Rback.mot", "-PF149"], "id=F227"),
] + [
    dict(name="-P refuses %r" % value, args=["-P" + value, "-Asim:record=rec.txt", "good.mot"],
         stdout="", stderr=PART_NEEDED % value, record=None)
    for value in ("", "F14", "1234", "F1490", "xF149", "-F149")
]


# ---- several adapters in one run ----

import os
import re

from cases_program import HEAD, NOT_IDENTIFIED

COUNTER = r"gdwTck=\d+, gdwTdo=\d+\n"
PROGRAMMED = re.escape(HEAD + "write .. done.\n") + COUNTER  # examples/blink.mot: two blocks
NOT_FOUND = re.escape(NOT_IDENTIFIED) + COUNTER
ERASE_FAILED = re.escape(HEAD.replace("Erase Check low address\n", "") +
                         "status = 0, index = 3\n") + COUNTER
BLINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                     "blink.mot")


def copy_blink(folder, target):
    with open(BLINK, "rb") as f, open(os.path.join(folder, "blink.mot"), "wb") as out:
        out.write(f.read())


def lines_of(text, name):
    """The lines relayed for one adapter, without its name."""
    head = name + ": "
    return "".join(line[len(head):] + "\n" for line in text.split("\n") if line.startswith(head))


def several(outcomes, errors, summary):
    """outcomes: (name, pattern of its output); errors: (name, its standard error); summary:
    (name, device, result) in the order given."""
    def check(folder, target, proc):
        out, err = target.decode(proc.stdout), target.decode(proc.stderr)
        problems = []
        for name, pattern in outcomes:
            if not re.fullmatch(pattern, lines_of(out, name)):
                problems.append("%s: output %r does not match %r" % (name, lines_of(out, name),
                                                                     pattern))
        for name, text in errors:
            if lines_of(err, name) != text:
                problems.append("%s: stderr %r, expected %r" % (name, lines_of(err, name), text))
        rows = re.findall(r"^  (\S+) +device (\S+) +(.+?) +\d+\.\d s(?:  boards (.*))?\n", out,
                          re.M)
        rows = [(n, d, r + ("  boards " + b if b else "")) for n, d, r, b in rows]
        if rows != summary:
            problems.append("summary %r, expected %r" % (rows, summary))
        good = sum(1 for s in summary if s[2].split("  ")[0] == "ok")
        total = r"total: %d adapters, %d ok, %d failed, \d+\.\d s\n" % (len(summary), good,
                                                                      len(summary) - good)
        if not re.search(r"\nsummary:\n(  .*\n)+" + total + r"\Z", out):
            problems.append("no summary and total at the end of %r" % out)
        return problems
    return check


def same_flash(*pairs):
    """Each simulated chip that was programmed holds what a run of one adapter leaves."""
    def check(folder, target, proc):
        problems = []
        for name, reference in pairs:
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                problems.append("%s was not written" % name)
                continue
            with open(path, "rb") as f:
                data = f.read()
            if data[0xF800:0xF800 + 256] == b"\xff" * 256 or data[0xFFFE:] != reference:
                problems.append("%s does not hold the program" % name)
        return problems
    return check


def both(*checks):
    def check(folder, target, proc):
        return [p for c in checks for p in c(folder, target, proc)]
    return check


SIM_FOUR = ["-Asim:flash=a.bin", "-Asim:flash=b.bin,id=F227", "-Asim:target=none",
            "-Asim:locked"]
NO_ANSWER = say("no answer on TDO (the identity reads 0xFF): check the wiring and that the "
                "target is powered")
FUSE = say("the JTAG fuse is blown: this device cannot be programmed by JTAG")
SIM_SUMMARY = [("sim1", "0xF149", "ok"), ("sim2", "0xF227", "ok"),
               ("sim3", "-", "no device identified"), ("sim4", "-", "no device identified")]
TWICE = say("-Asim:flash=a.bin and -Asim:record=r.txt,flash=a.bin name the same adapter "
            "(sim:flash=a.bin); nothing was opened")

SEVERAL_CASES = [
    dict(name="four simulated adapters: each its own result, the others finish",
         args=["-S"] + SIM_FOUR + ["blink.mot"], setup=copy_blink, stdout=None, stderr=None,
         exit=4,
         check=both(several([("sim1", PROGRAMMED), ("sim2", PROGRAMMED), ("sim3", NOT_FOUND),
                             ("sim4", NOT_FOUND)],
                            [("sim1", ""), ("sim2", ""), ("sim3", NO_ANSWER), ("sim4", FUSE)],
                            SIM_SUMMARY),
                    same_flash(("a.bin", b"\x00\xf8"), ("b.bin", b"\x00\xf8")))),
    dict(name="several adapters without -S: exit 0", args=SIM_FOUR + ["blink.mot", "-F"],
         setup=copy_blink, stdout=None, stderr=None,
         check=several([("sim1", PROGRAMMED), ("sim3", NOT_FOUND)], [], SIM_SUMMARY)),
    dict(name="the same simulated chip named twice: refused before anything opens",
         args=["-Asim:flash=a.bin", "-Asim:record=r.txt,flash=a.bin", "good.mot"], stdout="",
         stderr=TWICE, exit=0,
         check=lambda folder, target, proc: [n + " made" for n in ("a.bin", "r.txt")
                                             if os.path.exists(os.path.join(folder, n))]),
    dict(name="a read back on several adapters is refused before anything opens",
         args=["-Rback.mot", "-Asim:flash=a.bin", "-Asim:flash=b.bin"], stdout="",
         stderr=say("-R reads one chip into one file: name one adapter, not 2; nothing was "
                    "opened"),
         check=lambda folder, target, proc: [n + " made" for n in ("a.bin", "b.bin", "back.mot")
                                             if os.path.exists(os.path.join(folder, n))]),
    dict(name="sim:all is refused", args=["-Asim:all", "good.mot"], stdout="",
         stderr=say("-Asim: 'all' goes with the ftdi and d2xx drivers; name each simulated "
                    "adapter with a -A of its own")),
]
CASES += SEVERAL_CASES

# -W on the simulated adapter, whose board never leaves: programmed once, then only looked at
# (44 bytes each half second, no reset) until the stop request three looks after the run.
HANDS_FREE_END = 671516 + 44 + 3 * 44
CASES += [
    dict(name="-W: a board that stays is programmed once", setup=copy_blink,
         args=["-W", "-Asim:flash=a.bin,interrupt=%d" % HANDS_FREE_END, "blink.mot"],
         stdout_re=re.escape(HEAD + "write .. done.\n") + r"board 1: ok, device 0xF149, \d+\.\d s\n"
         + re.escape("boards: 1, 1 ok, 0 failed\n") + COUNTER,
         stderr=say("-W: waiting for a board; Ctrl-C ends"),
         check=same_flash(("a.bin", b"\x00\xf8"))),
    dict(name="-W refuses -R", args=["-W", "-Rback.mot", "-Asim:record=rec.txt"], stdout="",
         stderr=say("-W goes with the programming run, -I, -E and -V, not with -R"),
         record=None),
    dict(name="-W takes no value", args=["-W1", "-Asim:record=rec.txt", "good.mot"], stdout="",
         stderr=say("-W takes no value: [1]"), record=None),
]


# ---- several emulated FT232Rs behind the stand-in libusb (-Aftdi) ----

def usb_baud(folder, name):
    """The rates the baud requests in a device's record set, in order."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [int(line.split("-> ")[1]) for line in f if line.startswith("baud ")]


def paced(records, rate):
    def check(folder, target, proc):
        problems = []
        for name in records:
            got = usb_baud(folder, name)
            if not got or got[-1] != rate:
                problems.append("%s: baud requests %r, the run's not %d" % (name, got, rate))
        return problems
    return check


BENCH = ";".join("serial=%s,pace=instant,%s" % pair for pair in (
    ("A01", "flash=a.bin"), ("A02", "target=none"), ("A03", "locked"),
    ("A04", "id=F227,flash=d.bin"), ("A05", "vanish=300000,flash=e.bin")))
LOST = "the adapter stopped answering (FT_Write failed): the target's state is unknown\n"
SINGLE_TT = ";".join("serial=S%d,pace=instant,at=1-2.%d,hub=single,record=s%d.txt" % (i, i, i)
                     for i in (1, 2, 3))
MULTI_TT = ";".join("serial=M%d,pace=instant,at=1-3.%d,record=m%d.txt" % (i, i, i)
                    for i in (1, 2, 3))

FTDI_CASES = [
    dict(name="ftdi:all: a good, a missing, a locked, an F2xx and an unplugged target",
         args=["-S", "-Aftdi:all", "blink.mot"], usb=BENCH, setup=copy_blink, stdout=None,
         stderr=None, exit=4,
         check=both(several([("A01", PROGRAMMED), ("A02", NOT_FOUND), ("A03", NOT_FOUND),
                             ("A04", PROGRAMMED), ("A05", ERASE_FAILED)],
                            [("A01", ""), ("A02", NO_ANSWER), ("A03", FUSE), ("A04", ""),
                             ("A05", LOST)],
                            [("A01", "0xF149", "ok"), ("A02", "-", "no device identified"),
                             ("A03", "-", "no device identified"), ("A04", "0xF227", "ok"),
                             ("A05", "0xF149", "erase check failed")]),
                    same_flash(("a.bin", b"\x00\xf8"), ("d.bin", b"\x00\xf8")))),
    dict(name="ftdi: adapters named one by one, in the order given",
         args=["-Aftdi:serial=A04", "-Aftdi:serial=A01", "blink.mot"], usb=BENCH,
         setup=copy_blink, stdout=None, stderr=None,
         check=several([("A04", PROGRAMMED), ("A01", PROGRAMMED)], [],
                       [("A04", "0xF227", "ok"), ("A01", "0xF149", "ok")])),
    dict(name="ftdi:all that matches no adapter: refused before any opens",
         args=["-Aftdi:all,pid=6014", "good.mot"], usb=BENCH, stdout="",
         stderr=say("-Aftdi:all,pid=6014 matches no adapter; nothing was opened")),
    dict(name="ftdi: one adapter named twice, by serial and by index",
         args=["-Aftdi:serial=A01", "-Aftdi:index=0", "good.mot"], usb=BENCH, stdout="",
         stderr=say("-Aftdi:serial=A01 and -Aftdi:index=0 name the same adapter "
                    "(usb:1-1:A); nothing was opened")),
    dict(name="ftdi:all finding one adapter is a run of one adapter",
         args=["-Aftdi:all", "blink.mot"], usb="serial=A01,pace=instant", setup=copy_blink,
         stdout_counted=HEAD + "write .. done.\n", stderr=""),
    dict(name="three FT232Rs behind a single-TT hub: two at a time, at 150000 baud",
         args=["-Aftdi:all", "blink.mot"], usb=SINGLE_TT + ";" + MULTI_TT, setup=copy_blink,
         stdout=None,
         stderr=say("3 adapters share the full-speed USB bus at 1-2 (S1, S2, S3): they run in "
                    "turns, two at a time, at 150000 baud, so that the flash clock keeps to its "
                    "window"),
         check=both(paced(["s1.txt", "s2.txt", "s3.txt"], 150000),
                    paced(["m1.txt", "m2.txt", "m3.txt"], 230769))),
    # -F -E erases in synchronous bit-bang, each byte back as a sample: the bus carries twice as
    # much; fast mode's programming run writes by the flash writer in RAM, one way.
    dict(name="fast mode's erase, two FT232Rs behind a single-TT hub: one at a time",
         args=["-F", "-E", "-Aftdi:all"],
         usb=";".join(SINGLE_TT.split(";")[:2]), setup=copy_blink, stdout=None,
         stderr=say("2 adapters share the full-speed USB bus at 1-2 (S1, S2): they run in "
                    "turns, one at a time, at 150000 baud, so that the flash clock keeps to its "
                    "window"),
         check=paced(["s1.txt", "s2.txt"], 150000)),
    dict(name="fast mode's programming run, two FT232Rs behind a single-TT hub: together",
         args=["-F", "-Aftdi:all", "blink.mot"],
         usb=";".join(SINGLE_TT.split(";")[:2]), setup=copy_blink, stdout=None,
         stderr=say("2 adapters share the full-speed USB bus at 1-2 (S1, S2): they run "
                    "together, at 150000 baud, so that the flash clock keeps to its window"),
         check=paced(["s1.txt", "s2.txt"], 150000)),
]


# ---- hands-free (-W): boards put in and taken out of an emulated FT232R's fixture ----

WAITING = say("-W: waiting for a board; Ctrl-C ends")
RUN = re.escape(HEAD + "write .. done.\n")


def board(number, result, device="0xF149"):
    return re.escape("board %d: %s, device %s, " % (number, result, device)) + r"\d+\.\d s\n"


def boards(text):
    return re.escape("boards: %s\n" % text)


# A board from 0.3 s to 2.5 s, taken out, another from 6 s on; Ctrl-C at 8.5 s, while the second
# waits to be taken out.
COME_AND_GO = "attach=300-2500+6000-60000,stopat=8500"

FTDI_CASES += [
    dict(name="-W: a board put in, programmed, taken out, the next one",
         args=["-W", "-S", "-Aftdi", "blink.mot"], setup=copy_blink,
         usb="serial=A01,pace=instant,flash=a.bin," + COME_AND_GO,
         stdout_re=RUN + board(1, "ok") + RUN + board(2, "ok") + boards("2, 2 ok, 0 failed") +
         COUNTER, stderr=WAITING, check=same_flash(("a.bin", b"\x00\xf8"))),
    dict(name="-W with -P: a wrong part is reported, left as it was, and waits to be taken out",
         args=["-W", "-PF149", "-Aftdi", "good.mot"],
         usb="serial=A01,pace=instant,id=F227,attach=300-2500,stopat=5500",
         stdout_re=re.escape(OPENED) + board(1, "not the part -P names", "0xF227") +
         boards("1, 0 ok, 1 failed") + COUNTER,
         stderr=WAITING + say("the chip is 0xF227 (MSP430F22xx), not 0xF149 (MSP430F13x/F14x) "
                              "as -P asks; it was left as it was")),
    dict(name="-W on two adapters: a line for each board, the boards in the summary",
         args=["-W", "-Aftdi:all", "blink.mot"], setup=copy_blink,
         usb="serial=A01,pace=instant,flash=a.bin,attach=300-2500,stopat=5500;"
             "serial=A02,pace=instant,flash=b.bin," + COME_AND_GO,
         stdout=None, stderr=None,
         check=both(several([("A01", RUN + board(1, "ok") + boards("1, 1 ok, 0 failed") +
                              COUNTER),
                             ("A02", RUN + board(1, "ok") + RUN + board(2, "ok") +
                              boards("2, 2 ok, 0 failed") + COUNTER)],
                            [("A01", WAITING), ("A02", WAITING)],
                            [("A01", "0xF149", "ok  boards 1, 1 ok, 0 failed"),
                             ("A02", "0xF149", "ok  boards 2, 2 ok, 0 failed")]),
                    same_flash(("a.bin", b"\x00\xf8"), ("b.bin", b"\x00\xf8")))),
]


# ---- the USB timing model with adapters sharing a full-speed bus (usbshare=N) ----

def bus_case(name, switches, share, inside):
    """Whether every TCLK burst of the run keeps to the flash's window when share adapters as
    busy as this one take turns on its bus: the pace the run of several chooses holds it."""
    outside = r"0" if inside else r"[1-9]\d*"
    # A host that takes 20 us between two calls: the model's clock does not follow the load on
    # the machine that runs the test.
    return dict(name=name,
                args=switches + ["-Asim:usb=ft232r,usbhost=20,usbshare=%d" % share, "blink.mot"],
                setup=copy_blink, stdout_re=PROGRAMMED,
                stderr_re=r"(quillon: .*\n)?sim: on the USB link of an emulated FT232R the run took "
                          r"[\d.]+ s, [\d.]+ s of them pauses\nsim: TCLK bursts of 35 pulses or "
                          r"more: \d+, at [\d.]+ to [\d.]+ kHz, " + outside +
                          r" outside the flash's 257 to 476 kHz\n")


CASES += [
    bus_case("shared bus: two FT232Rs at 150000 baud keep the flash clock", ["-B150000"], 2, True),
    bus_case("shared bus: two FT232Rs at 230400 baud starve it", ["-B230400"], 2, False),
    bus_case("shared bus: three FT232Rs at 150000 baud starve it", ["-B150000"], 3, False),
    # Fast mode's programming run: the flash writer in RAM, one way on the bus, each burst in one
    # write; two on a bus slow its bursts to the bus's pace (304 kHz), three below the window.
    bus_case("shared bus: fast mode, two FT232Rs slow it, inside the window", ["-F"], 2, True),
    bus_case("shared bus: fast mode, three FT232Rs starve it", ["-F"], 3, False),
    bus_case("shared bus: fast mode, one FT232R keeps it", ["-F"], 1, True),
]


def numbered_boards(folder, target, proc):
    """Each board, on whichever adapter, has its own number and its own log line."""
    import csv
    with open(os.path.join(folder, "log.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    problems = []
    serials = sorted(int(row["serial"]) for row in rows)
    adapters = sorted(row["adapter"] for row in rows)
    if serials != [100, 101, 102] or adapters != ["A01", "A01", "A02"] or \
            any(row["result"] != "ok" for row in rows):
        problems.append("log rows %r" % [(r["adapter"], r["serial"], r["result"]) for r in rows])
    numbers = {row["adapter"]: int(row["serial"]) for row in rows}  # each chip's last board
    for name, chip in (("A01", "a.bin"), ("A02", "b.bin")):
        with open(os.path.join(folder, chip), "rb") as f:
            f.seek(0x1000)
            word = int.from_bytes(f.read(4), "little")
        if word != numbers.get(name):
            problems.append("%s holds serial number %d, its log row %r" % (chip, word,
                                                                           numbers.get(name)))
    with open(os.path.join(folder, "serials.txt")) as f:
        if f.read().strip() != "103":
            problems.append("the counter does not stand at 103")
    return problems


def counter_at_100(folder, target):
    copy_blink(folder, target)
    with open(os.path.join(folder, "serials.txt"), "w") as f:
        f.write("100\n")


FTDI_CASES += [
    dict(name="-W -F on two adapters with serial numbers and a log: a number and a line a board",
         args=["-F", "-W", "-Llog.csv", "-N1000:serials.txt", "-Aftdi:all", "blink.mot"],
         setup=counter_at_100,
         usb="serial=A01,pace=instant,flash=a.bin," + COME_AND_GO +
             ";serial=A02,pace=instant,flash=b.bin,attach=300-2500,stopat=5500",
         stdout=None, stderr=None, check=numbered_boards),
]

FTDI_CASES += [
    dict(name="-W: a board that answers with another JTAG id is reported, then taken out",
         args=["-W", "-Aftdi", "good.mot"],
         usb="serial=A01,pace=instant,jtagid=91,attach=300-2500,stopat=5500",
         stdout_re=re.escape("initialize OK\nGet Device\nstatus = 0, index = 1\n") +
         board(1, "no device identified", "-") + boards("1, 0 ok, 1 failed") + COUNTER,
         stderr=WAITING + say("wrong JTAG id 0x91 (an MSP430 gives 0x89): another device on the "
                              "JTAG lines, or lines swapped")),
]

FULL_SPEED_HUB = ";".join("serial=F%d,pace=instant,at=1-4.%d,hub=full,record=f%d.txt" % (i, i, i)
                          for i in (1, 2))
FTDI_CASES += [
    dict(name="two FT232Rs behind a full-speed hub: together, at 150000 baud",
         args=["-Aftdi:all", "blink.mot"], usb=FULL_SPEED_HUB, setup=copy_blink, stdout=None,
         stderr=say("2 adapters share the full-speed USB bus at 1-4 (F1, F2): they run "
                    "together, at 150000 baud, so that the flash clock keeps to its window"),
         check=paced(["f1.txt", "f2.txt"], 150000)),
    dict(name="verify on a shared bus clocks no flash: no pacing",
         args=["-V", "-Aftdi:all", "blink.mot"], usb=FULL_SPEED_HUB, setup=copy_blink,
         stdout=None, stderr="", check=paced(["f1.txt", "f2.txt"], 230769)),
]
