"""Production benches: the expected part (-P).

The cases check the exact output, standard error, the exit status and the memory the simulated
chip ends with (chip.bin).
"""
from cases_operations import OPENED, say
from cases_program import chip_case

WRONG_PART = 8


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
    chip_case("-P with -S: exit status 8", wrong_part, ["-S", "-pf149", "prog.mot"], "id=F227",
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
