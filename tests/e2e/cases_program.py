"""Programming runs on the simulated MSP430, through the built program.

Each case writes binaries into its folder, turns them into an S-record file with GNU objcopy
(-I binary -O srec: CR LF lines, one record type, S0 and S9/S8/S7) or srec_cat (LF lines, S5
count record), runs quillon -Asim:flash=chip.bin,<options> prog.mot and checks the exact output
(up to the counter line, whose numbers depend on the run), an empty standard error, exit 0,
and the memory the simulated device ends with: chip.bin, loaded when the run starts (if the
case made one) and saved when the adapter closes. The flash the device must hold
(0x1000..0xFFFF) is computed here from the same binaries: the file's bytes, 0xFF everywhere
else. The number of dots on the write line is the number of 256-byte blocks that hold a byte of
the file, counted from the binaries as well.

A case whose tool is not installed is reported as skipped.
"""
import os
import random
import re
import shutil
import subprocess
import zlib

from cases_entry import clock_warning

MEMORY = 0x10000
FLASH_START = 0x1000  # information memory 0x1000..0x10FF, then main memory up to 0xFFFF
BLOCK = 256
ERASED = 0xFF
SEGMENT_A, INFO_END = 0x10C0, 0x1100  # F2xx: the calibration segment the chip keeps

HEAD = ("initialize OK\nGet Device\nErase Start\nErase Check High address\n"
        "Erase Check low address\n")
NOT_IDENTIFIED = "initialize OK\nGet Device\nstatus = 0, index = 1\n"
CHECKSUM = "ﾁｪｯｸｻﾑに異常があります。\n"
NOT_SREC = "指定されたﾌｧｲﾙはﾓﾄﾛｰﾗSﾌｫｰﾏｯﾄでありません。\n"
ABOVE_RANGE = "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0xFFFF)を超えています。\n"
BELOW_RANGE = "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0x1000)を下回っています。\n"
WRITE_FAILED = " ﾌﾗｯｼｭ･ﾒﾓﾘの書込みに失敗しました。"
LOST_WRITE = "the adapter stopped answering (FT_Write failed): the target's state is unknown\n"


class ToolMissing(Exception):
    pass


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise ToolMissing(name)
    return path


