"""The ftdi driver through the real libftdi1, on emulated FTDI chips behind a stand-in libusb.

The program runs with LD_LIBRARY_PATH pointing at the stand-in libusb-1.0.so.0; the emulation
takes its devices from QUILLON_FTDI_EMULATION ("usb" in a case) and writes what crossed the USB
to usb.txt (record=usb.txt): requests, bulk writes ("write A <n> <bytes>") and pin reads ("pins A
<levels>").

- PROGRAM_CASES: every programming case of cases_program through -Aftdi on an FT232R at instant
  pace, and the same run on -Asim: the same output, the same flash, and the same pin stream and
  samples (every byte the pins took, and the levels of every pin read at its place in that
  stream).
- CASES: real-pace runs, the faults, adapter choice, the baud divisors on the wire.
- TESTER_CASES: pinrate through -Aftdi.
"""
import os
import re
import shutil
import subprocess

import cases_program
import cases_tester
from cases_entry import REFUSED_BAUD, REFUSED_BIT_MODE, RUN_ERR, RUN_OUT, clock_warning, lost

USB = "record=usb.txt"
INSTANT = "pace=instant," + USB
NOT_FOUND = ("ftdi: no FTDI adapter found; check the cable, or name its USB ids with "
             "-Aftdi:vid=...,pid=...\n")
DENIED = ("ftdi: permission denied for the adapter's USB device; install the udev rule (see "
          "README) and plug the adapter in again (libftdi1: libusb_open() failed)\n")
BUSY = ("ftdi: the adapter is busy: another program holds it (the kernel's serial driver would "
        "have been detached); close that program (libftdi1: unable to claim usb device. Make "
        "sure the default FTDI driver is not in use)\n")
NOT_DETACHED = ("ftdi: the kernel's serial driver holds the adapter and this program may not "
                "detach it; unbind the driver from the adapter (see README) or run without that "
                "restriction (libftdi1: inappropriate permissions on device!)\n")
DETACHED = ("ftdi: the kernel's serial driver is detached from the adapter for this run; it is "
            "bound again at the end\n")
OPEN_ERROR = "open error\n"


def lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def usb_stream(record):
    """The bytes the pins took and the pin reads, each with the count of bytes before it."""
    data, reads = [], []
    for line in record or []:
        parts = line.split()
        if parts[0] == "write":
            data += parts[3:]
        elif parts[0] == "pins":
            reads.append((len(data), parts[2]))
    return data, reads


def sim_stream(record):
    """The same from the sim adapter's call record (writes and pin reads that succeeded)."""
    data, reads = [], []
    for line in record or []:
        parts = line.split()
        if parts[0] == "FT_Write" and parts[-1] == "0":
            data += parts[2:-2]
        elif parts[0] == "FT_GetBitMode" and parts[2] == "0":
            reads.append((len(data), parts[3]))
    return data, reads


def compare_streams(got, want):
    (got_data, got_reads), (want_data, want_reads) = got, want
    problems = []
    if got_data != want_data:
        at = next((i for i, (a, b) in enumerate(zip(got_data, want_data)) if a != b),
                  min(len(got_data), len(want_data)))
        problems.append("pin stream differs from byte %d (%d bytes, want %d)"
                        % (at, len(got_data), len(want_data)))
    if got_reads != want_reads:
        at = next((i for i, (a, b) in enumerate(zip(got_reads, want_reads)) if a != b),
                  min(len(got_reads), len(want_reads)))
        problems.append("pin read %d differs: got %r, want %r (%d reads, want %d)"
                        % (at, got_reads[at:at + 1], want_reads[at:at + 1], len(got_reads),
                           len(want_reads)))
    return problems


# ---- The programming table, through -Aftdi and compared with -Asim ----

def record_as_sim(usb_record, path):
    """The bytes the pins took, written as the sim adapter's FT_Write lines, for the checks of a
    case that reads the sim's call record."""
    with open(path, "w") as f:
        for line in usb_record or []:
            parts = line.split()
            if parts[0] == "write":
                f.write("FT_Write %s %s -> 0\n" % (parts[2], " ".join(parts[3:])))


