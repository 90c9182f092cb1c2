"""The files the programs write, and what a run says when it cannot finish them: one rule for
every output path (the read-back file, the simulator's flash=, vcd=, record=, state=), refused
before the adapter opens with the reason and nothing written; the simulated chip's image used by
one run at a time.

Each case checks the exact output, standard error and exit status, and what the folder holds
afterwards (device nodes stay devices, FIFOs stay FIFOs, a link stays a link, the input keeps
its bytes).
"""
import os
import re
import stat

from cases_entry import SIM_OPTIONS

GOOD_MOT = "S104FFFE00FE\nS9030000FC\n"  # the runner's good.mot

USAGE, NO_ADAPTER = 2, 3
REC = "-Asim:record=rec.txt,target=none"


def say(text):
    return "quillon: " + text + "\n"


def read_back_refused(reason, path):
    return say("cannot write the read-back file [%s]" % path) + say(reason)


# The simulator's line for each file option it refuses, then the reason.
SIM_FILE_LINES = {"flash": "sim: cannot write the flash image (option 'flash=%s')\n",
                  "vcd": "sim: cannot write the waveform file (option 'vcd=%s')\n",
                  "record": "sim: cannot write the record file '%s'\n",
                  "state": "sim: cannot write the state to '%s'\n"}


def sim_refused(option, reason):
    name, path = option.split("=", 1)
    return SIM_FILE_LINES[name] % path + "sim: " + reason + "\n"


def fifo(name):
    def setup(folder, target):
        os.mkfifo(os.path.join(folder, name))
    return setup


def link(name, to):
    def setup(folder, target):
        os.symlink(to, os.path.join(folder, name))
    return setup


def unchanged_kinds(folder, target, proc):
    """Nothing the refusal met was made a regular file, and the input kept its bytes."""
    problems = []
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        mode = os.lstat(path).st_mode
        if name.startswith("fifo") and not stat.S_ISFIFO(mode):
            problems.append("%s is no longer a FIFO" % name)
        if name.startswith("link") and not stat.S_ISLNK(mode):
            problems.append("%s is no longer a link" % name)
    with open(os.path.join(folder, "good.mot")) as f:
        if f.read() != GOOD_MOT:
            problems.append("the input file changed")
    if os.path.exists("/dev/null") and not stat.S_ISCHR(os.stat("/dev/null").st_mode):
        problems.append("/dev/null is no longer a device")
    return problems


def refused(name, args, stderr, setup=None, strict=False, **more):
    case = dict(name=name, args=args + (["-S"] if strict else []), stdout="", stderr=stderr,
                exit=USAGE if strict else 0, check=unchanged_kinds, **more)
    if setup:
        case["setup"] = setup
    return case


def linked_read_back(folder, target, proc):
    """-R through a link: the file the link leads to holds the read, the link stays a link."""
    problems = unchanged_kinds(folder, target, proc)
    if not stat.S_ISLNK(os.lstat(os.path.join(folder, "link.mot")).st_mode):
        problems.append("link.mot is no longer a link")
    with open(os.path.join(folder, "real.mot"), "rb") as f:
        lines = f.read().splitlines()
    if not (lines and lines[0].startswith(b"S0") and lines[-1].startswith(b"S9")):
        problems.append("real.mot does not hold the read back: %r" % lines[:1])
    return problems


def real_file(folder, target):
    with open(os.path.join(folder, "real.mot"), "w") as f:
        f.write("old\n")
    os.symlink("real.mot", os.path.join(folder, "link.mot"))