class Chip:
    """One case's files, and the device memory expected after its run."""

    def __init__(self, folder, name):
        self.folder = folder
        self.random = random.Random(zlib.crc32(name.encode()))
        self.pieces = 0
        self.expected = bytearray([ERASED]) * MEMORY
        self.filled = bytearray(MEMORY)  # 1 where the file puts a byte
        self.before = None  # chip.bin as the case wrote it, if it did
        self.factory_segment_a = False  # segment A must hold a calibration the chip made

    def path(self, name):
        return os.path.join(self.folder, name)

    def random_bytes(self, count):
        return self.random.getrandbits(8 * count).to_bytes(count, "little") if count else b""

    def place(self, address, data):
        self.expected[address:address + len(data)] = data
        self.filled[address:address + len(data)] = b"\x01" * len(data)

    def unplace(self, address, count):
        """Bytes the file holds in a record that the programmer must skip."""
        self.expected[address:address + count] = bytes([ERASED]) * count
        self.filled[address:address + count] = bytes(count)

    def binary(self, data):
        self.pieces += 1
        name = "piece%d.bin" % self.pieces
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def run(self, command):
        subprocess.run(command, cwd=self.folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def objcopy(self, address, data, *options, place=True):
        """The S-record text objcopy makes of data at address."""
        objcopy = tool("objcopy")
        name = self.binary(data)
        out = name[:-4] + ".srec"
        self.run([objcopy, "-I", "binary", "-O", "srec", "--change-addresses", "0x%X" % address]
                 + list(options) + [name, out])
        if place:
            self.place(address, data)
        return self.read(out)

    def srec_cat(self, pieces, *options, place=True):
        """The S-record text srec_cat makes of (address, data) pieces."""
        args = [tool("srec_cat")]
        for address, data in pieces:
            args += [self.binary(data), "-binary", "-offset", "0x%X" % address]
            if place:
                self.place(address, data)
        self.pieces += 1
        out = "piece%d.srec" % self.pieces
        self.run(args + ["-o", out] + list(options))
        return self.read(out)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def mot(self, text):
        with open(self.path("prog.mot"), "wb") as f:
            f.write(text)

    def prefill(self):
        """A device that already holds a program everywhere, to show what the erase does."""
        memory = bytes(FLASH_START) + self.random_bytes(MEMORY - FLASH_START)
        with open(self.path("chip.bin"), "wb") as f:
            f.write(memory)
        self.before = memory

    def untouched(self):
        self.expected = bytearray(self.before)

    def blocks(self, below=MEMORY // BLOCK):
        return sum(1 for k in range(below) if any(self.filled[k * BLOCK:(k + 1) * BLOCK]))

    def written(self, checksum_messages=0):
        """The output of a run that writes every block the file marks."""
        return HEAD + CHECKSUM * checksum_messages + "write " + "." * self.blocks() + " done.\n"

    def failed_line(self, block):
        """The line on standard error after the write-failure message: the block, and how many
        of the marked blocks passed before it."""
        return write_failed_at(block * BLOCK, self.blocks(below=block), self.blocks())

    def failed_at(self, block):
        """The output of a run whose verify fails at this block."""
        return HEAD + "write " + "." * self.blocks(below=block) + WRITE_FAILED + "\n"

    def memory(self):
        path = self.path("chip.bin")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def check(self, folder, target, proc):
        got = self.memory()
        if not self.factory_segment_a:
            return compare_flash(got, self.expected)
        return (compare_flash(got, self.expected, end=SEGMENT_A)
                + compare_flash(got, self.expected, start=INFO_END)
                + calibration_problems(got[SEGMENT_A:INFO_END] if got else None))

    def state(self):
        """The simulated device's state dump (state=state.txt), one "name value" a line."""
        path = self.path("state.txt")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()


def calibration(random_bytes):
    """A segment A as F2xx parts leave the factory: a checksum word, an empty entry, and the
    DCO constants entry (tag 01, 8 bytes) at the top. The checksum makes the sum of it and the
    XOR of the other 31 words zero."""
    segment = bytearray([ERASED]) * 64
    segment[2:4] = b"\xFE\x32"
    segment[0x36:0x38] = b"\x01\x08"
    segment[0x38:0x40] = random_bytes(8)
    xor = 0
    for i in range(2, 64, 2):
        xor ^= segment[i] | segment[i + 1] << 8
    segment[0:2] = ((-xor) & 0xFFFF).to_bytes(2, "little")
    return bytes(segment)


def calibration_problems(segment):
    """What is wrong with segment A as a factory calibration: checksum, entry chain, DCO."""
    if segment is None:
        return []  # compare_flash has said so
    words = [segment[i] | segment[i + 1] << 8 for i in range(0, 64, 2)]
    xor = 0
    for word in words[1:]:
        xor ^= word
    problems = []
    if (xor + words[0]) & 0xFFFF:
        problems.append("segment A's checksum %04X does not match its words" % words[0])
    at, tags = 2, []
    while at < 64:
        tags.append(segment[at])
        at += 2 + segment[at + 1]
    if at != 64 or not tags or tags[-1] != 0x01 or segment[0x37] != 8:
        problems.append("segment A's entries do not end in the DCO constants: %s"
                        % segment.hex())
    elif segment[0x38:0x40] == bytes([ERASED]) * 8:
        problems.append("segment A's DCO constants are erased")
    return problems


def skipped(count, first_line):
    return "読み飛ばしたﾚｺｰﾄﾞが%d件あります(最初は%d行目)。\n" % (count, first_line)


WRITE_FAILED_AT_HEAD = "quillon: the block at 0x"


def write_failed_at(address, passed, marked):
    return ("quillon: the block at 0x%04X did not verify after its write (%d of %d blocks were "
            "written before it): a cell that does not take the data, TCLK outside the flash "
            "timing generator's window (-B), or no flash there (a part smaller than the largest "
            "behind the device id)\n" % (address, passed, marked))


def refused(chip, message):
    """A file refused before the adapter is opened: only its message, no adapter call at all
    (the call record is never even created), and the chip as it was."""
    chip.untouched()
    return dict(stdout=message, record=None)


def compare_flash(got, want, start=FLASH_START, end=MEMORY):
    if got is None:
        return ["the device's memory (chip.bin) was not saved"]
    if len(got) != MEMORY:
        return ["chip.bin holds %d bytes, not %d" % (len(got), MEMORY)]
    wrong = [a for a in range(start, end) if got[a] != want[a]]
    if not wrong:
        return []
    blocks = sorted({a // BLOCK for a in wrong})
    shown = ", ".join("0x%04X got %02X want %02X" % (a, got[a], want[a]) for a in wrong[:6])
    return ["flash differs in %d bytes, blocks %s: %s"
            % (len(wrong), " ".join("%02X" % k for k in blocks[:24]), shown)]


# ---- Line edits on tool output ----

def records(text):
    """The lines of S-record text, without their line ends, and the line end used."""
    end = b"\r\n" if b"\r\n" in text else b"\n"
    return text.split(end)[:-1], end


def join(lines, end):
    return b"".join(line + end for line in lines)


def resum(line, delta):
    """The record with its checksum byte changed by delta."""
    value = (int(line[-2:], 16) + delta) & 0xFF
    return line[:-2] + b"%02X" % value


def data_record_at(lines, address):
    """Index of the S1 record whose address field is address."""
    field = b"%04X" % address
    for i, line in enumerate(lines):
        if line.startswith(b"S1") and line[4:8] == field:
            return i
    raise AssertionError("objcopy wrote no record at 0x%04X" % address)


# ---- The cases ----

def small_program(chip):
    code = chip.random_bytes(300)  # blocks F0 and F1
    chip.mot(chip.srec_cat([(0xF000, code), (0xFFFE, b"\x00\xF0")]))
    return dict(stdout_counted=chip.written())


def full_main_memory(chip):
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x8000)))
    return dict(stdout_counted=chip.written())


def information_memory(chip):
    chip.prefill()
    chip.mot(chip.objcopy(0x1000, chip.random_bytes(0x100), "--srec-len", "64"))
    return dict(stdout_counted=chip.written())


def s3_records(chip):
    text = chip.objcopy(0xC0F3, chip.random_bytes(1000), "--srec-forceS3")
    lines, _ = records(text)
    assert lines[1].startswith(b"S3") and lines[-1].startswith(b"S7"), lines[-1]
    chip.mot(text)
    return dict(stdout_counted=chip.written())


def s2_records(chip):
    text = chip.srec_cat([(0x1040, chip.random_bytes(64)), (0xE000, chip.random_bytes(700))],
                         "-address-length=3")
    lines, end = records(text)
    assert end == b"\n" and all(l.startswith((b"S0", b"S2", b"S5")) for l in lines), lines
    chip.mot(text)
    return dict(stdout_counted=chip.written())


def longest_records(chip):
    # 122 data bytes: the S1 line has 254 characters, the longest a 256-byte line read holds
    # with its line feed.
    text = chip.objcopy(0x9000, chip.random_bytes(0x400), "--srec-len", "122")
    lines, _ = records(text)
    assert max(len(l) for l in lines) == 254
    chip.mot(text)
    return dict(stdout_counted=chip.written())


def empty_lines_crlf(chip):
    lines, end = records(chip.objcopy(0xA000, chip.random_bytes(0x300)))
    assert end == b"\r\n"
    lines = [b""] + lines[:1] + [b"", b""] + lines[1:20] + [b""] + lines[20:] + [b""]
    chip.mot(join(lines, end))
    return dict(stdout_counted=chip.written())


def empty_lines_lf(chip):
    lines, end = records(chip.srec_cat([(0xB100, chip.random_bytes(0x280))]))
    assert end == b"\n"
    lines = [b"", b""] + lines[:5] + [b""] + lines[5:] + [b""]
    chip.mot(join(lines, end))
    return dict(stdout_counted=chip.written())


def not_srecord(chip):
    # A tool-made file of a format quillon does not read.
    chip.prefill()
    with open(chip.path("piece.bin"), "wb") as f:
        f.write(chip.random_bytes(0x200))
    chip.run([tool("objcopy"), "-I", "binary", "-O", "tekhex", "piece.bin", "prog.mot"])
    return dict(refused(chip, NOT_SREC), stderr=unknown_format(
        "looks like extended Tektronix hex (lines that begin with a percent sign)"))


def unknown_format(looks):
    """The line after the not-an-S-record message: what the file looks like, what is taken."""
    return ("quillon: the file %s; quillon takes Motorola S-records, Intel HEX, TI-TXT and MSP430 "
            "ELF executables\n" % looks)


def tektronix(chip):
    """srec_cat's Tektronix hex, whose lines begin with '/'."""
    chip.prefill()
    with open(chip.path("piece.bin"), "wb") as f:
        f.write(chip.random_bytes(0x200))
    chip.run([tool("srec_cat"), "piece.bin", "-binary", "-offset", "0xF000", "-o", "prog.mot",
              "-tektronix"])
    return dict(refused(chip, NOT_SREC),
                stderr=unknown_format("looks like Tektronix hex (lines that begin with '/')"))


def empty_file(chip):
    chip.prefill()
    chip.mot(b"")
    return dict(refused(chip, NOT_SREC), stderr=unknown_format("is empty"))


def binary_file(chip):
    """The program as a raw binary, as objcopy -O binary writes it."""
    chip.prefill()
    chip.mot(b"\x00\x00" + chip.random_bytes(0x100))
    return dict(refused(chip, NOT_SREC), stderr=unknown_format("is a binary file, not text"))


def bad_checksum(chip):
    lines, end = records(chip.objcopy(0xA000, chip.random_bytes(0x800)))
    i = data_record_at(lines, 0xA310)
    lines[i] = resum(lines[i], 1)
    chip.unplace(0xA310, 16)
    chip.mot(join(lines, end))
    return dict(stdout_counted=chip.written(checksum_messages=2), stderr=skipped(1, i + 1))


def malformed_records(chip):
    # A count byte one too large, and an odd digit count: skipped without a word on standard
    # output, counted on standard error. Empty lines before them count as lines.
    lines, end = records(chip.srec_cat([(0x9000, chip.random_bytes(0x400))]))
    i = data_record_at(lines, 0x9020)
    j = data_record_at(lines, 0x9100)
    lines[i] = lines[i][:2] + b"%02X" % (int(lines[i][2:4], 16) + 1) + lines[i][4:-2] + \
        b"%02X" % ((int(lines[i][-2:], 16) - 1) & 0xFF)
    lines[j] = lines[j][:-1]
    chip.unplace(0x9020, 32)
    chip.unplace(0x9100, 32)
    chip.mot(join([b"", b""] + lines, end))
    return dict(stdout_counted=chip.written(), stderr=skipped(2, i + 3))


def ctrl_z_ends_the_file(chip):
    # Some Windows tools end a text file with Ctrl-Z; what follows it is not read.
    text = chip.objcopy(0xC000, chip.random_bytes(0x300))
    chip.mot(text + b"\x1a" + b"S1 not a record\r\n:00000001FF\r\n")
    return dict(stdout_counted=chip.written())


def checksums_to_zero(chip):
    lines, end = records(chip.objcopy(0xD000, chip.random_bytes(0x500)))
    chip.mot(join([resum(line, 1) for line in lines], end))
    return dict(stdout_counted=chip.written())


def ends_at_top(chip):
    chip.mot(chip.objcopy(0xFFFF, b"\x5A"))
    return dict(stdout_counted=chip.written())


def above_top(chip):
    chip.prefill()
    text = chip.objcopy(0xFF00, chip.random_bytes(0x200), place=False)
    assert b"\nS2" in text  # objcopy needs 24-bit addresses past 0xFFFF
    chip.mot(text)
    return refused(chip, ABOVE_RANGE)


def ram_addresses(chip):
    # Data for the RAM at 0x0200 besides the program: nothing there keeps it.
    chip.prefill()
    chip.mot(chip.srec_cat([(0x0200, chip.random_bytes(0x40)), (0xF000, chip.random_bytes(0x100))],
                           place=False))
    return dict(refused(chip, BELOW_RANGE), stderr=below_flash_line(0x0200, 2))


def below_flash_line(address, line):
    """After the refusal of data below 0x1000: the first such address and its line (srec_cat
    writes its S0 header, or TI-TXT's @ line, first)."""
    return "quillon: the first data below 0x1000 is at 0x%04X, on line %d of the file\n" % (
        address, line)


def no_data(chip):
    chip.prefill()
    text = chip.srec_cat([(0, b"")], place=False)
    chip.mot(text)
    return dict(stdout_counted=chip.written())


def stuck_word(chip):
    data = bytearray(chip.random_bytes(0x1000))  # blocks 80..8F
    data[0x404:0x406] = b"\x00\x00"
    chip.mot(chip.objcopy(0x8000, bytes(data)))
    chip.expected[0x8404:0x8406] = b"\x0F\xF0"  # the bits of F00F stay 1
    chip.expected[0x8500:0x9000] = bytes([ERASED]) * 0xB00
    return dict(stdout_counted=chip.failed_at(0x84), stderr=chip.failed_line(0x84))


def stuck_last_block(chip):
    code = chip.random_bytes(300)
    chip.mot(chip.srec_cat([(0xF000, code), (0xFFFE, b"\x00\xF0")]))
    chip.expected[0xFFFE:0x10000] = b"\xFF\xFF"
    return dict(stdout_counted=chip.failed_at(0xFF), stderr=chip.failed_line(0xFF))


def not_identified(diagnosis):
    def build(chip):
        chip.prefill()
        chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))
        chip.untouched()
        return dict(stdout_counted=NOT_IDENTIFIED, stderr="quillon: " + diagnosis + "\n")
    return build


