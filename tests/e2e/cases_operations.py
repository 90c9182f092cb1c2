"""The operations besides the programming run, on the simulated MSP430, through the built program:
identify (-I), erase only (-E), verify only (-V), read back (-R), help (-H), the strict exit
status (-S), the diagnosis of a failed connect, and a stop request in the middle of a run.

Each case checks the exact output (up to the counter line), standard error, the exit status and
the memory the simulated device ends with (chip.bin). Read-back files are turned into binaries
by srec_cat, which nobody here wrote, before they are compared with the chip.
"""
import os
import re
import subprocess

from cases_program import (cut_short_run, BLOCK, ERASED, FLASH_START, HEAD, INFO_END, MEMORY, NOT_IDENTIFIED,
                           SEGMENT_A, calibration, calibration_problems, chip_case,
                           compare_flash, data_record_at, fast, join, records, resum,
                           segment_a_note, tool)

INFO = range(0x1000, 0x1100)

def flash_line(start):
    """The line of -I that gives the map of the largest part behind the id."""
    return ("flash 0x%04X-0xFFFF and information memory 0x1000-0x10FF (the largest part behind "
            "the id)\n" % start)


IDENTIFIED = "initialize OK\nGet Device\ndevice 0xF149, MSP430F13x/F14x, table row 0\n" \
             "JTAG id 0x89, JTAG fuse intact\n" + flash_line(0x1100)
OPENED = "initialize OK\nGet Device\n"
# The end of the record of a run with -T5 whose adapter is given back: latency timer, close.
GIVEN_BACK = ["FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"]
CLOSED = ["Sleep 50"] + GIVEN_BACK + ["Sleep 5"]
NOT_WRITTEN = "quillon: [%s] was not written\n"
NO_INPUT = "入力ﾌｧｲﾙの指定がありません。\n"

# Exit statuses of -S.
USAGE, NO_ADAPTER, NOT_FOUND, ERASE_CHECK, WRITE, INTERRUPTED = 2, 3, 4, 5, 6, 7


def say(text):
    return "quillon: " + text + "\n"


def read_blocks(main_start):
    """The blocks a read back takes: information memory, then main flash to 0xFFFF."""
    return [0x1000] + list(range(main_start, MEMORY, BLOCK))


def srec_to_memory(chip, name):
    """The 64 KiB a file of S-records describes, by srec_cat; erased where it holds nothing."""
    out = name + ".bin"
    chip.run([tool("srec_cat"), name, "-fill", "0xFF", "0", "0x10000", "-o", out, "-binary"])
    data = chip.read(out)
    return data + bytes([ERASED]) * (MEMORY - len(data))


def programmed_chip(chip, name="chip.bin"):
    """A chip whose every flash byte holds a random program, one block of it erased."""
    memory = bytearray(FLASH_START) + bytearray(chip.random_bytes(MEMORY - FLASH_START))
    memory[0xC300:0xC400] = bytes([ERASED]) * BLOCK
    with open(chip.path(name), "wb") as f:
        f.write(memory)
    return bytes(memory)


# ---- identify, erase, verify ----

def identify(chip):
    chip.prefill()
    chip.untouched()
    return dict(stdout_counted=IDENTIFIED)


def identify_as(id_line, flash_start):
    """Identify on a chip with another identifier: its family, its row of the table and the
    flash of the largest part behind it."""
    def build(chip):
        chip.prefill()
        chip.untouched()
        return dict(stdout_counted=OPENED + id_line + "\nJTAG id 0x89, JTAG fuse intact\n" +
                    flash_line(flash_start))
    return build


def erase_failed(chip):
    """The adapter is lost during the check of main memory, after the erase: the signature
    cannot be read, so the check fails; the chip ends erased."""
    chip.prefill()
    return dict(stdout_counted=HEAD.replace("Erase Check low address\n", "") +
                "status = 0, index = 3\n", stderr=None, exit=ERASE_CHECK)


def erase_only(chip):
    chip.prefill()
    return dict(stdout_counted=HEAD + "Erase OK\n")


def verify_matches(chip):
    chip.mot(chip.srec_cat([(0x1000, chip.random_bytes(0x80)), (0x8000, chip.random_bytes(700)),
                            (0xFFFE, b"\x00\x80")]))
    with open(chip.path("chip.bin"), "wb") as f:
        f.write(chip.expected)
    chip.before = bytes(chip.expected)
    return dict(stdout_counted=OPENED + "verify " + "." * chip.blocks() + " done.\n")


def verify_differs(chip):
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x1000)))
    memory = bytearray(chip.expected)
    memory[0x8523] ^= 0x10  # block 0x85 differs in one bit
    with open(chip.path("chip.bin"), "wb") as f:
        f.write(memory)
    chip.before = bytes(memory)
    chip.untouched()
    return dict(stdout_counted=OPENED + "verify " + "." * 5 + " block 0x8500 differs.\n",
                exit=WRITE)