CASES = [
    dict(refused("-R a device", ["-R/dev/null", REC],
                 read_back_refused("it is a device, not a regular file", "/dev/null")),
         native_only=True),
    dict(refused("-R a device, -S", ["-Rnul", REC],
                 read_back_refused("it is a device, not a regular file", "nul"), strict=True),
         windows_only=True),
    dict(refused("-R a FIFO: refused at once, the FIFO stays", ["-Rfifo.mot", REC],
                 read_back_refused("it is a FIFO, not a regular file", "fifo.mot"),
                 setup=fifo("fifo.mot"), strict=True), native_only=True),
    dict(refused("-R a link to nothing", ["-Rlink.mot", REC],
                 read_back_refused("it is a symbolic link to a file that does not exist",
                                   "link.mot"), setup=link("link.mot", "gone.mot")),
         native_only=True),
    dict(refused("-R a link to a device", ["-Rlink.mot", REC],
                 read_back_refused("it is a device, not a regular file", "link.mot"),
                 setup=link("link.mot", "/dev/null")), native_only=True),
    refused("the input file as the simulator's waveform", ["-Asim:vcd=good.mot", "good.mot"],
            say("the input file [good.mot] is also written by this run (vcd=)"), strict=True),
    refused("the input file as the simulator's flash image", ["-Asim:flash=good.mot", "good.mot"],
            say("the input file [good.mot] is also written by this run (flash=)")),
    refused("the input file as the call record", ["-Asim:record=good.mot", "good.mot"],
            say("the input file [good.mot] is also written by this run (record=)")),
    dict(refused("the input file through a link as the state file",
                 ["-Asim:state=link.mot", "good.mot"],
                 say("the input file [good.mot] is also written by this run (state=)"),
                 setup=link("link.mot", "good.mot")), native_only=True),
    refused("two outputs, one file", ["-Asim:vcd=out.txt,state=out.txt", "good.mot"],
            sim_refused("state=out.txt", "the option vcd= of this run writes the same file"),
            strict=True),
    dict(refused("flash image a FIFO: refused at once", ["-Asim:flash=fifo.bin", "-I"],
                 sim_refused("flash=fifo.bin", "it is a FIFO, not a regular file"),
                 setup=fifo("fifo.bin"), strict=True), native_only=True),
    dict(refused("waveform a FIFO", ["-Asim:vcd=fifo.vcd", "good.mot"],
                 sim_refused("vcd=fifo.vcd", "it is a FIFO, not a regular file"),
                 setup=fifo("fifo.vcd")), native_only=True),
    dict(refused("record a device", ["-Asim:record=/dev/null", "good.mot"],
                 sim_refused("record=/dev/null", "it is a device, not a regular file")),
         native_only=True),
    dict(refused("record a device", ["-Asim:record=nul", "good.mot"],
                 sim_refused("record=nul", "it is a device, not a regular file")),
         windows_only=True),
    dict(refused("state file in a folder that is not there", ["-Asim:state=nodir/s.txt", "-I"],
                 sim_refused("state=nodir/s.txt", "no file can be made in its folder"))),
    dict(name="-R through a link: the linked file replaced, the link kept",
         args=["-Asim", "-Rlink.mot", "-MFF00"], stdout_re=r"(.|\n)* done\.\n(.|\n)*",
         stderr="", setup=real_file, check=linked_read_back, native_only=True),
]


# ---- A file cut short, and addresses given twice ----

def file_of(name, text):
    def setup(folder, target):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return setup


IHEX_CUT = ":02FFFE0000F011\n"  # a data record, no :00000001FF after it
TITXT_CUT = "@FFFE\n00 F0\n"      # no q
SREC_CUT = "S105FFFE00F00D\n"     # no S9, no count record
SREC_COUNT_SHORT = "S105FFFE00F00D\nS5030002FA\n"  # two records counted, one there
TWICE = "S105FFFC1122CC\nS105FFFC1133BB\nS105FFFE00F00D\nS9030000FC\n"
RUN_DONE = r"initialize OK\nGet Device\n(.|\n)* done\.\ngdwTck=[0-9]+, gdwTdo=[0-9]+\n"
NO_END = say("no end record: the file may be cut short")

CASES += [
    refused("Intel HEX without its end record", ["-Asim", "cut.hex"],
            say("[cut.hex] has no end record (:00000001FF): the file may be cut short; the chip "
                "was not touched"), setup=file_of("cut.hex", IHEX_CUT), strict=True),
    refused("TI-TXT without its q", ["-Asim", "-V", "cut.txt"],
            say("[cut.txt] has no end record (q): the file may be cut short; the chip was not "
                "touched"), setup=file_of("cut.txt", TITXT_CUT)),
    dict(name="S-records without an end record: said, then programmed",
         args=["-Asim", "cut.mot"], setup=file_of("cut.mot", SREC_CUT), stdout_re=RUN_DONE,
         stderr=NO_END),
    dict(name="S-records whose count record counts more than is there",
         args=["-Asim", "cut.mot"], setup=file_of("cut.mot", SREC_COUNT_SHORT),
         stdout_re=RUN_DONE, stderr=NO_END),
    refused("S-records without an end record, -S: refused", ["-Asim", "cut.mot"],
            say("-S: [cut.mot] has no end record (S7, S8 or S9): the file may be cut short; the "
                "chip was not touched"), setup=file_of("cut.mot", SREC_CUT), strict=True),
    dict(name="an address given two values: said, the last one written",
         args=["-Asim", "-S", "twice.mot"], setup=file_of("twice.mot", TWICE),
         stdout_re=RUN_DONE, exit=0,
         stderr=say("the file gives 1 address(es) two different values, the first 0xFFFD; the "
                    "last value given counts")),
]


# ---- The adapter lost after the last write: the image is there, the release is not ----

LOST_AT_RELEASE = ("the adapter stopped answering (FT_Write failed): the chip holds the image, "
                   "but was not released into it\n")
NOT_RELEASED = 8
# good.mot's run writes 602,251 bytes; its last block is verified by byte 601,800 or so, and the
# release (reset, the JTAG lines let go) follows.
CASES += [
    dict(name="adapter lost during the release, -S: " + str(at), args=["-S", "-Asim:vanish=%d" % at,
                                                                      "good.mot"],
         stdout_re=RUN_DONE, stderr=LOST_AT_RELEASE, exit=NOT_RELEASED)
    for at in (602000, 602200)
]
FTDI_CASES = [
    dict(name="stand-in libusb: unplugged during the release, -S: " + str(at),
         args=["-S", "-Aftdi", "good.mot"], usb="vanish=%d,pace=instant" % at,
         stdout_re=RUN_DONE, stderr=LOST_AT_RELEASE, exit=NOT_RELEASED)
    for at in (602000, 602200, 602250)
]
# Unplugged once the last byte has gone out: the chip got the whole run, released included; the
# loss is seen only by the latency timer's restore (-T5) or the close.
LOST_AFTER = ("the adapter stopped answering (%s failed) once every byte of the run had gone "
              "out: the target got all of it\n")
