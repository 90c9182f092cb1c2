"""Intel HEX, TI-TXT and ELF files, each made by a tool nobody here wrote, programmed into the
simulated MSP430 through the built program, each beside its S-record twin.

A case places binaries at addresses and has a tool turn them into the format (objcopy -O ihex,
srec_cat -intel, srec_cat -texas_instruments_text, GNU ld with the machine field then set to the
MSP430's) and into S-records (srec_cat). The run of the format file must print exactly what the
run of its twin prints, and both chips must end with identical flash, equal to the binaries at
their addresses and erased elsewhere. The format is told by content alone: every file is given
under a name that says nothing of it.

The bad-input cases check the exact output, standard error and exit status instead, and that a
refused file leaves the adapter unopened.
"""
import os
import subprocess

from cases_program import (ABOVE_RANGE, BELOW_RANGE, NOT_SREC, below_flash_line, chip_case,
                           compare_flash, refused, skipped, tool)

OPENED = "initialize OK\nGet Device\n"
EM_MSP430 = 105
USAGE = 2  # the exit status of -S for a file refused


# ---- the files, made by the tools ----

def srec_twin(chip, pieces):
    """The S-record twin of the pieces, by srec_cat, in twin.mot."""
    args = [tool("srec_cat")]
    for address, data in pieces:
        args += [chip.binary(data), "-binary", "-offset", "0x%X" % address]
    chip.run(args + ["-o", "twin.mot"])


def place(chip, pieces):
    for address, data in pieces:
        chip.place(address, data)


def srec_cat_file(chip, pieces, format_options):
    args = [tool("srec_cat")]
    for address, data in pieces:
        args += [chip.binary(data), "-binary", "-offset", "0x%X" % address]
    chip.run(args + ["-o", "prog.dat"] + format_options)


def objcopy_ihex(chip, pieces, *options):
    address, data = pieces[0]
    chip.run([tool("objcopy"), "-I", "binary", "-O", "ihex", "--change-addresses",
              "0x%X" % address] + list(options) + [chip.binary(data), "prog.dat"])


def ld_elf(chip, pieces, machine=EM_MSP430, bss=0x80, headers=False):
    """An executable in which each piece is the file image of a segment loaded at its address
    (its physical address) while it runs elsewhere (its virtual address), the first with bss
    after it; GNU ld knows no MSP430 here, so only the machine field is set afterwards. With
    headers the first segment starts at file offset 0 and holds the ELF header and the program
    header table just below its piece, as GNU ld lays out MSP430 programs."""
    ld = tool("ld")
    phdrs, sections, objects = "PHDRS {\n", "SECTIONS {\n", []
    for i, (address, data) in enumerate(pieces):
        name = chip.binary(data)
        objects.append(name + ".o")
        chip.run([ld, "-m", "elf_i386", "-r", "-b", "binary", name, "-o", objects[-1]])
        phdrs += "  p%d PT_LOAD%s;\n" % (i, " FILEHDR PHDRS" if headers and i == 0 else "")
        sections += "  .piece%d 0x%X : AT(0x%X) { %s(.data) } :p%d\n" % (
            i, 0x20000000 + address, address, objects[-1], i)
        if i == 0 and bss:
            sections += "  .bss0 (NOLOAD) : { . += 0x%X; } :p0\n" % bss
    script = phdrs + "}\n" + sections + "  /DISCARD/ : { *(*) }\n}\n"
    with open(chip.path("prog.ld"), "w") as f:
        f.write(script)
    # Pages of 4 bytes, so that the headers sit right below the first piece, not a page lower.
    pages = ["-z", "max-page-size=4", "-z", "common-page-size=4"] if headers else []
    chip.run([ld, "-m", "elf_i386"] + pages + ["-T", "prog.ld", "-o", "prog.dat"] + objects)
    with open(chip.path("prog.dat"), "r+b") as f:
        f.seek(18)
        f.write(machine.to_bytes(2, "little"))


def elf_program_headers(chip):
    """(offset of each program header, its p_offset, p_paddr, p_filesz) of prog.dat."""
    data = chip.read("prog.dat")
    field = lambda at, size: int.from_bytes(data[at:at + size], "little")
    table, size, count = field(28, 4), field(42, 2), field(44, 2)
    return [(table + i * size, field(table + i * size + 4, 4), field(table + i * size + 12, 4),
             field(table + i * size + 16, 4)) for i in range(count)]