# ---- read back ----

def read_back(main_start, flash_start=None):
    """A read back from main_start; on a chip whose flash starts higher (flash_start), the
    vacant memory below it is read but left out of the file, with a line that says so."""
    kept_from = flash_start or main_start

    def build(chip):
        memory = programmed_chip(chip)
        chip.before = memory
        chip.untouched()
        with open(chip.path("back.mot"), "wb") as f:
            f.write(b"old contents\n")  # replaced, since the read succeeds

        def check(folder, target, proc):
            problems = compare_flash(chip.memory(), memory)
            leftovers = [n for n in os.listdir(folder) if n.startswith("back.mot.")]
            if leftovers:
                problems.append("temporary files left: %r" % leftovers)
            if chip.read("back.mot") == b"old contents\n":
                return problems + ["back.mot was not replaced"]
            back = srec_to_memory(chip, "back.mot")
            want = bytearray([ERASED]) * MEMORY
            for block in read_blocks(kept_from):
                want[block:block + BLOCK] = memory[block:block + BLOCK]
            problems += compare_flash(back, want, start=0)
            lines = chip.read("back.mot").split(b"\n")
            if not (lines[0].startswith(b"S0") and lines[-2].startswith(b"S9")):
                problems.append("back.mot is not S0 ... S9: %r %r" % (lines[0], lines[-2]))
            if any(line[4:8] == b"C300" for line in lines):
                problems.append("the erased block 0xC300 is in the file")
            return problems

        dots = "." * len(read_blocks(main_start))
        vacant = "" if flash_start is None else say(
            "0x%04X-0x%04X reads as vacant memory (0x3FFF), so this chip's flash starts at "
            "0x%04X: that range is left out of the file" % (main_start, flash_start - 1,
                                                             flash_start))
        return dict(stdout_counted=OPENED + "read " + dots + " done.\n", check=check,
                    stderr=vacant)
    return build


def round_trip(chip):
    """Chip A read back with all of its 60 KiB, then programmed into chip B: B holds what A does."""
    memory = programmed_chip(chip, "a.bin")
    back = subprocess.run(chip.target.command(["-Rback.mot", "-M1100", "-Asim:flash=a.bin"]),
                          cwd=chip.folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=chip.target.env({}), timeout=120)
    if back.returncode != 0 or back.stderr:
        raise AssertionError("the read back failed: %r" % back.stderr)
    chip.expected = bytearray(memory)
    blocks = len(read_blocks(0x1100)) - 1  # the erased block is left out
    return dict(stdout_counted=HEAD + "write " + "." * blocks + " done.\n")


def existing_file_kept(sim, stdout, stderr, exit, counted=True):
    """A read back that does not succeed leaves the file that was there, and no temporary file
    beside it. Not counted: the program ends at once, and stdout is a pattern of all of it."""
    def build(chip):
        with open(chip.path("back.mot"), "wb") as f:
            f.write(b"old contents\n")
        chip.prefill()
        chip.untouched()

        def check(folder, target, proc):
            problems = compare_flash(chip.memory(), chip.expected)
            if chip.read("back.mot") != b"old contents\n":
                problems.append("back.mot was replaced")
            leftovers = [n for n in os.listdir(folder) if n.startswith(("back.mot.", "chip.bin."))
                         and n != "chip.bin.lock"]
            return problems + (["temporary files left: %r" % leftovers] if leftovers else [])

        output = dict(stdout_counted=stdout) if counted else dict(stdout_re=stdout)
        return dict(output, stderr=stderr, exit=exit, check=check)
    return build


def read_to_the_end():
    return re.escape(OPENED + "read " + "." * len(read_blocks(0x1100)) + " done.\n")


def image_kept(chip):
    """The program ends at once while the simulator saves its image at the close: the image
    file keeps what it held before the run, and no temporary file is left beside it. On Windows
    the first request has ended the run at a block boundary and said so."""
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x8000)))
    chip.untouched()
    told = re.compile(re.escape(say("interrupted; the chip is partly written: ")[:-1]) +
                      r"[0-9]+ of 128 blocks\n")

    def check(folder, target, proc):
        problems = chip.check(folder, target, proc) + no_leftovers(folder, target, proc)
        stderr = target.decode(proc.stderr)
        if not (told.fullmatch(stderr) if target.wine else stderr == ""):
            problems.append("stderr %r" % proc.stderr)
        return problems

    return dict(stdout_re=re.escape(HEAD + "write ") + r"\.+\n?", stderr=None, check=check,
                exit=INTERRUPTED)


# ---- F2xx: segment A keeps the chip's calibration in every operation ----

def not_compared(count):
    return say("information segment A (0x10C0-0x10FF) holds the chip's calibration and was not "
               "compared: %d bytes of the file" % count)