FTDI_CASES += [
    dict(name="stand-in libusb: unplugged after the last write, -S" + (" -T5" if t else ""),
         args=["-S", "good.mot"] + (["-T5"] if t else []) + ["-Aftdi"],
         usb="vanish=602251,pace=instant", stdout_re=RUN_DONE,
         stderr=LOST_AFTER % ("FT_SetLatencyTimer" if t else "FT_Close"), exit=0)
    for t in (True, False)
]


# ---- Every stop says what the chip was left as ----

COUNTERS = r"gdwTck=[0-9]+, gdwTdo=[0-9]+\n"


def erased_chip(folder, target, proc):
    """The erase went to its end although the second request came in its middle."""
    with open(os.path.join(folder, "chip.bin"), "rb") as f:
        memory = f.read()
    return [] if memory[0x1000:] == b"\xff" * 0xF000 else ["the chip is not erased whole"]


# On Windows the second request ends the process in the console handler: nothing more is said.
CASES += [
    dict(name="a second stop request during the erase: the erase ends, then the line and the "
         "counters", args=["-S", "-Asim:flash=chip.bin,interrupt=20000:20100", "good.mot"],
         stdout_re=r"initialize OK\nGet Device\nErase Start\n" + COUNTERS,
         stderr=say("interrupted; the chip is erased"), exit=7, check=erased_chip,
         native_only=True),
    dict(name="a second stop request in the middle of the blocks: the line ends first",
         args=["-S", "-Asim:interrupt=630000:630100", "two.mot"],
         setup=file_of("two.mot", "S105F00055AA0B\nS105FFFE00F00D\nS9030000FC\n"),
         stdout_re=r"initialize OK\n(.|\n)*\nwrite \.\n" + COUNTERS,
         stderr=say("interrupted; the chip is partly written: 1 of 2 blocks"), exit=7,
         native_only=True),
    dict(name="a second stop request during the release",
         args=["-S", "-Asim:interrupt=602000:602100", "good.mot"],
         stdout_re=RUN_DONE,
         stderr=say("interrupted; the chip holds the image, but was not released into it"),
         exit=7, native_only=True),
]

# ---- Names shown safely ----

CASES += [
    dict(name="a file name with escape sequences is shown escaped",
         args=["\x1b]0;owned\x07\x1b[2J.mot", REC], stdout="",
         stderr_re=re.escape("入力ﾌｧｲﾙ[\\x1b]0;owned\\x07\\x1b[2J.mot]がｵｰﾌﾟﾝできません。\n")
         + ".*\n", record=None, native_only=True),
    dict(name="an option value with escape sequences is shown escaped",
         args=["-Asim:bad\x1b[31m\u009b", "good.mot"], stdout="",
         stderr="sim: unknown option 'bad\\x1b[31m\\xc2\\x9b'\n" + SIM_OPTIONS, native_only=True),
    dict(name="a read-back name with a control character: escaped in the refusal",
         args=["-Rnodir/\x1b[1m.mot", REC], stdout="", record=None,
         stderr=read_back_refused("no file can be made in its folder", "nodir/\\x1b[1m.mot"),
         native_only=True),
]

# ---- A bench's log under the same rule ----

CASES += [
    refused("the log is the input file", ["-Asim", "-Lgood.mot", "good.mot"],
            say("the log [good.mot] cannot be opened for appending") + say("it is the input file"),
            strict=True),
    refused("the log is the simulator's waveform", ["-Asim:vcd=out.txt", "-Lout.txt", "good.mot"],
            say("the log [out.txt] cannot be opened for appending")
            + say("the option vcd= of this run writes the same file")),
]

# ---- One run at a time on a simulated chip's image ----

HELD_LOCKS = []


def image_in_use(folder, target):
    """Another run holds the image's lock (flock on its lock file, as a run does)."""
    import fcntl
    held = open(os.path.join(folder, "chip.bin.lock"), "w")
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    HELD_LOCKS.append(held)


def lock_let_go(folder, target, proc):
    while HELD_LOCKS:
        HELD_LOCKS.pop().close()
    return [] if not os.path.exists(os.path.join(folder, "chip.bin")) else ["chip.bin was made"]


CASES += [
    dict(name="a second run on an image in use: refused at once",
         args=["-S", "-Asim:flash=chip.bin", "good.mot"], setup=image_in_use, check=lock_let_go,
         stdout="open error\n", exit=NO_ADAPTER,
         stderr="sim: the simulated chip's image is in use by another run (option "
                "'flash=chip.bin')\n", native_only=True),
]