def vanished(chip):
    data = chip.random_bytes(0x8000)
    chip.mot(chip.objcopy(0x8000, data))
    pattern = re.compile(re.escape(HEAD + "write ") + r"(\.*)" + re.escape(WRITE_FAILED + "\n"))

    def check(folder, target, proc):
        # The blocks before the one that failed are written, the ones after it untouched.
        match = pattern.fullmatch(target.decode(proc.stdout).split("gdwTck=")[0])
        if not match:
            return []  # stdout_counted has said so
        failed = 0x80 + len(match.group(1))
        if failed in (0x80, 0x100):
            return ["the adapter did not vanish inside the block writes (%d dots)"
                    % len(match.group(1))]
        want = bytearray(chip.expected)
        want[(failed + 1) * BLOCK:] = bytes([ERASED]) * (MEMORY - (failed + 1) * BLOCK)
        got = chip.memory()
        return (compare_flash(got, want, end=failed * BLOCK)
                + compare_flash(got, want, start=(failed + 1) * BLOCK))

    return dict(stdout_counted=pattern, check=check, stderr=LOST_WRITE)


def paced(pace, baud):
    """A run on pins paced in real time: the device ends with the image, and the run lasts at
    least as long as the pins take for the bytes of its record at that pace, plus the pauses
    the record shows. Only that lower bound is checked, which no busy machine can break."""
    def build(chip):
        chip.mot(chip.srec_cat([(0xF000, chip.random_bytes(300)), (0xFFFE, b"\x00\xF0")]))

        def check(folder, target, proc):
            problems = chip.check(folder, target, proc)
            with open(os.path.join(folder, "rec.txt")) as f:
                lines = f.read().splitlines()
            written = sum(int(line.split()[1]) for line in lines if line.startswith("FT_Write "))
            paused = sum(int(line.split()[1]) for line in lines if line.startswith("Sleep "))
            least = written / (pace * baud) + paused / 1000
            if written == 0 or proc.seconds < least:
                problems.append("%d bytes and %d ms of pauses took %.3f s, less than %.3f s"
                                % (written, paused, proc.seconds, least))
            return problems

        return dict(stdout_counted=chip.written(), check=check)
    return build