def with_calibration(chip, name="chip.bin"):
    """Segment A of the chip file made a factory calibration; returns it."""
    kept = calibration(chip.random_bytes)
    with open(chip.path(name), "r+b") as f:
        f.seek(SEGMENT_A)
        f.write(kept)
    return kept


def f2xx_erase_only(chip):
    """Erase only: main memory and segments D to B erased, segment A as it was."""
    chip.prefill()
    chip.expected[SEGMENT_A:INFO_END] = chip.before[SEGMENT_A:INFO_END]
    return dict(stdout_counted=HEAD + "Erase OK\n")


def f2xx_verify(differs):
    """Verify only over a file whose segment A is not the chip's: segment A is not compared, the
    rest of information memory is."""
    def build(chip):
        info = bytearray(chip.random_bytes(0x100))
        chip.mot(chip.srec_cat([(0x1000, bytes(info)), (0x8000, chip.random_bytes(0x200))]))
        memory = bytearray(chip.expected)
        memory[SEGMENT_A:INFO_END] = calibration(chip.random_bytes)
        if differs:
            memory[0x10BF] ^= 0x01  # the last byte of segment B
        with open(chip.path("chip.bin"), "wb") as f:
            f.write(memory)
        chip.before = bytes(memory)
        chip.untouched()
        note = not_compared(sum(1 for b in info[0xC0:] if b != ERASED))
        if differs:
            return dict(stdout_counted=OPENED + "verify  block 0x1000 differs.\n", stderr=note,
                        exit=WRITE)
        return dict(stdout_counted=OPENED + "verify " + "." * chip.blocks() + " done.\n",
                    stderr=note)
    return build


def f2xx_round_trip(chip):
    """A factory F227 read back, then programmed into another F227: everything but segment A is
    the first chip's, segment A keeps the second chip's own calibration, and the run says so."""
    memory = bytearray(programmed_chip(chip, "a.bin"))
    memory[SEGMENT_A:INFO_END] = with_calibration(chip, "a.bin")
    back = subprocess.run(chip.target.command(["-Rback.mot", "-S", "-Asim:flash=a.bin,id=F227"]),
                          cwd=chip.folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=chip.target.env({}), timeout=120)
    if back.returncode != 0 or back.stderr:
        raise AssertionError("the read back failed: %r" % back.stderr)
    chip.prefill()
    own = with_calibration(chip)
    for block in read_blocks(0x8000):
        chip.expected[block:block + BLOCK] = memory[block:block + BLOCK]
    chip.expected[SEGMENT_A:INFO_END] = own
    blocks = len(read_blocks(0x8000)) - 1  # the erased block is left out
    lost = sum(1 for b in memory[SEGMENT_A:INFO_END] if b != ERASED)
    return dict(stdout_counted=HEAD + "write " + "." * blocks + " done.\n",
                stderr=segment_a_note(lost))


# ---- stop requests ----

def verify_interrupted(chip):
    """A stop request during a verify ends it at the next block; the chip is unchanged."""
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x2000)))
    with open(chip.path("chip.bin"), "wb") as f:
        f.write(chip.expected)
    chip.before = bytes(chip.expected)
    pattern = re.compile(re.escape(OPENED + "verify ") + r"\.{1,31}\n")
    return dict(stdout_counted=pattern, stderr=say("interrupted; the chip is unchanged"),
                exit=INTERRUPTED)


def interrupted(chip):
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x8000)))
    pattern = re.compile(re.escape(HEAD + "write ") + r"(\.+)\n")

    def check(folder, target, proc):
        match = pattern.fullmatch(target.decode(proc.stdout).split("gdwTck=")[0])
        if not match:
            return []  # stdout_counted has said so
        written = len(match.group(1))
        problems = []
        want_err = say("interrupted; the chip is partly written: %d of 128 blocks" % written)
        if target.decode(proc.stderr) != want_err:
            problems.append("stderr %r, want %r" % (proc.stderr, want_err))
        if not 0 < written < 128:
            problems.append("the stop did not fall inside the block writes (%d)" % written)
        want = bytearray(chip.expected)
        end = 0x8000 + written * BLOCK
        want[end:] = bytes([ERASED]) * (MEMORY - end)
        return problems + compare_flash(chip.memory(), want)

    return dict(stdout_counted=pattern, stderr=None, check=check)


def stopped_before_erase(chip):
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))
    chip.untouched()
    return dict(stdout_counted=OPENED, stderr=say("interrupted; the chip is unchanged"),
                exit=INTERRUPTED)


def stopped_after_erase(chip):
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100), place=False))
    return dict(stdout_counted=HEAD, stderr=say("interrupted; the chip is erased"),
                exit=INTERRUPTED)


