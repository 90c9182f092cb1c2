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

MEMORY = 0x10000
FLASH_START = 0x1000  # information memory 0x1000..0x10FF, then main memory up to 0xFFFF
BLOCK = 256
ERASED = 0xFF

HEAD = ("initialize OK\nGet Device\nErase Start\nErase Check High address\n"
        "Erase Check low address\n")
NOT_IDENTIFIED = "initialize OK\nGet Device\nstatus = 0, index = 1\n"
CHECKSUM = "ﾁｪｯｸｻﾑに異常があります。\n"
NOT_SREC = "指定されたﾌｧｲﾙはﾓﾄﾛｰﾗSﾌｫｰﾏｯﾄでありません。\n"
ABOVE_RANGE = "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0xFFFF)を超えています。\n"
BELOW_RANGE = "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0x1000)を下回っています。\n"
WRITE_FAILED = " ﾌﾗｯｼｭ･ﾒﾓﾘの書込みに失敗しました。"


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
        return compare_flash(self.memory(), self.expected)


def skipped(count, first_line):
    return "読み飛ばしたﾚｺｰﾄﾞが%d件あります(最初は%d行目)。\n" % (count, first_line)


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
    return refused(chip, NOT_SREC)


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
    return refused(chip, BELOW_RANGE)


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
    return dict(stdout_counted=chip.failed_at(0x84))


def stuck_last_block(chip):
    code = chip.random_bytes(300)
    chip.mot(chip.srec_cat([(0xF000, code), (0xFFFE, b"\x00\xF0")]))
    chip.expected[0xFFFE:0x10000] = b"\xFF\xFF"
    return dict(stdout_counted=chip.failed_at(0xFF))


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

    return dict(stdout_counted=pattern, check=check)


def no_adapter(chip):
    chip.mot(chip.objcopy(0x8000, chip.random_bytes(0x100)))

    def check(folder, target, proc):
        return ["the device's memory was saved"] if chip.memory() is not None else []

    return dict(stdout="open error\n", check=check)


# Rows of the device table by their flags (single-pass erase, signature started halted).
DEVICES = [("F149", "19 erase passes, signature from the PC"),
           ("F201", "one erase pass, signature from the PC"),
           ("F227", "one erase pass, signature started halted"),
           ("F46F", "one erase pass, signature started halted, other flags")]


def same_file(chip):
    chip.mot(chip.srec_cat([(0x1000, chip.random_bytes(0x80)), (0x8000, chip.random_bytes(700)),
                            (0xC123, chip.random_bytes(77)), (0xFFFE, b"\x00\x80")]))
    return dict(stdout_counted=chip.written())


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

    options = "-Asim:flash=chip.bin" + ("," + sim if sim else "")
    return dict(dict(name=name, args=[options] + args, stderr="", setup=setup), **fields)


def case(name, build, sim=""):
    return chip_case(name, build, ["prog.mot"], sim)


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
] + [case("device %s (%s)" % (device, flags), same_file, "id=" + device)
     for device, flags in DEVICES]
