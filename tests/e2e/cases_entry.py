"""The programmer's command line and entry: arguments -> exact output, call record, exit 0.

A case with "record" expects the sim adapter's call record (rec.txt) to be exactly these lines;
None means the adapter was never opened.
"""
import errno
import os
import re

UNDEFINED = "定義されていないｵﾌﾟｼｮﾝが設定されてます。\n"
TWICE = "入力ﾌｧｲﾙが多重指定されてます。\n"
NO_INPUT = "入力ﾌｧｲﾙの指定がありません。\n"
SEE_HELP = "quillon -H lists every operation and switch.\n"
USAGE = ("usage : quillon <infile>\n"
         "                  |\n"
         "                  +--- 変換元MOTﾌｧｲﾙ\n") + SEE_HELP


def undefined(switch, program="quillon"):
    """The fixed message of an undefined switch, and the line that names it."""
    return UNDEFINED + "%s: undefined switch [%s]; %s -H lists the switches\n" % (
        program, switch, program)


def glued(program, switch):
    """The line after a switch written apart from its value."""
    return "%s: a switch's value is glued to its letter, as in %s\n" % (program, switch)


NOT_REGULAR = "通常のﾌｧｲﾙではありません。\n"
TOO_LARGE = "ﾌｧｲﾙが大きすぎます(上限16MiB)。\n"


def cannot_open(name, reason=""):
    return "入力ﾌｧｲﾙ[%s]がｵｰﾌﾟﾝできません。\n" % name + reason


SYSTEM_SAYS = "quillon: the system says: %s\n"
SYSTEM_SAYS_RE = re.escape("quillon: the system says: ") + r"[^\n]+\n"  # in any words


def unopenable(title, name, args, err, **fields):
    """A file that cannot be opened: the cannot-open message, then the system's reason, which
    natively is strerror's text for err and on Windows FormatMessage's text in the system's
    language."""
    common = dict(name=title, args=args, stdout="", record=None, **fields)
    return [dict(common, native_only=True,
                 stderr=cannot_open(name) + SYSTEM_SAYS % os.strerror(err)),
            dict(common, windows_only=True, stderr=None,
                 stderr_re=re.escape(cannot_open(name)) + SYSTEM_SAYS_RE)]


def undefined_adapter(name):
    return "定義されていないｱﾀﾞﾌﾟﾀ[%s]が指定されてます。\n" % name


SIM = "-Asim:record=rec.txt,target=none"

# The line after a refused simulator option: every option for one not known, what the option
# takes for one whose value is refused (for id= the parts the simulator plays).
SIM_OPTIONS = ("sim: the options are id=, flash=, vcd=, state=, target=, segmenta=, clockpace=, "
               "locked, jtagid=, fetch=, ready=, flashstart=, deadrow=, cpustop=, stuck=, "
               "record=, pace=, interrupt=, savestop=, suspend=, vanish=, stall=, usb=, "
               "usbshare=, usbsched=, fail= (quillon -H says what each does)\n")
SIM_VALUES = {
    "vanish": "sim: vanish= takes a count of bytes written, in decimal\n",
    "id": "sim: id= takes a device id in hex, 1 to 4 digits; the parts played are F149, F169, "
          "F16C, F112, 1132, F123, 1232, F201, F213, F227, F413, F427, F437, F439, F449, F46F\n",
    "fail": "sim: fail= takes open, baud, bitmode, sync or read\n",
    "usb": "sim: usb= takes ft232r or ft232h\n",
}

LIMIT = 16 * 1024 * 1024  # the largest input file taken


def sized_file(name, size, head=b""):
    """A file of exactly size bytes: head, then line feeds."""
    def setup(folder, target):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(head + b"\n" * (size - len(head)))
    return setup


def fifo(folder, target):
    os.mkfifo(os.path.join(folder, "pipe.mot"))