def second_stop(chip):
    """The second request ends the program at once: no release. On POSIX the adapter is given
    back first, its latency timer restored, right after the write in which the request came, the
    counter line and the chip's state are told as at every other end, and the simulated chip is
    saved as that left it: the blocks with a dot hold the file, the block under way is anything,
    the rest is erased. On Windows the console handler ends the process itself: nothing more is
    said, the chip is never saved, chip.bin keeps what it held."""
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x8000)))
    pattern = re.compile(re.escape(HEAD + "write ") + r"(\.+)(\ngdwTck=[0-9]+, gdwTdo=[0-9]+\n)?")

    def check(folder, target, proc):
        match = pattern.fullmatch(target.decode(proc.stdout))
        if not match:
            return ["stdout %r" % proc.stdout]
        if target.wine:
            return compare_flash(chip.memory(), chip.before) + (
                ["stderr %r" % proc.stderr] if proc.stderr else [])
        told = say("interrupted; the chip is partly written: %d of 128 blocks"
                   % len(match.group(1)))
        if not match.group(2) or target.decode(proc.stderr) != told:
            return ["the quick end does not tell the counters and the chip: %r %r"
                    % (proc.stdout[-60:], proc.stderr)]
        with open(os.path.join(folder, "rec.txt")) as f:
            tail = f.read().splitlines()[-3:]
        problems = [] if tail[:1] and tail[0].startswith("FT_Write ") and tail[1:] == GIVEN_BACK \
            else ["the record does not end with the write, then the adapter given back: %r"
                  % [line[:40] for line in tail]]
        end = 0x8000 + len(match.group(1)) * BLOCK
        want = bytearray(chip.expected)
        want[end:] = bytes([ERASED]) * (MEMORY - end)
        return (problems + compare_flash(chip.memory(), want, end=end)
                + compare_flash(chip.memory(), want, start=end + BLOCK))

    return dict(stdout_re=pattern.pattern, stderr=None, check=check, exit=INTERRUPTED)


# ---- -S and the input file ----

def strict_skipped_record(chip):
    chip.prefill()
    lines, end = records(chip.objcopy(0xA000, chip.random_bytes(0x400)))
    chip.untouched()
    i = data_record_at(lines, 0xA110)
    lines[i] = resum(lines[i], 1)
    chip.mot(join(lines, end))
    return dict(stdout="", exit=USAGE,
                stderr=say("-S: 1 record(s) would be skipped, the first on line %d; the chip "
                           "was not touched" % (i + 1)))


def strict_success(chip):
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x300)))
    return dict(stdout_counted=chip.written(), exit=0)


def strict_write_failed(chip):
    data = bytearray(chip.random_bytes(0x300))
    data[0x104:0x106] = b"\x00\x00"
    chip.mot(chip.objcopy(0x8000, bytes(data)))
    chip.expected[0x8104:0x8106] = b"\x0F\xF0"
    chip.expected[0x8200:0x8300] = bytes([ERASED]) * BLOCK
    return dict(stdout_counted=chip.failed_at(0x81), stderr=chip.failed_line(0x81), exit=WRITE)


def strict_not_identified(chip):
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))
    chip.untouched()
    return dict(stdout_counted=NOT_IDENTIFIED, exit=NOT_FOUND,
                stderr=say("device id 0x1234 is not in the device table: this device is not "
                           "supported"))


case = chip_case


# ---- the flash of the part behind the id ----

def outside(address, id_, family, start):
    return say("the file holds data at 0x%04X, outside the flash of the largest part behind "
               "device id 0x%s (%s): information memory 0x1000-0x10FF and main flash "
               "0x%04X-0xFFFF; the chip was left as it was (-M<hex> gives the main flash start "
               "of a larger part)" % (address, id_, family, start))


def below_part_flash(chip):
    """A file for a larger part: information memory, then code from 0x7FF3, below the main
    flash of an F227 (0x8000): refused once the chip is identified, before anything is erased."""
    chip.prefill()
    chip.mot(chip.srec_cat([(0x1000, chip.random_bytes(0x40)), (0x7FF3, chip.random_bytes(0x40)),
                            (0xFFFE, b"\x00\x80")]))
    chip.untouched()
    return dict(stdout_counted=OPENED, stderr=outside(0x7FF3, "F227", "MSP430F22xx", 0x8000),
                exit=USAGE)


def below_given_flash(chip):
    """-M gives the flash of a part larger than the table knows: the same file is written."""
    chip.factory_segment_a = True
    chip.mot(chip.srec_cat([(0x7FF3, chip.random_bytes(0x40)), (0xFFFE, b"\x00\x80")]))
    return dict(stdout_counted=chip.written())


def verify_below_part_flash(chip):
    chip.prefill()
    chip.mot(chip.srec_cat([(0xF000, chip.random_bytes(0x900))]))
    chip.untouched()
    return dict(stdout_counted=OPENED, stderr=outside(0xF000, "F201", "MSP430F20xx", 0xF800),
                exit=USAGE)


# ---- the command line: refused before the adapter is opened ----

REC = "-Asim:record=rec.txt,target=none"


def refused(name, args, stderr, stdout=""):
    return dict(name=name, args=args + [REC], stdout=stdout, stderr=stderr, record=None)