def no_adapter(chip):
    """Open error; through a driver (the stand-in FTD2XX.dll, libftdi1 on the emulated chips)
    also the line the driver's list would give, which the drivers' own tables check."""
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))

    def check(folder, target, proc):
        problems = ["the device's memory was saved"] if chip.memory() is not None else []
        said = target.decode(proc.stderr)
        if said not in ("", "d2xx: no adapter found; check the cable\n",
                        "ftdi: no FTDI adapter found; check the cable, or name its USB ids with "
                        "-Aftdi:vid=...,pid=...\n"):
            problems.append("stderr %r" % said)
        return problems

    return dict(stdout="open error\n", stderr=None, check=check)


# Rows of the device table by their flags (single-pass erase, signature started halted).
DEVICES = [("F149", "19 erase passes, signature from the PC"),
           ("F201", "one erase pass, signature from the PC"),
           ("F227", "one erase pass, signature started halted"),
           ("F46F", "one erase pass, signature started halted, other flags")]


# Main flash of the largest part behind an id, where it starts above 0x8000: a file must keep
# to it, or the run refuses it before the erase.
SMALL_MAIN = {"F201": 0xF800, "F213": 0xE000}


def same_file(chip, segment_a=False, main=0x8000, table=0xC123):
    chip.factory_segment_a = segment_a
    chip.mot(chip.srec_cat([(0x1000, chip.random_bytes(0x80)), (main, chip.random_bytes(700)),
                            (table, chip.random_bytes(77)),
                            (0xFFFE, main.to_bytes(2, "little"))]))
    return dict(stdout_counted=chip.written())