# ---- comparing with the twin ----

def twin_check(chip):
    """The twin programmed into a chip that starts as this case's did: the same output, and
    flash identical to the case's chip and to what the binaries say."""
    def check(folder, target, proc):
        problems = compare_flash(chip.memory(), chip.expected)
        twin_chip = chip.path("twin-chip.bin")
        if chip.before is not None:
            with open(twin_chip, "wb") as f:
                f.write(chip.before)
        run = subprocess.run(target.command(["-Asim:flash=twin-chip.bin", "twin.mot"]),
                             cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=target.env({}), timeout=120)
        if run.stdout != proc.stdout or run.stderr != proc.stderr:
            problems.append("the S-record twin prints otherwise:\n    twin %r %r\n    file %r %r"
                            % (run.stdout, run.stderr, proc.stdout, proc.stderr))
        if os.path.exists(twin_chip):
            with open(twin_chip, "rb") as f:
                twin_memory = f.read()
            problems += ["twin: " + p for p in compare_flash(twin_memory, chip.memory())]
        else:
            problems.append("the twin's chip was not saved")
        return problems
    return check


def twin_case(make, pieces_of, prefill=False):
    """A format file and its twin made of the same pieces; pieces_of(chip) draws them."""
    def build(chip):
        if prefill:
            chip.prefill()
        pieces = pieces_of(chip)
        make(chip, pieces)
        srec_twin(chip, pieces)
        place(chip, pieces)
        return dict(stdout_counted=chip.written(), check=twin_check(chip))
    return build


def program(chip):
    """Code from 0xF000 across two blocks, a table at an odd address, the reset vector."""
    return [(0xF000, chip.random_bytes(300)), (0xC123, chip.random_bytes(77)),
            (0xFFFE, b"\x00\xF0")]


def with_information(chip):
    return [(0x1000, chip.random_bytes(0x100)), (0x8000, chip.random_bytes(0x900)),
            (0xFFE0, chip.random_bytes(32))]


def main_memory(chip):
    return [(0x8000, chip.random_bytes(0x8000))]


def odd_start(chip):
    return [(0x1003, chip.random_bytes(1026))]


# ---- bad input ----

def ihex_with_bad_checksum(chip):
    """objcopy's HEX of 1 KiB at 0x9000 with the checksum of the record at 0x9120 broken;
    returns its line number."""
    data = chip.random_bytes(0x400)
    objcopy_ihex(chip, [(0x9000, data)])
    lines = chip.read("prog.dat").split(b"\r\n")
    i = next(n for n, line in enumerate(lines) if line.startswith(b":10912000"))
    lines[i] = lines[i][:-2] + b"%02X" % ((int(lines[i][-2:], 16) + 1) & 0xFF)
    with open(chip.path("prog.dat"), "wb") as f:
        f.write(b"\r\n".join(lines))
    chip.place(0x9000, data)
    chip.unplace(0x9120, 16)
    return i + 1


def ihex_bad_checksum(chip):
    """The S-record message in both passes, the record skipped, its bytes left erased, and the
    line counted on standard error."""
    line = ihex_with_bad_checksum(chip)
    return dict(stdout_counted=chip.written(checksum_messages=2), stderr=skipped(1, line))


def ihex_strict_bad_checksum(chip):
    """-S refuses the same file before the chip is touched."""
    chip.prefill()
    line = ihex_with_bad_checksum(chip)
    chip.untouched()
    return dict(stdout="", exit=USAGE, record=None,
                stderr="quillon: -S: 1 record(s) would be skipped, the first on line %d; "
                       "the chip was not touched\n" % line)


def ihex_above_top(chip):
    chip.prefill()
    objcopy_ihex(chip, [(0xFF00, chip.random_bytes(0x200))])
    assert b":02000002" in chip.read("prog.dat")  # a segment base past 0xFFFF
    return refused(chip, ABOVE_RANGE)