def through_ftdi(case):
    sim_options = case["args"][0][len("-Asim:"):]
    rest = case["args"][1:]
    faults = [o for o in sim_options.split(",") if o.startswith(("vanish=", "fail="))]
    # The emulation keeps its own record (usb.txt); the sim's, where a check reads it, is made
    # from that.
    sim_record = [o[len("record="):] for o in sim_options.split(",") if o.startswith("record=")]
    usb_options = ",".join(o for o in sim_options.split(",") if not o.startswith("record="))

    def setup(folder, target):
        settled = case["setup"](folder, target)
        if isinstance(settled, str):
            return settled
        # The same files for the -Asim run, before this run changes chip.bin.
        twin = os.path.join(folder, "sim")
        os.mkdir(twin)
        for name in ("prog.mot", "chip.bin"):
            if os.path.exists(os.path.join(folder, name)):
                shutil.copyfile(os.path.join(folder, name), os.path.join(twin, name))
        check = settled.get("check")
        settled = dict(settled)
        if "fail=open" in faults:
            settled["stderr"] = NOT_FOUND

        def compare(folder, target, proc):
            for name in sim_record:
                record_as_sim(lines(os.path.join(folder, "usb.txt")), os.path.join(folder, name))
            problems = check(folder, target, proc) if check else []
            sim = subprocess.run([target.exe, "-Asim:%s,record=rec.txt" % sim_options] + rest,
                                 cwd=twin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, timeout=120)
            if proc.stdout != sim.stdout:
                problems.append("stdout differs from -Asim:\n    got  %r\n    sim  %r"
                                % (proc.stdout[-300:], sim.stdout[-300:]))
            if "fail=open" not in faults and proc.stderr != sim.stderr:
                problems.append("stderr differs from -Asim: %r, sim %r" % (proc.stderr, sim.stderr))
            for memory in ("chip.bin",):
                a, b = os.path.join(folder, memory), os.path.join(twin, memory)
                if os.path.exists(a) != os.path.exists(b) or (
                        os.path.exists(a) and open(a, "rb").read() != open(b, "rb").read()):
                    problems.append("%s differs from the -Asim run" % memory)
            # A write cut short by the unplug shows its whole call in the sim record: the
            # streams are compared where both sides have every byte.
            if not any(f.startswith("vanish=") for f in faults):
                problems += compare_streams(usb_stream(lines(os.path.join(folder, "usb.txt"))),
                                            sim_stream(lines(os.path.join(twin, "rec.txt"))))
            return problems

        settled["check"] = compare
        return settled

    return dict(case, name="ftdi: " + case["name"], args=["-Aftdi"] + rest, setup=setup,
                usb="%s,%s" % (INSTANT, usb_options))


# 128,000 baud is no rate an FT232R can make: its divisor of 23.5 gives 127,660 baud, and the
# flash clock the chip sees follows that rate, not the one asked for (a case of its own below).
NOT_ON_FT232R = {"F149 at -B128000: written, the excess recorded"}


def inexact_rate(chip):
    settled = cases_program.too_slow(chip, 127660, False)
    return dict(settled, stderr=cases_program.clock_warning(128000))


PROGRAM_CASES = [through_ftdi(c) for c in cases_program.CASES if c["name"] not in NOT_ON_FT232R] + [
    dict(cases_program.case("F149 at -B128000: the FT232R runs at 127660 baud, recorded so",
                            inexact_rate, "state=state.txt", ["-B128000"]),
         args=["-Aftdi", "-B128000", "prog.mot"], usb=INSTANT + ",flash=chip.bin,state=state.txt")]


# Fast mode (-F) through -Aftdi on the emulated FT232R, against the -F run on -Asim: the
# programming run's flash writer in RAM in the asynchronous stream, the reads in synchronous
# bit-bang. A vanishing adapter is told in each driver's own words, so those cases are left
# to the sim's fast table.
def fast_through_ftdi(case):
    fast_case = cases_program.fast(case)
    fast_case = dict(fast_case, args=[case["args"][0], "-F"] + case["args"][1:])
    return dict(through_ftdi(fast_case), name="ftdi -F: " + case["name"])