def strict_refused(name, args, stderr):
    return dict(refused(name, args + ["-S"], stderr), exit=USAGE)


def diagnosis(option, text):
    return dict(name="identify diagnosis: " + option, args=["-I", "-S", "-Asim:" + option],
                stdout_counted=NOT_IDENTIFIED, stderr=say(text), exit=NOT_FOUND)


# What the help must name: every switch, and every option of the simulated adapter and MSP430.
HELP_SWITCHES = ("-I", "-E", "-V", "-R<file>", "-M<hex>", "-P<id>", "-W", "-S", "-B<baud>", "-T<ms>",
                 "-F", "-A<driver>", "-H", "-N<hex>", "-L<file>")
HELP_DRIVER_OPTIONS = ("ftdi:", "d2xx:", "vid=", "pid=", "serial=", "index=", "interface=",
                       "list")
HELP_SIM_OPTIONS = ("id=", "flashstart=", "flash=", "vcd=", "usb=", "usbhost=", "usbshare=",
                    "usbsched=", "pace=", "segmenta=", "clockpace=")
# The simulator's options for tests (faults, stop requests, records): in README, not in -H.
TEST_SIM_OPTIONS = ("record=", "target=", "locked", "jtagid=", "fetch=", "ready=", "stuck=",
                    "deadrow=", "cpustop=", "pinpause=", "vanish=", "stall=", "fail=",
                    "interrupt=", "suspend=", "savestop=", "state=")


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    """The version the top-level CMakeLists.txt gives the project."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(quillon VERSION ([0-9.]+)", f.read()).group(1)


def readme_sim_options():
    """The options the README's tables of the simulated adapter name (the first column)."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## The simulated adapter\n", 1)[1].split("\n## ", 1)[0]
    return {m.group(1) for m in re.finditer(r"^\| `([a-z]+=?)", section, re.M)}


def help_check(folder, target, proc):
    text = target.decode(proc.stdout)
    lines = text.split("\n")
    missing = [s for s in HELP_SWITCHES if not any(line.startswith("  " + s) for line in lines)]
    readme = readme_sim_options()
    options = set(HELP_DRIVER_OPTIONS) | set(HELP_SIM_OPTIONS) | (readme - set(TEST_SIM_OPTIONS))
    missing += [o for o in sorted(options) if not re.search(r"\b" + re.escape(o), text)]
    problems = ["the help does not name %s" % ", ".join(missing)] if missing else []
    tests = [o for o in TEST_SIM_OPTIONS if re.search(r"(^|[ ,])" + re.escape(o), text, re.M)]
    if tests:
        problems.append("the help names options for tests: %s" % ", ".join(tests))
    unknown = sorted(set(TEST_SIM_OPTIONS) - readme)
    if unknown:
        problems.append("README does not document the options for tests %s" % ", ".join(unknown))
    version = project_version()
    if not lines[0].startswith("quillon %s - " % version):
        problems.append("the first line %r is not the version line of %s" % (lines[0], version))
    return problems


def flash_refused(name, path, prepare=None, reason=""):
    """The simulator refuses a flash image it could not save after the run."""
    def setup(folder, target):
        if prepare:
            prepare(folder)
        return None

    def check(folder, target, proc):
        if prepare and open(os.path.join(folder, "chip.bin"), "rb").read() != b"\x00" * MEMORY:
            return ["chip.bin changed"]
        return []

    # Refused with its reason when the switch is read, before the adapter is opened.
    return dict(name=name, args=["-Asim:flash=" + path, "-I"], stdout="",
                stderr="sim: cannot write the flash image (option 'flash=%s')\nsim: %s\n"
                % (path, reason),
                setup=setup, check=check)


def read_only(path):
    with open(path, "wb") as f:
        f.write(b"\x00" * MEMORY)
    os.chmod(path, 0o444)


def read_only_chip(folder):
    read_only(os.path.join(folder, "chip.bin"))


def no_leftovers(folder, target, proc):
    names = sorted(os.listdir(folder))
    # The lock file beside the image stays: it is never replaced nor removed.
    extra = [n for n in names if n.startswith("chip.bin.") and n != "chip.bin.lock"]
    return ["temporary files left: %r" % extra] if extra else []


CONFLICT = say("-I and -E cannot be given together: one operation a run")