def titxt_ram(chip):
    chip.prefill()
    srec_cat_file(chip, [(0x0200, chip.random_bytes(0x40)), (0xF000, chip.random_bytes(0x100))],
                  ["-texas_instruments_text"])
    return dict(refused(chip, BELOW_RANGE), stderr=below_flash_line(0x0200, 2))


def elf_ram(chip):
    """An ELF whose second segment loads RAM data: named by its program header."""
    chip.prefill()
    ld_elf(chip, [(0xF000, chip.random_bytes(0x100)), (0x0210, chip.random_bytes(0x40))], bss=0)
    headers = elf_program_headers(chip)
    number = next(n for n, h in enumerate(headers) if h[2] == 0x0210) + 1
    return dict(refused(chip, BELOW_RANGE),
                stderr="quillon: the first data below 0x1000 is at 0x0210, in the segment of ELF "
                       "program header %d\n" % number)


def elf_other_machine(chip):
    chip.prefill()
    ld_elf(chip, [(0x8000, chip.random_bytes(0x100))], machine=3)
    return dict(refused(chip, NOT_SREC), stderr="quillon: the ELF file is not for the MSP430\n")


def strip_section_headers(chip):
    """prog.dat without section headers (e_shoff, e_shnum, e_shstrndx 0): only its segments
    tell where its bytes go."""
    with open(chip.path("prog.dat"), "r+b") as f:
        f.seek(32)
        f.write(bytes(4))
        f.seek(48)
        f.write(bytes(4))


def elf_cut_short(chip):
    """Without section headers, the file ends inside the last segment's bytes: that segment is
    skipped and counted (by its program header's number), the others are written."""
    pieces = [(0x8000, chip.random_bytes(0x300)), (0xA000, chip.random_bytes(0x200))]
    ld_elf(chip, pieces, bss=0)
    strip_section_headers(chip)
    headers = elf_program_headers(chip)
    last = max(headers, key=lambda h: h[1])
    data = chip.read("prog.dat")
    with open(chip.path("prog.dat"), "wb") as f:
        f.write(data[:last[1] + last[3] - 1])
    number = headers.index(last) + 1
    for address, piece in pieces:
        if address != last[2]:
            chip.place(address, piece)
    return dict(stdout_counted=chip.written(), stderr=skipped(1, number))


def elf_overlap(chip):
    """Without section headers, a segment whose load addresses overlap an earlier one's is
    skipped."""
    pieces = [(0x8000, chip.random_bytes(0x200)), (0x8400, chip.random_bytes(0x100))]
    ld_elf(chip, pieces, bss=0)
    strip_section_headers(chip)
    headers = elf_program_headers(chip)
    number = next(n for n, h in enumerate(headers) if h[2] == 0x8400) + 1
    with open(chip.path("prog.dat"), "r+b") as f:
        f.seek(headers[number - 1][0] + 12)
        f.write((0x8100).to_bytes(4, "little"))
    chip.place(*pieces[0])
    return dict(stdout_counted=chip.written(), stderr=skipped(1, number))


def elf_refused(spoil, why):
    """An ELF by GNU ld spoiled after linking: no file of the formats, the line on standard
    error says why, the adapter is never opened."""
    def build(chip):
        chip.prefill()
        ld_elf(chip, [(0x8000, chip.random_bytes(0x200)), (0x8400, chip.random_bytes(0x100))],
               bss=0)
        spoil(chip)
        return dict(refused(chip, NOT_SREC), stderr="quillon: " + why + "\n")
    return build


def cut_inside_section_headers(chip):
    data = chip.read("prog.dat")
    with open(chip.path("prog.dat"), "wb") as f:
        f.write(data[:-1])  # GNU ld writes the section header table last


def second_piece_loaded_at_0x8100(chip):
    headers = elf_program_headers(chip)
    number = next(n for n, h in enumerate(headers) if h[2] == 0x8400)
    with open(chip.path("prog.dat"), "r+b") as f:
        f.seek(headers[number][0] + 12)
        f.write((0x8100).to_bytes(4, "little"))