FAST_CASES = [fast_through_ftdi(c) for c in cases_program.CASES
              if c["name"] not in NOT_ON_FT232R and cases_program.fast_alike(c)
              and "vanish=" not in c["options"]]


# ---- Real pace, faults, choice, divisors ----

def reads_behind(folder, target, proc):
    """Every pin read was served after the FIFO had drained: the emulation marks a read that
    found written bytes still waiting with "behind N"."""
    reads = [line for line in lines(os.path.join(folder, "usb.txt")) or []
             if line.startswith("pins ")]
    behind = [line for line in reads if " behind " in line]
    if not reads:
        return ["no pin read in usb.txt"]
    if behind:
        return ["%d of %d pin reads came before the FIFO had drained, the first: %r"
                % (len(behind), len(reads), behind[0])]
    return []


def real_pace(name, build, usb):
    """A programming case of cases_program at real pace (4 bytes a second per baud)."""
    base = cases_program.case(name, build)

    def setup(folder, target):
        settled = base["setup"](folder, target)
        if isinstance(settled, str):
            return settled
        check = settled["check"]
        return dict(settled, check=lambda folder, target, proc: (
            check(folder, target, proc) + reads_behind(folder, target, proc)))

    return dict(base, name="real pace: " + name, args=["-Aftdi", "prog.mot"], setup=setup,
                usb="flash=chip.bin,%s,%s" % (USB, usb))


def small_image(chip):
    code = chip.random_bytes(600)
    chip.mot(chip.srec_cat([(0xF100, code), (0xFFFE, b"\x00\xF1")]))
    return dict(stdout_counted=chip.written())


def record_has(*wanted, absent=()):
    """The USB record holds these lines in this order (others between them), none of `absent`."""
    def check(folder, target, proc):
        got = lines(os.path.join(folder, "usb.txt")) or []
        problems = []
        position = 0
        for line in wanted:
            try:
                position = got.index(line, position) + 1
            except ValueError:
                problems.append("usb.txt lacks %r (in order); it has %r" % (line, got[:12]))
                break
        problems += ["usb.txt has %r" % line for line in absent if line in got]
        return problems
    return check


def quillon(name, args, usb, **expect):
    # With nothing on the pins a run that reaches the identification says so.
    expect.setdefault("stderr", RUN_ERR if expect.get("stdout") == RUN_OUT else "")
    # A rate outside the flash clock's window is warned of first.
    for arg in args:
        baud = int(arg[2:]) & 0xFFFFFFFF if arg.startswith("-B") else 230400
        if not 128500 <= baud <= 238000:
            expect["stderr"] = clock_warning(baud) + expect["stderr"]
    return dict(name=name, args=args, usb=usb, **expect)


