"""The link tester's command line and passes: arguments and keys -> output, call record, exit 0.

Standard input is the keyboard: each byte is a key, and the end of input reads as Escape. The
key test comes at the start of every pass, so N bytes other than Escape followed by the end of
input give exactly N passes: the bytes are dropped one at the start of each of passes 1 to N,
and the end is seen at the start of pass N + 1, which therefore does not run. So 'ab' gives 2
passes. That holds when every byte is waiting before the first pass, which is why the keys are
given as a file: from a pipe (printf 'ab' | pinrate) a pass that finds no byte yet simply runs,
and the count can only grow.

The times are not checked, only the shape of their lines ("stdout_re"). A case with "record"
expects the sim adapter's call record (rec.txt) to be exactly these lines; None means the
adapter was never opened.
"""
import re

from cases_entry import SIM_VALUES

UNDEFINED = "定義されていないｵﾌﾟｼｮﾝが設定されてます。\n"


def undefined(switch):
    """The fixed message of an undefined switch, and the line that names it."""
    return UNDEFINED + "pinrate: undefined switch [%s]; pinrate -H lists the switches\n" % switch
USAGE_RE = (r"usage: \S*pinrate(\.exe)? \[-on\] \[-bn\] \[-tn\]\n"
            + re.escape("            |     |     +--- Latency Timer value (2-255)\n"
                        "            |     +--------- Baudrate (300-9216000)\n"
                        "            +--------------- operation (0:write, 1:read)\n"))


def undefined_adapter(name):
    return "定義されていないｱﾀﾞﾌﾟﾀ[%s]が指定されてます。\n" % name


SIM = "-Asim:record=rec.txt,target=none"
QUEUE = 63448
WRITE_PASS = 10000
READ_PASS = 1000
# A pin sample with nothing attached: outputs low, the inputs read high (0xFF & ~0xAC).
SAMPLE = "FT_GetBitMode -> 0 53"