# ---- F2xx: segment A and its calibration; the flash clock window ----

def segment_a_note(count):
    return ("quillon: information segment A (0x10C0-0x10FF) holds the chip's calibration and was kept: "
            "%d bytes of the file not written\n" % count)


def factory_small_program(chip):
    """The program in the last 2 KiB, which every F2xx part has."""
    chip.factory_segment_a = True
    code = chip.random_bytes(300)  # blocks F8 and F9
    chip.mot(chip.srec_cat([(0xF800, code), (0xFFFE, b"\x00\xF8")]))
    return dict(stdout_counted=chip.written())


def info_over_calibration(chip):
    """All 256 bytes of information memory in the file, over a programmed chip whose segment
    A holds its calibration: D, C and B are written, A keeps the calibration."""
    chip.prefill()
    kept = calibration(chip.random_bytes)
    with open(chip.path("chip.bin"), "r+b") as f:
        f.seek(SEGMENT_A)
        f.write(kept)
    data = bytearray(chip.random_bytes(0x100))
    data[0xC0:0xD0] = bytes([ERASED]) * 16  # erased bytes in the file are no loss
    chip.mot(chip.objcopy(0x1000, bytes(data), "--srec-len", "64")
             + chip.srec_cat([(0xF800, chip.random_bytes(300))]))
    chip.expected[SEGMENT_A:INFO_END] = kept
    lost = sum(1 for b in data[0xC0:] if b != ERASED)
    return dict(stdout_counted=chip.written(), stderr=segment_a_note(lost))


def info_blank_segment_a(chip):
    """segmenta=blank: a chip whose segment A is erased keeps it erased."""
    data = chip.random_bytes(0x100)
    chip.mot(chip.srec_cat([(0x1000, data)]))
    chip.expected[SEGMENT_A:INFO_END] = bytes([ERASED]) * 64
    return dict(stdout_counted=chip.written(), stderr=segment_a_note(
        sum(1 for b in data[0xC0:] if b != ERASED)))


def info_below_segment_a(chip):
    """A file whose information bytes stop below segment A: nothing to say."""
    chip.factory_segment_a = True
    chip.mot(chip.srec_cat([(0x1000, chip.random_bytes(0xC0)), (0xFFFE, b"\x00\x80")]))
    return dict(stdout_counted=chip.written(), stderr="")


def info_stuck_word(chip):
    """A word of segment D that cannot be programmed: the write fails at the information block,
    and the calibration is as the factory left it."""
    chip.factory_segment_a = True
    data = bytearray(chip.random_bytes(0x100))
    data[0x02:0x04] = b"\x00\x00"
    chip.mot(chip.srec_cat([(0x1000, bytes(data)), (0x8000, chip.random_bytes(0x300))]))
    chip.expected[0x1002:0x1004] = b"\x0F\xF0"  # the bits of F00F stay 1
    chip.expected[0x8000:0x8300] = bytes([ERASED]) * 0x300
    return dict(stdout_counted=chip.failed_at(0x10),
                stderr=segment_a_note(sum(1 for b in data[0xC0:] if b != ERASED))
                + chip.failed_line(0x10))