def verify_each(make, pieces_of):
    """-V with the format file against a chip that holds its pieces."""
    def build(chip):
        pieces = pieces_of(chip)
        make(chip, pieces)
        place(chip, pieces)
        with open(chip.path("chip.bin"), "wb") as f:
            f.write(chip.expected)
        chip.before = bytes(chip.expected)
        return dict(stdout_counted=OPENED + "verify " + "." * chip.blocks() + " done.\n")
    return build


def formats_case(name, build, sim="", args=(), **fields):
    """A case on chip.bin with the file prog.dat, whose name says nothing of its format."""
    return chip_case(name, build, list(args) + ["prog.dat"], sim, **fields)


def ihex(chip, pieces):
    srec_cat_file(chip, pieces, ["-intel"])


def titxt(chip, pieces):
    srec_cat_file(chip, pieces, ["-texas_instruments_text"])


def ld(chip, pieces):
    ld_elf(chip, pieces)


CASES = [
    formats_case("objcopy -O ihex, 32 KiB of main memory", twin_case(objcopy_ihex, main_memory)),
    formats_case("objcopy -O ihex, odd start, over a programmed chip",
                 twin_case(objcopy_ihex, odd_start, prefill=True)),
    formats_case("srec_cat -intel: a program and its reset vector", twin_case(ihex, program)),
    formats_case("srec_cat -intel, 255-byte records",
                 twin_case(lambda c, p: srec_cat_file(c, p, ["-intel", "-obs=255"]),
                           with_information)),
    formats_case("srec_cat -intel, 16-bit addresses only",
                 twin_case(lambda c, p: srec_cat_file(c, p, ["-intel", "-address-length=2"]),
                           program)),
    formats_case("srec_cat -texas_instruments_text: a program and its reset vector",
                 twin_case(titxt, program)),
    formats_case("srec_cat -texas_instruments_text, information memory, over a programmed chip",
                 twin_case(titxt, with_information, prefill=True)),
    formats_case("srec_cat -texas_instruments_text, 32 KiB of main memory",
                 twin_case(titxt, main_memory)),
    formats_case("ELF by GNU ld: segments at their load addresses, no bss",
                 twin_case(ld, program)),
    formats_case("ELF by GNU ld, information memory and vectors", twin_case(ld, with_information)),
    formats_case("ELF by GNU ld with the headers in its first segment: only the sections",
                 twin_case(lambda c, p: ld_elf(c, p, headers=True), program)),
    formats_case("ELF by GNU ld, 32 KiB of random bytes read in binary mode",
                 twin_case(ld, main_memory)),
    formats_case("-V with srec_cat -intel", verify_each(ihex, with_information), args=["-V"]),
    formats_case("-V with srec_cat -texas_instruments_text", verify_each(titxt, program),
                 args=["-V"]),
    formats_case("-V with an ELF by GNU ld", verify_each(ld, with_information), args=["-V"]),
    formats_case("HEX record with a bad checksum: reported twice, skipped, counted",
                 ihex_bad_checksum),
    formats_case("-S: HEX record with a bad checksum refused, chip untouched",
                 ihex_strict_bad_checksum, sim="record=rec.txt", args=["-S"]),
    formats_case("HEX above 0xFFFF: refused, chip untouched, adapter never opened",
                 ihex_above_top, sim="record=rec.txt"),
    formats_case("TI-TXT with RAM data: refused, chip untouched, adapter never opened",
                 titxt_ram, sim="record=rec.txt"),
    formats_case("ELF with RAM data: refused, its segment named", elf_ram, sim="record=rec.txt"),
    formats_case("ELF for another machine: not an S-record file, and why",
                 elf_other_machine, sim="record=rec.txt"),
    formats_case("ELF cut short inside a segment: the segment skipped and counted",
                 elf_cut_short),
    formats_case("ELF with overlapping segments: the later skipped and counted", elf_overlap),
    formats_case("ELF cut short inside its section headers: refused, and why",
                 elf_refused(cut_inside_section_headers,
                             "the ELF section headers lie beyond the end of the file"),
                 sim="record=rec.txt"),
    formats_case("ELF with sections for the same load addresses: refused, and why",
                 elf_refused(second_piece_loaded_at_0x8100,
                             "ELF section 1 (.piece0) and section 2 (.piece1) overlap at load "
                             "address 0x8100"), sim="record=rec.txt"),
]