# The link's line on standard error at the close when an adapter call failed.
REFUSED_BAUD = "the adapter refused FT_SetBaudRate: the pins ran at the adapter's previous rate\n"
REFUSED_BIT_MODE = ("the adapter refused FT_SetBitMode: the pins were not in bit-bang mode, so "
                    "the results say nothing about the target\n")


def lost(call):
    return "the adapter stopped answering (%s failed): the target's state is unknown\n" % call


def clock_warning(baud):
    """The flash clock warning for the adapter's baud setting: TCLK is two bytes a pulse at four
    bytes a second per baud. A setting above int's range came from a value below zero, which
    the warning names instead."""
    window = ("the flash timing generator's window of 257 to 476 kHz (baud rates 128500 to "
              "238000)\n")
    if baud >= 2 ** 31:
        return ("quillon: warning: baud rate %d is not a positive rate (the adapter is given %d), "
                "so TCLK is not in " % (baud - 2 ** 32, baud)) + window
    hz = baud * 4 // 2
    return ("quillon: warning: baud rate %d gives a TCLK of about %d.%03d kHz, outside "
            % (baud, hz // 1000, hz % 1000)) + window


# The adapter's calls around a run with nothing attached to the pins: the open, the initial
# levels and 50 ms; at the end the 50 ms before the close, the latency restored, the close and
# 5 ms after it.
def opened(baud=230400, latency=None):
    head = ["FT_Open 0 -> 0", "FT_SetBaudRate %d -> 0" % baud, "FT_SetBitMode 11 1 -> 0"]
    if latency is not None:
        head += ["FT_GetLatencyTimer -> 0 16", "FT_SetLatencyTimer %d -> 0" % latency]
    head += ["FT_Write 4 08 0A 0A 0B -> 0", "Sleep 50"]
    tail = ["Sleep 50"] + (["FT_SetLatencyTimer 16 -> 0"] if latency is not None else [])
    return dict(record_head=head, record_tail=tail + ["FT_Close -> 0", "Sleep 5"],
                record_pauses=run_pauses(latency is not None))


def run_pauses(latency):
    """The host's pauses of a run and the calls either side of each: 50 ms after the initial
    levels; 1000 ms after the release, whose bytes reach the adapter only with the close's
    flush (the failed identification ends on a pin sample); 50 ms between that flush and the
    latency restore or the close; 5 ms after the close."""
    return [("FT_Write", 50, "FT_Write"), ("FT_GetBitMode", 1000, "FT_Write"),
            ("FT_Write", 50, "FT_SetLatencyTimer" if latency else "FT_Close"),
            ("FT_Close", 5, None)]


# Nothing answers on TDO (the pull-ups read 1), so identification fails after the TAP reset,
# the three fuse tries and the identity capture; the release follows.
RUN_OUT = ("initialize OK\nGet Device\nstatus = 0, index = 1\n"
           "gdwTck=691, gdwTdo=56\n")
# What the run says on standard error of that failed identification.
RUN_ERR = ("quillon: no answer on TDO (the identity reads 0xFF): check the wiring and that the "
           "target is powered\n")

USB_TIMED = (r"sim: on the USB link of an emulated %s the run took [0-9]+\.[0-9]{2} s, 1\.10 s of "
             r"them pauses\n")

CASES = [
    dict(name="no arguments prints the usage", args=[], stdout="", stderr=USAGE),
    dict(name="switches alone: no input file", args=["-B9600", SIM], stdout="", stderr=NO_INPUT,
         record=None),
    dict(name="undefined option, then a second file", args=["-X", "good.mot", "b.mot", SIM],
         stdout="", stderr=undefined("-X") + TWICE, record=None),
    dict(name="undefined option and no file", args=["-X"], stdout="",
         stderr=undefined("-X") + NO_INPUT),
    dict(name="two undefined options, each reported", args=["-j", "-Z9", "good.mot", SIM],
         stdout="", stderr=undefined("-j") + undefined("-Z9"), record=None),
    dict(name="a lone dash is an undefined option", args=["-", "good.mot", SIM], stdout="",
         stderr=undefined("-"), record=None),
    dict(name="the same file twice", args=["good.mot", "good.mot", SIM], stdout="", stderr=TWICE,
         record=None),
] + unopenable("missing file named as typed, and the system's reason", "missing.mot",
               ["missing.mot", SIM], errno.ENOENT) + [
    dict(name="a directory is not an input file", args=["adir", SIM], stdout="",
         stderr=cannot_open("adir", NOT_REGULAR), record=None),
    # Nobody writes to the FIFO: opening it the usual way would wait for good.
    dict(name="a FIFO is refused without waiting for a writer", native_only=True,
         setup=fifo, args=["pipe.mot", SIM], stdout="",
         stderr=cannot_open("pipe.mot", NOT_REGULAR), record=None),
    dict(name="a file above 16 MiB is refused", setup=sized_file("big.mot", LIMIT + 1),
         args=["big.mot", SIM], stdout="", stderr=cannot_open("big.mot", TOO_LARGE),
         record=None),
    dict(name="a file of 16 MiB is taken",
         setup=sized_file("big.mot", LIMIT, b"S104FFFE00FE\r\nS9030000FC\r\n"),
         args=["big.mot", SIM],
         stdout=RUN_OUT, stderr=RUN_ERR),
] + unopenable("an empty argument is a file that cannot be opened", "", ["", SIM],
               errno.ENOENT) + unopenable(
    "a very long file name", "n" * 3000 + ".mot", ["n" * 3000 + ".mot", SIM],
    errno.ENAMETOOLONG) + unopenable(
    "a file in the path where a folder should be", "good.mot/x.mot", ["good.mot/x.mot", SIM],
    errno.ENOTDIR) + [
    dict(name="a very long undefined option", args=["-J" + "x" * 5000, "good.mot", SIM],
         stdout="", stderr=undefined("-J" + "x" * 5000), record=None),
    # Bytes above 0x7F: a switch letter that is no letter, and a file name shown as typed.
    dict(name="non-ASCII switch letter", native_only=True, args=["-\u00e9", "good.mot", SIM],
         stdout="", stderr=undefined("-\u00e9"), record=None),
    dict(name="non-ASCII file name", native_only=True, args=["\u30d5\u30a1\u30a4\u30eb.mot", SIM],
         stdout="", stderr=cannot_open("\u30d5\u30a1\u30a4\u30eb.mot") +
         SYSTEM_SAYS % os.strerror(errno.ENOENT), record=None),
    dict(name="unknown adapter name as typed", args=["-Afoo:bar", "good.mot"], stdout="",
         stderr=undefined_adapter("foo")),
    # Each bad -A option is named at the switch: the file is not even read, nothing is opened.
    dict(name="sim: a malformed vanish= value", args=["-Asim:record=rec.txt,vanish=abc", "good.mot"],
         stdout="", stderr="sim: bad value in option 'vanish=abc'\n" + SIM_VALUES["vanish"], record=None),
    dict(name="sim: an unknown option", args=["-Asim:record=rec.txt,colour=red", "good.mot"],
         stdout="", stderr="sim: unknown option 'colour=red'\n" + SIM_OPTIONS, record=None),
    dict(name="sim: a malformed device id", args=["-Asim:id=F1G9,record=rec.txt", "good.mot"],
         stdout="", stderr="sim: bad value in option 'id=F1G9'\n" + SIM_VALUES["id"], record=None),
    dict(name="sim: a bad option: the file is not even looked for",
         args=["-Asim:fail=usb", "missing.mot"], stdout="",
         stderr="sim: bad value in option 'fail=usb'\n" + SIM_VALUES["fail"]),
    dict(name="sim: a USB link of no chip the model has",
         args=["-Asim:record=rec.txt,usb=ft2232d", "good.mot"], stdout="",
         stderr="sim: bad value in option 'usb=ft2232d'\n" + SIM_VALUES["usb"], record=None),
    dict(name="d2xx: an unknown option", args=["-Ad2xx:serial=FT1234", "good.mot"], stdout="",
         stderr="d2xx: unknown option 'serial=FT1234'\n"),
    dict(name="d2xx list without the vendor's library: said, nothing opened", native_only=True,
         args=["-Ad2xx:list", "good.mot"], stdout="",
         stderr="d2xx: the vendor's D2XX library was not found\n"),
    dict(name="d2xx list without the vendor's library, -S: the no-adapter status",
         native_only=True, args=["-Ad2xx:list", "-S"], stdout="",
         stderr="d2xx: the vendor's D2XX library was not found\n", exit=3),
    dict(name="d2xx open without the vendor's library: open error, and the list's reason",
         native_only=True, args=["-Ad2xx", "-I", "-S"], stdout="open error\n",
         stderr="d2xx: the vendor's D2XX library was not found\n", exit=3),
    dict(name="empty adapter name", args=["-A", "good.mot"], stdout="",
         stderr=undefined_adapter("")),
    dict(name="defaults: 230400 baud, latency untouched", args=[SIM, "good.mot"],
         stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    dict(name="lower-case switches", args=["-asim:record=rec.txt,target=none", "-b9600",
                                           "-t300", "good.mot"],
         stdout=RUN_OUT, stderr=clock_warning(9600) + RUN_ERR, **opened(baud=9600, latency=44)),
    dict(name="-T256 keeps the latency timer", args=[SIM, "-T256", "good.mot"],
         stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    dict(name="-T0 keeps the latency timer", args=[SIM, "-T0", "good.mot"],
         stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    dict(name="-B without a value is 0", args=[SIM, "-B", "good.mot"], stdout=RUN_OUT,
         stderr=clock_warning(0) + RUN_ERR, **opened(baud=0)),
    dict(name="atoi reading of values", args=[SIM, "-B 1200x", "-T-1", "good.mot"],
         stdout=RUN_OUT, stderr=clock_warning(1200) + RUN_ERR, **opened(baud=1200, latency=255)),
    # Beyond int the values saturate, as the Microsoft runtime's atoi reads them, on every
    # platform (glibc's atoi wraps: 4294967340 would be 44, -4294967297 would be -1).
    dict(name="-B and -T beyond int saturate", args=[SIM, "-B99999999999", "-T4294967340",
                                                     "good.mot"],
         stdout=RUN_OUT, stderr=clock_warning(2147483647) + RUN_ERR,
         **opened(baud=2147483647, latency=255)),
    dict(name="-B below int saturates too", args=[SIM, "-B-4294967297", "good.mot"],
         stdout=RUN_OUT, stderr=clock_warning(2147483648) + RUN_ERR, **opened(baud=2147483648)),
    dict(name="-B then a space: the number is the file", args=[SIM, "-B", "9600", "good.mot"],
         stdout="", stderr=glued("quillon", "-B9600") + TWICE, record=None),
    dict(name="adapter not found: open error, file closed", args=[
        "-Asim:record=rec.txt,fail=open", "good.mot"],
         stdout="open error\n", stderr="", record=["FT_Open 0 -> 2"]),
    dict(name="baud and bit-mode failures are not examined; both are told", args=[
        "-Asim:record=rec.txt,target=none,fail=baud,fail=bitmode", "good.mot"],
         stdout=RUN_OUT, stderr=REFUSED_BAUD + REFUSED_BIT_MODE, record_head=[
             "FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 4", "FT_SetBitMode 11 1 -> 4",
             "FT_Write 4 08 0A 0A 0B -> 0", "Sleep 50"], record_tail=["FT_Close -> 0", "Sleep 5"]),
    # -F: fast mode. Synchronous bit-bang (mode 4) after a read of nothing has shown that the
    # driver reads samples back; the chip asked (an FT232R, type 5, whose packets hold 62
    # samples); the latency timer at 1 ms for the samples' sake, given back at the close; every
    # write's samples read back. Without -B at 150000 baud, the most a full-speed chip's USB link
    # feeds the pins with in that mode.
    dict(name="-F -E: synchronous mode, latency timer lowered and restored",
         args=[SIM, "-f", "-E"], stdout_counted="initialize OK\nGet Device\n"
         "status = 0, index = 1\n", stderr=RUN_ERR, record_head=[
             "FT_Open 0 -> 0", "FT_SetBaudRate 150000 -> 0", "FT_Read 0 -> 0",
             "FT_SetBitMode 11 4 -> 0", "FT_GetDeviceInfo -> 0 5", "FT_GetLatencyTimer -> 0 16", "FT_SetLatencyTimer 1 -> 0",
             "FT_Write 4 08 0A 0A 0B -> 0", "FT_Read 4 F4 FC FE FE -> 0", "Sleep 50"],
         record_tail=["Sleep 50", "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0", "Sleep 5"]),
    dict(name="-F -E on a chip without synchronous mode: the default stream",
         args=["-Asim:record=rec.txt,target=none,fail=sync", "-F", "-E"],
         stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n",
         stderr="fast mode: the adapter has no synchronous bit-bang mode; using the "
         "asynchronous stream\n" + RUN_ERR, record_head=[
             "FT_Open 0 -> 0", "FT_SetBaudRate 150000 -> 0", "FT_Read 0 -> 0",
             "FT_SetBitMode 11 4 -> 4", "FT_SetBitMode 11 1 -> 0", "FT_Write 4 08 0A 0A 0B -> 0",
             "Sleep 50"], record_tail=["Sleep 50", "FT_Close -> 0", "Sleep 5"]),
    # -B given with -F is taken as given; above 150000 (inside the flash window) a line says
    # what a full-speed chip makes of it.
    dict(name="-F -E -B230400: the rate as given, and the full-speed bus told",
         args=["-Asim:record=rec.txt,target=none", "-F", "-B230400", "-E"],
         stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n",
         stderr="quillon: fast mode at baud rate 230400: a full-speed adapter (FT232R) cannot "
         "carry the pins' bytes and their samples over USB that fast, so its flash operations "
         "may be clocked below the window; -B150000 or lower keeps them inside, a high-speed "
         "adapter (FT232H, FT2232H) is not limited\n" + RUN_ERR,
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0"],
         record_tail=["FT_Close -> 0", "Sleep 5"]),
    dict(name="-F -E -B140000: no line", args=["-Asim:record=rec.txt,target=none", "-F",
                                                "-B140000", "-E"],
         stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n", stderr=RUN_ERR,
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 140000 -> 0"],
         record_tail=["FT_Close -> 0", "Sleep 5"]),
    # The programming run in fast mode writes by the flash writer in RAM, whose bursts go in the
    # asynchronous stream: at 230400 baud unless -B, the latency timer left alone.
    dict(name="-F: the programming run in the asynchronous stream at 230400 baud",
         args=["-Asim:record=rec.txt,target=none", "-F", "good.mot"],
         stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n", stderr=RUN_ERR,
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_SetBitMode 11 1 -> 0",
                      "FT_Write 4 08 0A 0A 0B -> 0", "Sleep 50"],
         record_tail=["Sleep 50", "FT_Close -> 0", "Sleep 5"]),
    # Reading and verifying clock no flash operation: fast mode keeps the usual rate there, and
    # erasing takes fast mode's own.
    dict(name="-F -R: read back at the usual rate",
         args=["-Asim:record=rec.txt,target=none", "-F", "-Rback.mot"],
         stdout_re="(?s).*", stderr_re="(?s).*",
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0"],
         record_tail=["FT_Close -> 0", "Sleep 5"]),
    dict(name="-F -E: erase at fast mode's rate",
         args=["-Asim:record=rec.txt,target=none", "-F", "-E"],
         stdout_re="(?s).*", stderr_re="(?s).*",
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 150000 -> 0"],
         record_tail=["FT_Close -> 0", "Sleep 5"]),
    dict(name="-F takes no value", args=["-F1", "good.mot", SIM], stdout="", stderr=undefined("-F1"),
         record=None),
    # usb=: the run timed on an emulated chip's USB link, said after the counter line; the run
    # itself is as without it.
    dict(name="usb=ft232r: the run's time on a full-speed link",
         args=["-Asim:record=rec.txt,target=none,usb=ft232r", "good.mot"], stdout=RUN_OUT,
         stderr_re=re.escape(RUN_ERR) + USB_TIMED % "FT232R", **opened()),
    dict(name="usb=ft232h with -F: the run's time on a high-speed link",
         args=["-Asim:target=none,usb=ft232h", "-F", "good.mot"],
         stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n",
         stderr_re=re.escape(RUN_ERR) + USB_TIMED % "FT232H"),
    dict(name="a refused bit mode is told", args=[
        "-Asim:record=rec.txt,target=none,fail=bitmode", "good.mot"],
         stdout=RUN_OUT, stderr=REFUSED_BIT_MODE, record_head=[
             "FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_SetBitMode 11 1 -> 4"],
         record_tail=["FT_Close -> 0", "Sleep 5"]),
    dict(name="an adapter gone before the end is told, after the counter line", args=[
        "-Asim:record=rec.txt,target=none,vanish=100", "good.mot"],
         stdout=RUN_OUT, stderr=lost("FT_Write"),
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_SetBitMode 11 1 -> 0",
                      "FT_Write 4 08 0A 0A 0B -> 0"], record_tail=["FT_Close -> 0", "Sleep 5"]),
    # A write that returns success with fewer bytes taken (the vendor driver's write timeout)
    # lost the rest of the stream: told as a failed write, though the record shows success.
    dict(name="a write that takes fewer bytes than given is a failed write", args=[
        "-Asim:record=rec.txt,target=none,stall=100", "good.mot"],
         stdout=RUN_OUT, stderr=lost("FT_Write"),
         record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_SetBitMode 11 1 -> 0",
                      "FT_Write 4 08 0A 0A 0B -> 0"], record_tail=["FT_Close -> 0", "Sleep 5"]),
    # On POSIX only '-' starts a switch, so an absolute path is a file name.
    dict(name="slash argument is a file name", native_only=True,
         args=[SIM, "{dir}/good.mot"], stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    dict(name="slash argument is a second file", native_only=True,
         args=[SIM, "/B9600", "good.mot"], stdout="", stderr=TWICE, record=None),
    # On Windows '/' starts a switch as well.
    dict(name="slash switches", windows_only=True,
         args=["/Asim:record=rec.txt,target=none", "/b9600", "/T300", "good.mot"],
         stdout=RUN_OUT, stderr=clock_warning(9600) + RUN_ERR, **opened(baud=9600, latency=44)),
    dict(name="slash alone is an undefined option", windows_only=True,
         args=["/", "good.mot", SIM], stdout="", stderr=undefined("/"), record=None),
]

# Help where other programs have taught users to look for it, and the hints of the command line.
HELP_RE = (r"quillon [0-9.]+ - MSP430 flash programmer over an FTDI adapter's pins\n\n"
           r"usage: quillon (?s:.*)Without -S: 0\.\n")
VERSION_RE = r"quillon [0-9]+\.[0-9]+\.[0-9]+ - MSP430 flash programmer over an FTDI adapter's pins\n"
CASES += [
    dict(name="-H prints the help", args=["-H"], stdout_re=HELP_RE, stderr=""),
    dict(name="--help prints the help of -H", args=["--help"], stdout_re=HELP_RE, stderr=""),
    dict(name="-? prints the help of -H", args=["-?"], stdout_re=HELP_RE, stderr=""),
    dict(name="/? prints the help of -H", windows_only=True, args=["/?"], stdout_re=HELP_RE,
         stderr=""),
    # Whatever else is on the line, with -S too: status 0, nothing opened or read.
    dict(name="--help wins over a bad command line", args=["-S", "-X", "--help", "a", "b", SIM],
         stdout_re=HELP_RE, stderr="", record=None),
    dict(name="--version prints the version line", args=["--version"], stdout_re=VERSION_RE,
         stderr=""),
    dict(name="--version with -S and a file", args=["-S", "good.mot", "--version", SIM],
         stdout_re=VERSION_RE, stderr="", record=None),
    # A value apart from its letter: the line that shows it glued, and the command as it was.
    dict(name="-B 230400: glued, then the number is a second file",
         args=["-B", "230400", "good.mot", SIM], stdout="",
         stderr=glued("quillon", "-B230400") + TWICE, record=None),
    dict(name="-b 9600 keeps the spelling", args=[SIM, "-b", "9600"], stdout="", stderr=None,
         stderr_re=re.escape(glued("quillon", "-b9600") + cannot_open("9600")) + SYSTEM_SAYS_RE,
         record=None),
    dict(name="-R back.mot: glued, and -R refused", args=[SIM, "-R", "back.mot"], stdout="",
         stderr="quillon: -R needs the file to read the chip into: -R<file>\n"
                + glued("quillon", "-Rback.mot")
                + "quillon: -R takes no input file: [back.mot]\n", record=None),
    dict(name="-A sim: glued, and the empty driver refused", args=["-A", "sim", "good.mot"],
         stdout="", stderr=undefined_adapter("") + glued("quillon", "-Asim") + TWICE),
    dict(name="-M 1100 with -R", args=[SIM, "-Rb.mot", "-M", "1100"], stdout="",
         stderr="quillon: -M needs the start of main flash in hex, a multiple of 100 from 1100 "
                "to FF00: []\n" + glued("quillon", "-M1100")
                + "quillon: -R takes no input file: [1100]\n", record=None),
    # What follows is no value of the switch: no line.
    dict(name="-B followed by a file name", args=["-B", "good.mot", SIM, "-I"], stdout="",
         stderr="quillon: -I takes no input file: [good.mot]\n", record=None),
    dict(name="-A followed by a file name", args=["-A", "good.mot"], stdout="",
         stderr=undefined_adapter("")),
    dict(name="-B at the end", args=["good.mot", "-B"], native_only=True, stdout_re="(?s).*",
         stderr_re="(?s).*warning: baud rate 0 .*"),
]

# The flash clock window's edges: the warning comes outside it, and the run goes on as asked.
CASES += [
    dict(name="-B%d: %s" % (baud, "warned" if warned else "inside the flash clock window"),
         args=[SIM, "-B%d" % baud, "good.mot"], stdout=RUN_OUT,
         stderr=(clock_warning(baud) if warned else "") + RUN_ERR, **opened(baud=baud))
    for baud, warned in [(128499, True), (128500, False), (238000, False), (238001, True),
                         (921600, True)]
]

# A value below zero goes to the adapter as its 32-bit pattern, as atoi's int would; the warning
# names the value given, and the run goes on.
CASES += [
    dict(name="-B%s: not a positive rate, the run goes on" % text,
         args=[SIM, "-B" + text, "good.mot"], stdout=RUN_OUT,
         stderr=clock_warning(value + 2 ** 32) + RUN_ERR, **opened(baud=value + 2 ** 32))
    for text, value in [("-1", -1), ("-5", -5), ("-230400", -230400), (" -9600x", -9600),
                        ("-2147483648", -2147483648)]
]