def info_vanished(chip):
    """The adapter vanishes during the block writes of an image that holds information memory
    and all 8 KiB of an F213's main flash: the blocks before the one that failed are written,
    and the calibration is as it was."""
    chip.factory_segment_a = True
    info = chip.random_bytes(0x100)
    main = SMALL_MAIN["F213"]
    chip.mot(chip.srec_cat([(0x1000, info), (main, chip.random_bytes(MEMORY - main))]))
    pattern = re.compile(re.escape(HEAD + "write ") + r"(\.*)" + re.escape(WRITE_FAILED + "\n"))

    def check(folder, target, proc):
        match = pattern.fullmatch(target.decode(proc.stdout).split("gdwTck=")[0])
        if not match:
            return []  # stdout_counted has said so
        dots = len(match.group(1))
        if dots < 2 or dots > (MEMORY - main) // BLOCK:
            return ["the adapter did not vanish inside the main memory writes (%d dots)" % dots]
        failed = main // BLOCK + dots - 1
        want = bytearray(chip.expected)
        want[(failed + 1) * BLOCK:] = bytes([ERASED]) * (MEMORY - (failed + 1) * BLOCK)
        got = chip.memory()
        return (compare_flash(got, want, end=SEGMENT_A)
                + compare_flash(got, want, start=INFO_END, end=failed * BLOCK)
                + compare_flash(got, want, start=(failed + 1) * BLOCK)
                + calibration_problems(got[SEGMENT_A:INFO_END] if got else None))

    return dict(stdout_counted=pattern, check=check,
                stderr=segment_a_note(sum(1 for b in info[0xC0:] if b != ERASED)) + LOST_WRITE)


# The line after "status = 0, index = 3": the range that failed the erase check.
NOT_ERASED = ("quillon: 0x%04X-0xFFFF does not read as erased: the erase did not take (most often "
              "a TCLK outside the flash's 257-476 kHz, see -B), or the flash there is worn out\n")