CASES = [
    case("identify: id, family, row, JTAG id, fuse; nothing erased", identify, ["-I"]),
    case("identify with -S succeeds with 0", identify, ["-i", "-s"]),
    case("erase only: the erase and both checks; the chip ends erased", erase_only, ["-E"]),
    case("verify only: every block matches, nothing written", verify_matches, ["-V", "prog.mot"]),
    case("verify only: the first block that differs, by address", verify_differs,
         ["-S", "prog.mot", "-V"]),
    case("read back without -M: information memory and the 60 KiB of the largest part behind "
         "the id (F149)", read_back(0x1100), ["-Rback.mot"]),
    case("read back 32 KiB and information memory", read_back(0x8000), ["-Rback.mot", "-M8000"]),
    case("read back of a smaller part than the id's largest: the vacant memory below its flash "
         "is left out, so the file programs the same chip", read_back(0x1100, 0x8000),
         ["-Rback.mot"], "flashstart=8000"),
    case("read back the 60 KiB of an F149", read_back(0x1100), ["-Rback.mot", "-m1100"]),
    case("read back from 0xFF00 only", read_back(0xFF00), ["-Rback.mot", "-MFF00"]),
    case("a chip read back and programmed again is identical", round_trip, ["back.mot"]),
    case("read back of an unknown device: the old file stays",
         existing_file_kept("id=1234", NOT_IDENTIFIED,
                            say("device id 0x1234 is not in the device table: this device is "
                                "not supported") + NOT_WRITTEN % "back.mot", NOT_FOUND),
         ["-Rback.mot", "-S"], "id=1234"),
    case("read back stopped before its first block: the old file stays",
         existing_file_kept("interrupt=1000", OPENED,
                            say("interrupted; the chip is unchanged") + NOT_WRITTEN % "back.mot",
                            INTERRUPTED), ["-Rback.mot", "-S"], "interrupt=1000"),
    case("read back interrupted: the old file stays",
         existing_file_kept("interrupt=100000", OPENED + "read " + "." * 7 + "\n",
                            say("interrupted; the chip is unchanged") + NOT_WRITTEN % "back.mot",
                            INTERRUPTED), ["-Rback.mot", "-S"], "interrupt=100000"),
    dict(case("read back: a second stop request ends it at once; the old file stays",
              existing_file_kept("interrupt=200000:200100",
                                 re.escape(OPENED + "read ") + r"\.+\ngdwTck=[0-9]+, gdwTdo=[0-9]+\n",
                                 say("interrupted; the chip is unchanged"), INTERRUPTED,
                                 counted=False),
              ["-Rback.mot", "-S"], "interrupt=200000:200100"), native_only=True),
    dict(case("read back: a second stop request ends it at once; the old file stays",
              existing_file_kept("interrupt=200000:200100", re.escape(OPENED + "read ") + r"\.+",
                                 "", INTERRUPTED, counted=False),
              ["-Rback.mot", "-S"], "interrupt=200000:200100"), windows_only=True),
    # The quick end while the read-back file is being written: the third request on POSIX, the
    # second on Windows, where the console handler ends the process itself.
    dict(case("read back: the quick end as the file is written leaves the old file alone",
              existing_file_kept("savestop=3", read_to_the_end(), "", INTERRUPTED, counted=False),
              ["-Rback.mot", "-S"], "savestop=3"), native_only=True),
    dict(case("read back: the quick end as the file is written leaves the old file alone",
              existing_file_kept("savestop=2", read_to_the_end(), "", INTERRUPTED, counted=False),
              ["-Rback.mot", "-S"], "savestop=2"), windows_only=True),
] + [
    case("%s erase only: segments D to B erased, segment A kept" % device, f2xx_erase_only,
         ["-E"], "id=" + device) for device in ("F201", "F213", "F227")
] + [
    case("F227 verify only: segment A not compared, the rest matches", f2xx_verify(False),
         ["-V", "prog.mot"], "id=F227"),
    case("F227 verify only: segment B differs", f2xx_verify(True), ["-V", "-S", "prog.mot"],
         "id=F227"),
    case("F227 read back and programmed into another F227: its own calibration kept",
         f2xx_round_trip, ["-S", "back.mot"], "id=F227"),
    case("a stop request during the writes ends at the next block; without -S exit 0",
         interrupted, ["prog.mot", "-T5"], "interrupt=2000000,record=rec.txt", record_tail=CLOSED),
    case("a stop request during the writes, -S", interrupted, ["prog.mot", "-S"],
         "interrupt=2000000", exit=INTERRUPTED),
    case("a stop request after the identification", stopped_before_erase,
         ["prog.mot", "-S", "-T5"], "interrupt=1500,record=rec.txt", record_tail=CLOSED),
    case("a stop request during the erase", stopped_after_erase, ["prog.mot", "-S", "-T5"],
         "interrupt=300000,record=rec.txt", record_tail=CLOSED),
    case("a second stop request ends at once", second_stop, ["prog.mot", "-S", "-T5"],
         "interrupt=2000000:2010000,record=rec.txt"),
    dict(case("the quick end as the simulator saves its image leaves the image alone",
              image_kept, ["prog.mot", "-S"], "interrupt=2000000:2010000,savestop=1"),
         native_only=True),
    dict(case("the quick end as the simulator saves its image leaves the image alone",
              image_kept, ["prog.mot", "-S"], "interrupt=2000000,savestop=1"),
         windows_only=True),
    case("-S: a record that would be skipped refuses the file", strict_skipped_record,
         ["-S", "prog.mot"], "record=rec.txt", record=None),
    case("-S: success is 0", strict_success, ["-S", "prog.mot"]),
    case("-S: a failed verify is 6", strict_write_failed, ["-S", "prog.mot"], "stuck=8104:F00F"),
    case("-S: no device identified is 4", strict_not_identified, ["-S", "prog.mot"], "id=1234"),
    dict(name="-S: no adapter is 3", args=["-S", "-Asim:fail=open", "good.mot"],
         stdout="open error\n", stderr="", exit=NO_ADAPTER),
    dict(name="help: every switch, the -A options and a version line", args=["-H", REC],
         stdout_re=r"quillon \S+ - [^\n]*\n(.|\n)*", stderr="", record=None, check=help_check),
    diagnosis("target=none", "no answer on TDO (the identity reads 0xFF): check the wiring and "
              "that the target is powered"),
    diagnosis("locked", "the JTAG fuse is blown: this device cannot be programmed by JTAG"),
    diagnosis("jtagid=91", "wrong JTAG id 0x91 (an MSP430 gives 0x89): another device on the "
              "JTAG lines, or lines swapped"),
    diagnosis("ready=never", "the device does not come under JTAG control: check its reset line "
              "and its supply"),
    diagnosis("fetch=never", "the CPU does not reach its instruction-fetch state: the device may "
              "be held in reset or have no clock"),
    diagnosis("id=F150", "device id 0xF150 is not in the device table: this device is not "
              "supported"),
    flash_refused("flash image in a missing folder", "nodir/chip.bin",
                  reason="no file can be made in its folder"),
    flash_refused("flash image that is a folder", "adir",
                  reason="it is a folder, not a regular file"),
    flash_refused("read-only flash image", "chip.bin", read_only_chip,
                  reason="the file may not be written"),
    dict(name="the flash image is saved whole, no temporary file left",
         args=["-Asim:flash=chip.bin", "-E"], stdout_counted=HEAD + "Erase OK\n", stderr="",
         check=no_leftovers),
    refused("two operations", ["-I", "-E"], CONFLICT),
    strict_refused("two operations, -S", ["-I", "-E"], CONFLICT),
    refused("the same operation twice", ["-V", "-v", "good.mot"],
            say("-V and -V cannot be given together: one operation a run")),
    refused("read back and verify", ["-Rx.mot", "-V", "good.mot"],
            say("-R and -V cannot be given together: one operation a run") +
            say("-R takes no input file: [good.mot]")),
    refused("identify with an input file", ["good.mot", "-I"],
            say("-I takes no input file: [good.mot]")),
    refused("erase with an input file", ["-E", "good.mot"], say("-E takes no input file: [good.mot]")),
    strict_refused("read back with an input file", ["-Rx.mot", "good.mot"],
                   say("-R takes no input file: [good.mot]")),
    refused("-I with a value", ["-Ix"], say("-I takes no value: [x]")),
    refused("-S with a value", ["-S1", "good.mot"], say("-S takes no value: [1]")),
    refused("-H with a value", ["-Hall"], say("-H takes no value: [all]")),
    strict_refused("-R without a file", ["-R"], say("-R needs the file to read the chip into: "
                                                  "-R<file>")),
    refused("-R into a missing folder", ["-Rnodir/x.mot"],
            say("cannot write the read-back file [nodir/x.mot]") +
            say("no file can be made in its folder")),
    refused("-R into a folder", ["-Radir"], say("cannot write the read-back file [adir]") +
            say("it is a folder, not a regular file")),
    refused("-M not hex", ["-Rx.mot", "-Mzz"], say("-M needs the start of main flash in hex, a "
                                                 "multiple of 100 from 1100 to FF00: [zz]")),
    refused("-M off a block boundary", ["-Rx.mot", "-M8080"], say(
        "-M needs the start of main flash in hex, a multiple of 100 from 1100 to FF00: [8080]")),
    refused("-M below main flash", ["-Rx.mot", "-M1000"], say(
        "-M needs the start of main flash in hex, a multiple of 100 from 1100 to FF00: [1000]")),
    refused("-M with -I", ["-M1100", "-I"], say("-M goes only with a run, -V or -R")),
    refused("an undefined option still comes first", ["-X", "-I", "good.mot"],
            "定義されていないｵﾌﾟｼｮﾝが設定されてます。\n"
            + say("undefined switch [-X]; quillon -H lists the switches")
            + say("-I takes no input file: [good.mot]")),
    refused("-V without a file", ["-V"], "入力ﾌｧｲﾙの指定がありません。\n"),
]