def vendor_rate(chip, baud):
    """The rate the vendor's driver gives the chip for a baud setting: the chip divides its
    base clock (3 MHz on the FT232R, 12 MHz on the high-speed chips) by a divisor in eighths,
    the nearest one to the rate asked for; a divisor of 1 is the full base rate."""
    base = 3000000 if chip == "ft232r" else 12000000
    eighths = max(8, (16 * base // baud + 1) // 2)
    return (2 * base * 8 // eighths + 1) // 2


def divisor(chip, baud, value, index):
    """The baud-rate request libftdi1 sends for -B<baud> on this chip, decoded by the emulated
    chip to the rate the vendor's driver would have set."""
    rate = vendor_rate(chip, baud)
    return quillon("%s -B%d: divisor %s %s is %d baud" % (chip, baud, value, index, rate),
                   ["-Aftdi", "-B%d" % baud, "good.mot"], "chip=%s,target=none,%s" % (chip, INSTANT),
                   stdout=RUN_OUT, check=record_has("baud A %s %s -> %d" % (value, index, rate)))


locked = cases_program.not_identified(
    "the JTAG fuse is blown: this device cannot be programmed by JTAG")


THREE = "serial=AAA1;serial=BBB2,chip=ft2232h;serial=CCC3,chip=ft232h"
FOUND_THREE = ("ftdi: found:\n  0 0403:6001 AAA1 FT232R USB UART\n"
               "  1 0403:6010 BBB2 Dual RS232-HS\n  2 0403:6014 CCC3 Single RS232-HS\n")


def chosen(serial, port="A"):
    """The run claimed this port of the device with this serial, and no other device: each
    device has its own record file."""
    def check(folder, target, proc):
        problems = []
        for other in ("AAA1", "BBB2", "CCC3"):
            got = lines(os.path.join(folder, "usb-%s.txt" % other)) or []
            claimed = [line for line in got if line.startswith("claim ")]
            want = ["claim " + port] if other == serial else []
            if claimed != want:
                problems.append("%s: claimed %r, want %r" % (other, claimed, want))
        return problems
    return check


def three(choice=""):
    return ";".join(device + ",target=none,pace=instant,record=usb-%s.txt" % device.split(",")[0][7:]
                    for device in THREE.split(";"))


def as_simulated_chip(chip, args):
    """The run gives what -Asim gives with the same chip on its USB link: the same output and
    the same bytes on the pins, the levels held to the chip's own packet of samples at each
    resolve (the simulated chip's tests show those sizes), told to the link by libftdi1."""
    def check(folder, target, proc):
        twin = os.path.join(folder, "sim")
        os.mkdir(twin)
        sim = subprocess.run([target.exe, "-Asim:record=rec.txt,usb=%s" % chip] + args,
                             cwd=twin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=120)
        problems = []
        if proc.stdout != sim.stdout:
            problems.append("stdout differs from -Asim:usb=%s:\n    got  %r\n    sim  %r"
                            % (chip, proc.stdout, sim.stdout))
        return problems + compare_streams(usb_stream(lines(os.path.join(folder, "usb.txt"))),
                                          sim_stream(lines(os.path.join(twin, "rec.txt"))))
    return check


FAST_READ_BACK = ["-F", "-Rback.mot", "-MFE00"]

CASES = [
    # Fast mode's read back pads each resolve to the chip's packet: 510 samples on a high-speed
    # chip, 62 on the FT232R (the fast table compares every -F run on it with -Asim).
    quillon("-F -R on an FT232H: the stream of the simulated FT232H", ["-Aftdi"] + FAST_READ_BACK,
            "chip=ft232h," + INSTANT, stdout=None, stderr="",
            check=as_simulated_chip("ft232h", FAST_READ_BACK)),
    quillon("-F -R on an FT232R: the stream of the simulated FT232R", ["-Aftdi"] + FAST_READ_BACK,
            INSTANT, stdout=None, stderr="", check=as_simulated_chip("ft232r", FAST_READ_BACK)),
    real_pace("a small image, pins read at once after the write", small_image, "serve=0"),
    real_pace("a small image, pins read 300 us after the write", small_image, "serve=300"),
    real_pace("a locked device", locked, "locked"),
    quillon("real pace: nothing on the pins", ["-Aftdi", "good.mot"], "target=none," + USB,
            stdout=RUN_OUT, check=reads_behind),
    real_pace("a small image on an FT232H (1 KiB FIFO), pins read 100 us after the write",
              small_image, "chip=ft232h,serve=100"),
    # Faults.
    quillon("no device: what was found is said", ["-Aftdi", "good.mot"], "none",
            stdout=OPEN_ERROR, stderr=NOT_FOUND),
    quillon("permission denied: the udev rule", ["-Aftdi", "good.mot"], "fail=denied," + USB,
            stdout=OPEN_ERROR, stderr=DENIED),
    quillon("another program holds the adapter", ["-Aftdi", "good.mot"],
            "fail=busy,target=none," + INSTANT, stdout=OPEN_ERROR, stderr=BUSY),
    quillon("the serial driver is detached for the run and bound again after it",
            ["-Aftdi", "good.mot"], "fail=kernel,target=none," + INSTANT, stdout=RUN_OUT,
            stderr=DETACHED + RUN_ERR, check=record_has("detach A", "claim A", "release A", "reattach A")),
    quillon("the serial driver may not be detached: said, and it stays bound",
            ["-Aftdi", "good.mot"], "fail=kernel,fail=detach,target=none," + INSTANT,
            stdout=OPEN_ERROR, stderr=NOT_DETACHED,
            check=record_has("detach A denied", absent=["claim A", "reattach A"])),
    quillon("busy after the serial driver was detached: the driver is bound again",
            ["-Aftdi", "good.mot"], "fail=kernel,fail=busy,target=none," + INSTANT,
            stdout=OPEN_ERROR, stderr=BUSY, check=record_has("detach A", "reattach A")),
    quillon("unplugged with the serial driver detached: nothing to give back, no hang",
            ["-Aftdi", "good.mot"], "fail=kernel,vanish=300,target=none," + INSTANT,
            stdout=RUN_OUT, stderr=DETACHED + lost("FT_Write"),
            check=record_has("detach A", "unplugged after 300 bytes", absent=["reattach A"])),
    quillon("unplugged before the end: the run ends, the loss is said", ["-Aftdi", "good.mot"],
            "vanish=300,target=none," + INSTANT, stdout=RUN_OUT, stderr=lost("FT_Write"),
            check=record_has("unplugged after 300 bytes")),
    quillon("unplugged at once: every call fails without a hang", ["-Aftdi", "good.mot"],
            "vanish=0,target=none," + INSTANT, stdout=RUN_OUT, stderr=lost("FT_Write")),
    # libftdi1 reports a bulk write that timed out as a failure; the adapter still answers.
    quillon("a write that times out: the failed call is said", ["-Aftdi", "good.mot"],
            "halt=300,target=none," + INSTANT, stdout=RUN_OUT,
            stderr=RUN_ERR + "an adapter call failed (FT_Write first): the target's state is "
                             "unknown\n", check=record_has("timeout A after 2 of 3 bytes")),
    quillon("a stalled baud-rate request", ["-Aftdi", "good.mot"],
            "fail=baud,target=none," + INSTANT, stdout=RUN_OUT, stderr=RUN_ERR + REFUSED_BAUD),
    quillon("a stalled bit-mode request", ["-Aftdi", "good.mot"],
            "fail=bitmode,target=none," + INSTANT, stdout=RUN_OUT, stderr=REFUSED_BIT_MODE),
    quillon("a rate above the FT232R's", ["-Aftdi", "-B4000000", "good.mot"],
            "target=none," + INSTANT, stdout=RUN_OUT,
            stderr="ftdi: the adapter cannot run at 4000000 baud (libftdi1: Unsupported baudrate."
                   " Note: bitbang baudrates are automatically multiplied by 4)\n" + RUN_ERR +
                   REFUSED_BAUD,
            check=record_has("baud A 4138 0000 -> 9600", absent=["baud A 0000 0000 -> 3000000"])),
    quillon("-B0 is no rate", ["-Aftdi", "-B0", "good.mot"], "target=none," + INSTANT,
            stdout=RUN_OUT, stderr="ftdi: the adapter cannot run at 0 baud\n" + RUN_ERR + REFUSED_BAUD),
    quillon("-B-1 is no rate", ["-Aftdi", "-B-1", "good.mot"], "target=none," + INSTANT,
            stdout=RUN_OUT,
            stderr="ftdi: the adapter cannot run at 4294967295 baud\n" + RUN_ERR + REFUSED_BAUD),
    # The divisors, decoded as the chip takes them.
    divisor("ft232r", 230400, "000D", "0000"),
    divisor("ft232r", 115200, "001A", "0000"),
    divisor("ft232r", 921600, "8003", "0000"),
    divisor("ft232r", 3000000, "0000", "0000"),
    divisor("ft2232h", 230400, "C034", "0201"),
    divisor("ft2232h", 115200, "C068", "0201"),
    divisor("ft2232h", 921600, "000D", "0201"),
    divisor("ft2232h", 3000000, "0004", "0201"),
    # Adapter choice.
    quillon("list: one line per adapter, no pins touched", ["-Aftdi:list", "good.mot"], three(),
            stdout="0 0403:6001 AAA1 FT232R USB UART\n1 0403:6010 BBB2 Dual RS232-HS\n"
                   "2 0403:6014 CCC3 Single RS232-HS\n",
            check=lambda folder, target, proc: [
                "a device was claimed" for s in ("AAA1", "BBB2", "CCC3")
                if "claim A" in (lines(os.path.join(folder, "usb-%s.txt" % s)) or [])]),
    quillon("list with no adapter: nothing listed, what to do is said", ["-Aftdi:list"], "none",
            stdout="", stderr=NOT_FOUND),
    quillon("-S: list with no adapter ends with the no-adapter status", ["-S", "-Aftdi:list"],
            "none", stdout="", stderr=NOT_FOUND, exit=3),
    quillon("-S after the list: the same status", ["-Aftdi:list", "-s"], "none", stdout="",
            stderr=NOT_FOUND, exit=3),
    quillon("-S: a list that finds adapters ends with 0", ["-S", "-Aftdi:list"], three(),
            stdout="0 0403:6001 AAA1 FT232R USB UART\n1 0403:6010 BBB2 Dual RS232-HS\n"
                   "2 0403:6014 CCC3 Single RS232-HS\n"),
    quillon("list with custom ids", ["-Aftdi:list,vid=1234,pid=ABCD"], "vid=1234,pid=abcd,serial=X9",
            stdout="0 1234:abcd X9 FT232R USB UART\n"),
    quillon("no option: the first adapter", ["-Aftdi", "good.mot"], three(), stdout=RUN_OUT,
            check=chosen("AAA1")),
    quillon("serial= picks among several", ["-Aftdi:serial=CCC3", "good.mot"], three(),
            stdout=RUN_OUT, check=chosen("CCC3")),
    quillon("index= picks among several", ["-Aftdi:index=1", "good.mot"], three(), stdout=RUN_OUT,
            check=chosen("BBB2")),
    quillon("pid= picks by product id", ["-Aftdi:pid=6014", "good.mot"], three(), stdout=RUN_OUT,
            check=chosen("CCC3")),
    quillon("interface=B on the dual-port chip", ["-Aftdi:serial=BBB2,interface=b", "good.mot"],
            three(), stdout=RUN_OUT, check=chosen("BBB2", "B")),
    quillon("a serial nobody has: refused, what was found is listed",
            ["-Aftdi:serial=ZZZ9", "good.mot"], three(), stdout=OPEN_ERROR,
            stderr="ftdi: no adapter has the serial number 'ZZZ9'\n" + FOUND_THREE),
    quillon("a serial two adapters have: refused", ["-Aftdi:serial=AAA1", "good.mot"],
            "serial=AAA1,target=none;serial=AAA1,chip=ft232h,target=none", stdout=OPEN_ERROR,
            stderr="ftdi: more than one adapter has the serial number 'AAA1'\nftdi: found:\n"
                   "  0 0403:6001 AAA1 FT232R USB UART\n  1 0403:6014 AAA1 Single RS232-HS\n"),
    quillon("an index beyond the adapters: refused", ["-Aftdi:index=3", "good.mot"], three(),
            stdout=OPEN_ERROR,
            stderr="ftdi: there is no adapter 3 among the 3 that match\n" + FOUND_THREE),
    quillon("interface=B on a single-port chip: refused",
            ["-Aftdi:serial=AAA1,interface=B", "good.mot"], three(), stdout=OPEN_ERROR,
            stderr="ftdi: adapter 0403:6001 has 1 port; there is no interface B\n"),
    quillon("interface=C on the dual-port chip: refused",
            ["-Aftdi:serial=BBB2,interface=C", "good.mot"], three(), stdout=OPEN_ERROR,
            stderr="ftdi: adapter 0403:6010 has 2 ports; there is no interface C\n"),
    dict(real_pace("the MSP430 on port B of an FT2232H, chosen by interface=B", small_image,
                   "chip=ft2232h,port=B,pace=instant"),
         name="the MSP430 on port B of an FT2232H, chosen by interface=B",
         args=["-Aftdi:interface=B", "prog.mot"]),
    quillon("custom ids: found only when named", ["-Aftdi:vid=1234,pid=ABCD", "good.mot"],
            "vid=1234,pid=abcd,target=none," + INSTANT, stdout=RUN_OUT),
    quillon("custom ids are not among the usual ones", ["-Aftdi", "good.mot"],
            "vid=1234,pid=abcd,target=none," + INSTANT, stdout=OPEN_ERROR, stderr=NOT_FOUND),
] + [
    # Bad options: one message each, nothing opened (no USB record at all).
    quillon("bad option %s" % option, ["-Aftdi:" + option, "good.mot"], USB, stdout="",
            stderr=message + "\n",
            check=lambda folder, target, proc: ["the USB was used"]
            if os.path.exists(os.path.join(folder, "usb.txt")) and lines(
                os.path.join(folder, "usb.txt")) else [])
    for option, message in [
        ("vid=", "ftdi: bad value in option 'vid=' (a USB vendor id, hex 1 to FFFF)"),
        ("vid=10000", "ftdi: bad value in option 'vid=10000' (a USB vendor id, hex 1 to FFFF)"),
        ("pid=xyz", "ftdi: bad value in option 'pid=xyz' (a USB product id, hex 1 to FFFF)"),
        ("serial=", "ftdi: bad value in option 'serial=' (the adapter's serial number)"),
        ("index=-1", "ftdi: bad value in option 'index=-1' (a number from 0)"),
        ("interface=E", "ftdi: bad value in option 'interface=E' (a port letter, A to D)"),
        ("interface=AB", "ftdi: bad value in option 'interface=AB' (a port letter, A to D)"),
        ("speed=9", "ftdi: unknown option 'speed=9'"),
        ("vid=403,,pid=6001,index=", "ftdi: bad value in option 'index=' (a number from 0)"),
    ]
]


# ---- pinrate ----

def tester(name, args, keys, usb, want, **expect):
    """pinrate through -Aftdi: the pin stream and reads equal those of the sim record `want`
    (None: not compared)."""
    def check(folder, target, proc):
        if want is None:
            return []
        return compare_streams(usb_stream(lines(os.path.join(folder, "usb.txt"))),
                               sim_stream(want))
    expect.setdefault("stderr", "")
    return dict(name="pinrate: " + name, args=["-Aftdi"] + args, stdin_file=keys, usb=usb,
                check=check, **expect)


def stream(settings):
    return dict(want=settings["record"], stdout_re=settings["stdout_re"])


TESTER_CASES = [
    tester("7 write passes: one full queue, the close writes the rest", [], b"k" * 7, INSTANT,
           **stream(cases_tester.write_test(7))),
    tester("2400 baud at real pace: a full batch in chunks that never time out", ["-B2400"],
           b"k" * 7, USB, **stream(cases_tester.write_test(7, baud=2400))),
    tester("3 read passes", ["-O1"], b"kkk", INSTANT, **stream(cases_tester.read_test(3))),
    tester("read passes at real pace", ["-O1", "-T2"], b"k", USB,
           **stream(cases_tester.read_test(1, latency=2))),
    tester("the adapter is lost: the passes stop, the loss is said", [], b"k" * 40,
           "vanish=100000," + INSTANT, None, stderr=lost("FT_Write"),
           stdout_re=r"(past time = \d+\n){13}gdwTck=130000, gdwTdo=0\n"),
    dict(name="pinrate: a stalled baud-rate request fails the open", args=["-Aftdi"],
         stdin_file=b"", usb="fail=baud," + INSTANT, stdout="FT_SetBaudRate error\n", stderr=""),
    dict(name="pinrate: a stalled bit-mode request fails the open", args=["-Aftdi"],
         stdin_file=b"", usb="fail=bitmode," + INSTANT, stdout="FT_SetBitMode error\n",
         stderr=""),
]