def too_fast(chip, baud, passes):
    """Above the window the erase pulses are too short: the erase check fails, and the chip,
    calibration and all, is as it was."""
    chip.prefill()
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))
    chip.untouched()
    hz = baud * 2

    def check(folder, target, proc):
        state = chip.state()
        line = ("outside-window erase FE00-FE00 %d at %d.%03d kHz: above the window, "
                "pulses too short, not erased" % (passes, hz // 1000, hz % 1000))
        return chip.check(folder, target, proc) + (
            [] if line in state.splitlines() else ["state.txt lacks %r:\n%s" % (line, state)])

    return dict(stdout_counted="initialize OK\nGet Device\nErase Start\n"
                "Erase Check High address\nstatus = 0, index = 3\n",
                stderr=clock_warning(baud) + NOT_ERASED % 0x8000, check=check)


def too_slow(chip, baud, segment_a):
    """Below the window every operation completes but lasts too long: recorded, and warned."""
    chip.factory_segment_a = segment_a
    chip.mot(chip.srec_cat([(0xC000, chip.random_bytes(0x200))]))

    def check(folder, target, proc):
        state = chip.state().splitlines()
        hz = baud * 2
        rate = "at %d.%03d kHz: below the window, longer than the flash allows" % (
            hz // 1000, hz % 1000)
        # Word writes are one record for the 256 words; fast mode's block write one for each
        # 64-byte row.
        words = ["outside-window write C000-C1FE 256 " + rate]
        rows = ["outside-window write %04X-%04X 1 %s" % (a, a, rate)
                for a in range(0xC000, 0xC200, 64)]
        lines = words if words[0] in state else rows
        missing = [line for line in lines if line not in state]
        return chip.check(folder, target, proc) + (
            ["state.txt lacks %r:\n%s" % (missing, "\n".join(state))] if missing else [])

    return dict(stdout_counted=chip.written(), stderr=clock_warning(baud), check=check)


# The byte stream of a run on a part without segment A, as the programmer wrote it before
# segment A was known: CRC-32 of every byte written to the adapter, and their count.
F1XX_STREAM = {"F149": (0x633D7288, 740781), "F413": (0x633D7288, 740781),
               "F46F": (0xD759AFAA, 538885)}


def stream_unchanged(device):
    def build(chip):
        chip.mot(chip.objcopy(0x1000, bytes(range(256)), "--srec-len", "32")
                 + chip.srec_cat([(0xF000, bytes(range(255, -1, -1)) * 2)]))

        def check(folder, target, proc):
            crc, count = 0, 0
            with open(chip.path("rec.txt")) as f:
                for line in f:
                    parts = line.split()
                    if parts and parts[0] == "FT_Write":
                        data = bytes(int(x, 16) for x in parts[2:parts.index("->")])
                        crc = zlib.crc32(data, crc)
                        count += len(data)
            want = F1XX_STREAM[device]
            if (crc, count) != want:
                return ["the stream differs: CRC-32 %08X over %d bytes, want %08X over %d"
                        % (crc, count, want[0], want[1])]
            return chip.check(folder, target, proc)

        return dict(stdout_counted=chip.written(), check=check)

    return build


def chip_case(name, build, args, sim="", **fields):
    """A case on chip.bin: build(chip) makes the files and returns the fields it settles; the
    chip's memory is checked unless it gives a check of its own."""
    def setup(folder, target):
        chip = Chip(folder, name)
        chip.target = target
        try:
            settled = build(chip)
        except ToolMissing as missing:
            return "%s is not installed" % missing
        settled.setdefault("check", chip.check)
        return settled

    options = "flash=chip.bin" + ("," + sim if sim else "")
    return dict(dict(name=name, args=["-Asim:" + options] + args, stderr="", setup=setup,
                     options=options), **fields)


def case(name, build, sim="", args=()):
    return chip_case(name, build, list(args) + ["prog.mot"], sim)


CASES = [
    case("small program with its reset vector at 0xFFFE (srec_cat, LF)", small_program),
    case("full main memory 0x8000..0xFFFF (objcopy, CR LF)", full_main_memory),
    case("information memory 0x1000..0x10FF over a programmed chip", information_memory),
    case("S3 records (objcopy --srec-forceS3), odd start", s3_records),
    case("S2 records (srec_cat -address-length=3)", s2_records),
    case("records of 122 data bytes", longest_records),
    case("empty CR LF lines", empty_lines_crlf),
    case("empty LF lines", empty_lines_lf),
    case("Tektronix hex is no format read: refused, chip untouched, adapter never opened",
         not_srecord, "record=rec.txt"),
    case("Tektronix hex by srec_cat: refused, and what it looks like", tektronix,
         "record=rec.txt"),
    case("an empty file: refused, and said to be empty", empty_file, "record=rec.txt"),
    case("a binary: refused, and said to be no text", binary_file, "record=rec.txt"),
    case("a record with a bad checksum is reported twice and skipped", bad_checksum),
    case("malformed records are skipped and counted", malformed_records),
    case("a Ctrl-Z ends the file", ctrl_z_ends_the_file),
    case("every record sums to 0x00", checksums_to_zero),
    case("one byte at 0xFFFF writes block 0xFF", ends_at_top),
    case("an image above 0xFFFF: refused, chip untouched, adapter never opened", above_top,
         "record=rec.txt"),
    case("data for the RAM: refused, chip untouched, adapter never opened", ram_addresses,
         "record=rec.txt"),
    case("a file without data bytes", no_data),
    case("a word that cannot be programmed stops the write", stuck_word, "stuck=8404:F00F"),
    case("the last block fails: no dot for it", stuck_last_block, "stuck=FFFE"),
    case("unknown device id: chip untouched",
         not_identified("device id 0x1234 is not in the device table: this device is not "
                        "supported"), "id=1234"),
    case("locked device: chip untouched",
         not_identified("the JTAG fuse is blown: this device cannot be programmed by JTAG"),
         "locked"),
    case("the adapter vanishes during the block writes", vanished, "vanish=2000000"),
    case("no adapter: open error only", no_adapter, "fail=open"),
    case("pins paced in real time: the run lasts as long as its bytes and pauses",
         paced(4, 230400), "record=rec.txt,pace=4"),
] + [case("device %s (%s)" % (device, flags),
          lambda chip, a=device in ("F201", "F227"), d=device: same_file(
              chip, a, *((SMALL_MAIN[d], SMALL_MAIN[d] + 0x423) if d in SMALL_MAIN else ())),
          "id=" + device)
     for device, flags in DEVICES]


F2XX = ["F201", "F213", "F227"]

CASES += [
    case("factory %s: a small program, the calibration intact" % device, factory_small_program,
         "id=" + device) for device in F2XX
] + [
    case("%s: information memory written, segment A's calibration kept" % device,
         info_over_calibration, "id=" + device) for device in F2XX
] + [
    case("F227 with segment A blank: it stays blank", info_blank_segment_a,
         "id=F227,segmenta=blank"),
    case("F227: information bytes below segment A only", info_below_segment_a, "id=F227"),
    case("F227: a word of segment D fails, the calibration intact", info_stuck_word,
         "id=F227,stuck=1002:F00F"),
    case("F213: the adapter vanishes during the writes, the calibration intact", info_vanished,
         "id=F213,vanish=2000000"),
    case("F227 at -B300000: the erase fails, the chip untouched",
         lambda chip: too_fast(chip, 300000, 1), "id=F227,state=state.txt", ["-B300000"]),
    case("F149 at -B250000: the erase fails, the chip untouched",
         lambda chip: too_fast(chip, 250000, 19), "state=state.txt", ["-B250000"]),
    case("F227 at -B100000: written, the excess recorded",
         lambda chip: too_slow(chip, 100000, True), "id=F227,state=state.txt", ["-B100000"]),
    case("F149 at -B128000: written, the excess recorded",
         lambda chip: too_slow(chip, 128000, False), "state=state.txt", ["-B128000"]),
] + [
    case("%s: the byte stream as before" % device, stream_unchanged(device),
         "id=%s,record=rec.txt" % device) for device in sorted(F1XX_STREAM)
]


# Fast mode (-F) must leave every chip as the default stream does. A device that vanishes
# mid-write also leaves the link without the pin samples of its last write, which it says: in
# the operations that read in synchronous bit-bang. The programming run writes by the flash
# writer in RAM in the asynchronous stream; a word that does not hold gets a line that names
# its block.
VANISHED_FAST = r"fast mode: the adapter returned 0 of [0-9]+ pin samples\n"
LOST = "the adapter stopped answering"
# The block-write routine's closing jump: every part of these cases has 256 bytes of RAM or more.
WRITER_BLOCK_BAD = (r"quillon: block 0x[0-9A-F]{4} does not hold the image after the flash writer "
                    r"in RAM ended \(the address bus showed 0x026E\)\n")
OPERATIONS = ("-E", "-V", "-R", "-I", "/E", "/V", "/R", "/I")


def programs(case):
    return not any(a[:2].upper() in OPERATIONS for a in case["args"])


def with_stderr(case, fast_case, line_re, before):
    """The case's standard error with line_re put in before the text before (or at the end)."""
    setup = case["setup"]

    def changed_setup(folder, target):
        settled = setup(folder, target)
        if isinstance(settled, str):
            return settled
        settled = dict(settled or {})
        said = settled.pop("stderr", case.get("stderr", ""))
        if said is None:
            return settled  # standard error not looked at
        at = said.find(before) if before else -1
        at = len(said) if at < 0 else at
        settled["stderr_re"] = re.escape(said[:at]) + line_re + re.escape(said[at:])
        return settled

    fast_case.pop("stderr", None)
    fast_case["setup"] = changed_setup
    return fast_case


def fast(case, **changes):
    fast_case = dict(case, name="fast: " + case["name"], args=["-F"] + case["args"])
    fast_case.update(changes)
    if "vanish=" in case["options"] and not programs(case):
        return with_stderr(case, fast_case, VANISHED_FAST, LOST)
    if "stuck=" in case["options"] and programs(case):
        return with_stderr(case, fast_case, WRITER_BLOCK_BAD, WRITE_FAILED_AT_HEAD)
    return fast_case


def cut_short_run(case):
    """A programming run cut short in its writes (an adapter lost, a quick end): in fast mode its
    dots come only once the writer in RAM has been checked, so the dots cannot tell how far it
    got; the fast cases of the writer have their own."""
    return programs(case) and ("vanish=" in case["options"] or
                               re.search(r"interrupt=[0-9]+:", case["options"]) is not None or
                               "savestop=" in case["options"])


def fast_alike(case):
    """Whether the case's outcome is the same in fast mode: not one that checks the stream."""
    if cut_short_run(case):
        return False
    return "record=" not in case["options"] or "stream" not in case["name"]


def writer_cut_short(pattern, stderr_re):
    """Fast mode's programming run cut short in the writes of the flash writer in RAM: no dot
    (they come once the writer has been checked); the chip holds, from 0x8000, whole blocks of
    the image up to the block under way, that block anything, the rest erased."""
    def build(chip):
        chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x8000)))

        def check(folder, target, proc):
            if not re.fullmatch(pattern, target.decode(proc.stdout)):
                return ["stdout %r" % proc.stdout]
            got, want = chip.memory(), chip.expected
            blocks = [b for b in range(0x80, 0x100)
                      if got[b * BLOCK:(b + 1) * BLOCK] != want[b * BLOCK:(b + 1) * BLOCK]]
            if not blocks or blocks[0] in (0x80, 0xFF):
                return ["the adapter did not go inside the writes (first block not written: %r)"
                        % blocks[:1]]
            after = (blocks[0] + 1) * BLOCK
            return compare_flash(got, bytearray(want[:after]) + bytes([ERASED]) * (MEMORY - after),
                                 start=after)
        return dict(stdout=None, stderr_re=stderr_re, check=check)
    return build


def without_stderr(case):
    return {k: v for k, v in case.items() if k != "stderr"}


FAST_CASES = [fast(c) for c in CASES if fast_alike(c)] + [
    without_stderr(dict(case("the adapter vanishes during the writer's writes", writer_cut_short(
        re.escape(HEAD + "write " + WRITE_FAILED + "\n") + "gdwTck=[0-9]+, gdwTdo=[0-9]+\n",
        re.escape(LOST) + r" \(FT_Write failed\): the target's state is unknown\n"),
        "vanish=1500000"), name="fast: the adapter vanishes during the writer's writes",
         args=["-F", "-Asim:flash=chip.bin,vanish=1500000", "prog.mot"])),
]

# The same under wine with no -A switch: the d2xx driver on the stand-in FTD2XX.dll, which
# binds FT_Read by name, the simulated chip behind it taking the case's options.
STANDIN_FAST_CASES = [fast(c, args=["-F"] + [a for a in c["args"] if not a.startswith("-Asim:")],
                           dll="beside", sim=c["options"],
                           name="fast on FTD2XX.dll: " + c["name"], windows_only=True)
                      for c in CASES if fast_alike(c)]