def write(count):
    """The FT_Write of `count` bytes of the test pattern, which starts every write with 0xAC
    (each write holds an even number of bytes)."""
    return "FT_Write %d %s -> 0" % (count, " ".join(["AC", "00"] * (count // 2)))


def run(calls, baud=921600, latency=None):
    """The adapter's calls of a run: the strict open with mask 0xAC (172), the passes, the close
    (the final flush among the calls, then the 50 ms pause)."""
    lines = ["FT_Open 0 -> 0", "FT_SetBaudRate %d -> 0" % baud, "FT_SetBitMode 172 1 -> 0"]
    if latency is not None:
        lines += ["FT_GetLatencyTimer -> 0 16", "FT_SetLatencyTimer %d -> 0" % latency]
    lines += calls + ["Sleep 50"]
    if latency is not None:
        lines += ["FT_SetLatencyTimer 16 -> 0"]
    return lines + ["FT_Close -> 0"]


def write_test(passes, **settings):
    """Record and output of `passes` write passes: every full queue is written as it fills,
    the close writes the rest."""
    total = WRITE_PASS * passes
    calls = [write(QUEUE)] * (total // QUEUE)
    if total % QUEUE:
        calls.append(write(total % QUEUE))
    return dict(record=run(calls, **settings),
                stdout_re=r"(past time = \d+\n){%d}gdwTck=%d, gdwTdo=0\n" % (passes, total))


def read_test(passes, **settings):
    """Record and output of `passes` read passes: one pin sample each, nothing written."""
    return dict(record=run([SAMPLE] * (READ_PASS * passes), **settings),
                stdout_re=r"(past time = \d+\n){%d}gdwTck=0, gdwTdo=%d\n"
                % (passes, READ_PASS * passes))


def seventh_pass_lasts(pace, baud):
    """The 7th write pass holds the first write of a full queue. Only a lower bound is checked,
    less a timer tick of the system (GetTickCount moves in steps of up to 16 ms)."""
    least = QUEUE * 1000 // (pace * baud) - 16

    def check(folder, target, proc):
        times = [int(t) for t in re.findall(r"past time = (\d+)", target.decode(proc.stdout))]
        if len(times) == 7 and times[6] < least:
            return ["the 7th pass took %d ms, less than %d ms" % (times[6], least)]
        return []
    return check


def case(name, args, keys=b"k", **expect):
    """One pass unless the keys say otherwise; nothing on standard error unless expected."""
    expect.setdefault("stderr", "")
    return dict(name=name, args=args, stdin_file=keys, **expect)


def usage(name, args, stderr, **flags):
    return case(name, args, stderr=stderr, stdout_re=USAGE_RE, record=None, **flags)


CASES = [
    # Options.
    case("defaults: write test, 921600 baud, latency untouched", [SIM], **write_test(1)),
    case("-o1 selects the read test", [SIM, "-o1"], **read_test(1)),
    case("-O7 selects the read test", [SIM, "-O7"], **read_test(1)),
    case("-O without a value is the write test", [SIM, "-O"], **write_test(1)),
    case("-Ox is the write test", [SIM, "-Ox"], **write_test(1)),
    case("-O0 is the write test", [SIM, "-O0"], **write_test(1)),
    case("a later option overrides an earlier one", [SIM, "-O1", "-O0"], **write_test(1)),
    case("-b sets the baud rate", [SIM, "-b9600"], **write_test(1, baud=9600)),
    case("-B reads its value as atoi", [SIM, "-B 1200x"], **write_test(1, baud=1200)),
    case("-T256 leaves the latency timer", [SIM, "-T256"], **write_test(1)),
    case("-T300 sets the latency timer to 44, restored at close", [SIM, "-t300", "-O1"],
         **read_test(1, latency=44)),
    # Values beyond int saturate, as the Microsoft runtime's atoi has them, on every platform:
    # glibc's wraps 4294967296 to 0 (the write test) and 4294967340 to 44.
    case("-O4294967296 saturates: the read test", [SIM, "-O4294967296"], **read_test(1)),
    case("-B and -T beyond int saturate", [SIM, "-B99999999999", "-T4294967340", "-O1"],
         **read_test(1, baud=2147483647, latency=255)),
    usage("a bad sim option is named before anything is opened", [SIM + ",vanish=abc"],
          "sim: bad value in option 'vanish=abc'\n" + SIM_VALUES["vanish"]),
    case("a stray argument is ignored", ["stray", SIM, "x.mot"], **write_test(1)),
    usage("two undefined letters: two messages, one usage", ["-x", SIM, "-Z5"],
          undefined("-x") + undefined("-Z5")),
    usage("a lone dash is undefined", [SIM, "-"], undefined("-")),
    usage("an unknown adapter is a failed option", ["-Afoo:bar"], undefined_adapter("foo")),
    usage("every bad option is told, in order", ["-Afoo", "-Q"],
          undefined_adapter("foo") + undefined("-Q")),
    # Help and the hints of the command line, as quillon has them.
    case("-H prints the usage and runs nothing", [SIM, "-H"], stdout_re=USAGE_RE, record=None),
    case("--help prints the usage", ["--help", "-X"], stdout_re=USAGE_RE, record=None),
    case("-? prints the usage", ["-?"], stdout_re=USAGE_RE, record=None),
    case("--version prints the version line", ["--version", SIM],
         stdout_re=r"pinrate [0-9]+\.[0-9]+\.[0-9]+ - FTDI adapter bit-bang pin-rate tester\n",
         record=None),
    usage("-B 9600: glued, then the usage for the undefined switch", ["-B", "9600", SIM, "-Q"],
          "pinrate: a switch's value is glued to its letter, as in -B9600\n" + undefined("-Q")),
    # On POSIX only '-' starts a switch: "/O1" is a stray argument.
    case("/O1 is a stray argument", [SIM, "/O1"], native_only=True, **write_test(1)),
    case("/O1 selects the read test", [SIM, "/O1"], windows_only=True, **read_test(1)),
    usage("a lone slash is undefined", [SIM, "/"], undefined("/"), windows_only=True),
    # Keys and passes.
    case("Escape waiting before the first pass: no time, counters 0 and 0", [SIM], keys=b"\x1b",
         stdout="gdwTck=0, gdwTdo=0\n", record=run([])),
    case("end of input before the first pass reads as Escape", [SIM, "-O1"], keys=b"",
         stdout="gdwTck=0, gdwTdo=0\n", record=run([])),
    case("keys other than Escape do not stop: 'ab' then the end is 2 passes", [SIM],
         keys=b"ab", **write_test(2)),
    case("Escape stops; the keys after it stay unread", [SIM], keys=b"a\x1bbc", **write_test(1)),
    case("39 write passes: six full queues, the close writes the rest", [SIM],
         keys=b"k" * 39, **write_test(39)),
    case("3 read passes", [SIM, "-O1"], keys=b"k\r\n", **read_test(3)),
    # Paced pins: the pass that writes the queue lasts at least as long as the pins take for it.
    case("paced pins: the 7th write pass lasts as long as the queue's bytes",
         [SIM + ",pace=1", "-B100000"], keys=b"k" * 7, check=seventh_pass_lasts(1, 100000),
         **write_test(7, baud=100000)),
    # Strict open: the failure is told, nothing else happens, no counter line.
    case("adapter not found", ["-Asim:record=rec.txt,fail=open"], keys=b"",
         stdout="open error\n", record=["FT_Open 0 -> 2"]),
    case("baud rate refused", ["-Asim:record=rec.txt,target=none,fail=baud"], keys=b"",
         stdout="FT_SetBaudRate error\n",
         record=["FT_Open 0 -> 0", "FT_SetBaudRate 921600 -> 4", "FT_Close -> 0"]),
    case("bit mode refused", ["-Asim:record=rec.txt,target=none,fail=bitmode", "-B300"],
         keys=b"", stdout="FT_SetBitMode error\n",
         record=["FT_Open 0 -> 0", "FT_SetBaudRate 300 -> 0", "FT_SetBitMode 172 1 -> 4",
                 "FT_Close -> 0"]),
]