# ---- the command line, case by case ----

# Each operation as it is written on a command line: a file name is the value of -R alone.
OPERATIONS = {"I": "-I", "E": "-e", "V": "-V", "R": "-rx.mot", "H": "-h"}


def conflicts():
    """Every two operations, in either order: the second is refused, the adapter never opened.
    -V taken first still wants its file, and says so after."""
    cases = []
    for first, a in OPERATIONS.items():
        for second, b in OPERATIONS.items():
            if first != second:
                stderr = say("-%s and -%s cannot be given together: one operation a run"
                             % (first, second))
                if first == "V":
                    stderr += NO_INPUT
                cases.append(refused("operations %s then %s" % (first, second), [a, b], stderr))
    return cases


def no_values():
    """A switch that takes no value, given one (either case)."""
    cases = []
    for letter, value in (("I", "1"), ("e", "rase"), ("V", "x"), ("H", "elp"), ("s", "0")):
        args = ["-" + letter + value] + (["good.mot"] if letter in "Vs" else [])
        cases.append(refused("-%s with a value" % letter, args,
                             say("-%s takes no value: [%s]" % (letter.upper(), value))))
    return cases


MAIN_START = say("-M needs the start of main flash in hex, a multiple of 100 from 1100 to FF00: "
                 "[%s]")

CASES += conflicts() + no_values() + [
    refused("help with an input file", ["-H", "good.mot"], say("-H takes no input file: [good.mot]")),
    dict(refused("-R into a read-only file", ["-Rro.mot"],
                 say("cannot write the read-back file [ro.mot]") +
                 say("the file may not be written")),
         setup=lambda folder, target: read_only(os.path.join(folder, "ro.mot"))),
    refused("-M without a value", ["-Rx.mot", "-M"], MAIN_START % ""),
    refused("-M above the last block", ["-Rx.mot", "-M10000"], MAIN_START % "10000"),
    refused("-M with a sign", ["-Rx.mot", "-M+8000"], MAIN_START % "+8000"),
    case("read back, lower-case switches", read_back(0x1100), ["-rback.mot", "-m1100"]),
    case("verify only: a stop request ends it at the next block", verify_interrupted,
         ["-V", "prog.mot", "-S"], "interrupt=30000"),
    dict(case("identify, slash switches", identify, ["/i", "/s"]), windows_only=True),
    case("identify an F227", identify_as("device 0xF227, MSP430F22xx, table row 9", 0x8000), ["-I"],
         "id=F227"),
    case("identify an FG46xx", identify_as("device 0xF46F, MSP430FG46xx, table row 15", 0x2100),
         ["-I"], "id=F46F"),
    case("identify a chip whose identification bytes read erased",
         identify_as("device 0xFFFF, identification bytes erased (0xFF 0xFF), table row 16",
                     0x1100),
         ["-I"], "id=FFFF"),
    case("-S: an erase check that fails is 5", erase_failed, ["-E", "-S"], "vanish=300000"),
    case("a file below the flash of the part behind the id: refused before the erase",
         below_part_flash, ["-S", "prog.mot"], "id=F227"),
    case("-M for a larger part: the same file is written", below_given_flash,
         ["-S", "-M7F00", "prog.mot"], "id=F227,flashstart=7F00"),
    case("-V with a file below the flash of the part: refused before any compare",
         verify_below_part_flash, ["-S", "-V", "prog.mot"], "id=F201"),
    case("read back an F201 without -M: information memory and its 2 KiB", read_back(0xF800),
         ["-Rback.mot"], "id=F201"),
    dict(case("read back, slash switches", read_back(0x1100), ["/Rback.mot"]),
         windows_only=True),
]

# Fast mode (-F) serves every operation on the chip: the same outputs, files and chip. Its
# stream is shorter, so a stop request meant for the same place comes at another byte count.
FAST_STOPS = {"interrupt=100000": "interrupt=70000", "interrupt=1500": "interrupt=1000",
              "interrupt=30000": "interrupt=20000"}


# Fast mode reads back runs of 32 blocks at once and looks at a stop request between runs: the
# read back stopped during its first run has read information memory and that run.
FAST_OUTPUTS = {"read back interrupted: the old file stays": ("read " + "." * 7 + "\n",
                                                             "read " + "." * 33 + "\n")}


def fast_output(case, fast_case):
    if case["name"] not in FAST_OUTPUTS:
        return fast_case
    default, quick = FAST_OUTPUTS[case["name"]]
    setup = fast_case["setup"]

    def quick_setup(folder, target):
        settled = dict(setup(folder, target))
        settled["stdout_counted"] = settled["stdout_counted"].replace(default, quick)
        return settled
    return dict(fast_case, setup=quick_setup)


def fast_stop(case):
    for default, shorter in FAST_STOPS.items():
        if default in case["options"]:
            options = case["options"].replace(default, shorter)
            return fast_output(case, fast(case, options=options,
                                          args=["-F"] + [a.replace(default, shorter)
                                                         for a in case["args"]]))
    return fast(case)


FAST_CASES = [fast_stop(c) for c in CASES if "options" in c and not cut_short_run(c)]
