// The flash writer that runs on the chip: a routine in RAM, loaded once, that programs the
// words the host puts beside it, clocked by TCLK. Under JTAG control (0x2401) the CPU runs
// one cycle a TCLK cycle and the flash timing generator, set to MCLK / 1, runs at the TCLK
// rate: the flash clock is the stream's TCLK, as in the JTAG word write, and the host knows
// when the routine is done from its cycle counts without asking. At a pin rate some times
// faster the generator is set to MCLK divided as many times, and its cycles count so many
// TCLK cycles each.
#include "target/steps.h"

namespace {

// RAM starts at 0x0200 on every part. The routine, then its mailbox, then the words.
const uint16_t RAM_START = 0x0200;
const uint32_t ROW_BYTES = 64; // a row of flash: one block write
const uint16_t FCTL1 = FLASH_MODE_REG, FCTL2 = FLASH_CLOCK_REG, FCTL3 = FLASH_LOCK_REG;

// Each instruction of a routine, with its mnemonic and its cycles on the 16-bit CPU (the
// family user's guide's tables). The addresses of the mailbox and the branch offsets are the
// ones of the layout below; a test disassembles each routine and compares.
struct RoutineWord {
    uint16_t word;
    const char* mnemonic; // on the instruction's first word; null on its extension words
    uint8_t cycles;
};

// The mailbox follows each routine: the blocks done so far, the address of a word that did not
// hold (0: none), the first flash address and the word count of the block, then its words.
// Both routines start a new image block at their first word and go on with one at their
// fifth, and end in a jump to themselves.
const uint16_t WORD_WORDS = 26;
const uint16_t W_DONE = RAM_START + 2 * WORD_WORDS; // 0x0234
const uint16_t W_BAD = W_DONE + 2, W_DEST = W_DONE + 4, W_COUNT = W_DONE + 6;
const uint16_t W_DATA = W_DONE + 8; // 0x023C

// Word write from RAM: each word written starts a program operation; code that runs from RAM
// goes on and polls BUSY before the next, then compares the word. A word that does not hold is
// noted and its image block goes on to its end, as the JTAG write goes on to the end of its
// block; every later image block then writes nothing (r7 keeps, through the rest of an image
// block, what its first block of words found). The host sets the flash controller once, at
// the load (FCTL2 MCLK / divider, FCTL3 LOCK clear, FCTL1 WRT), and ends the write mode after the
// last block, as the JTAG word write does around its words; LOCKA is never written 1, so on
// F2xx parts it stays as every reset set it and segment A cannot change. The routine and a
// 64-byte row thus fit the 128 bytes of RAM of the smallest parts.
const RoutineWord WORD_ROUTINE[WORD_WORDS] = {
    {0x4217, "mov &0x0236, r7", 3},      // a new image block: r7, a word that did not hold
    {W_BAD, nullptr, 0},                 //
    {0x9307, "cmp #0, r7", 1},           // go on: was there one before this image block?
    {0x2015, "jne 0x0232", 2},           // then write nothing
    {0x4034, "mov #0x023c, r4", 2},      // r4: the next word in RAM
    {W_DATA, nullptr, 0},                //
    {0x4215, "mov &0x0238, r5", 3},      // r5: where it goes
    {W_DEST, nullptr, 0},                //
    {0x4216, "mov &0x023a, r6", 3},      // r6: words left
    {W_COUNT, nullptr, 0},               //
    {0x44B5, "mov @r4+, 0x0000(r5)", 5}, // loop: program one word
    {0x0000, nullptr, 0},                //
    {0xB392, "bit #1, &0x012c", 4},      // wait: BUSY
    {FCTL3, nullptr, 0},                 //
    {0x23FD, "jne 0x0218", 2},           // to wait while busy
    {0x95A4, "cmp @r5, 0xfffe(r4)", 5},  // the word as programmed
    {0xFFFE, nullptr, 0},                //
    {0x2402, "jeq 0x0228", 2},           // holds: on to the next
    {0x4582, "mov r5, &0x0236", 4},      // does not: its address noted
    {W_BAD, nullptr, 0},                 //
    {0x5325, "add #2, r5", 1},           // incd r5
    {0x8316, "sub #1, r6", 1},           // dec r6
    {0x23F3, "jne 0x0214", 2},           // to loop while words are left
    {0x5392, "add #1, &0x0234", 4},      // inc &MB_DONE: this block ran to its end
    {W_DONE, nullptr, 0},                //
    {MSP_JMP_SELF, "jmp 0x0232", 2},     // the closing jump to itself
};

const uint16_t BLOCK_WORDS = 56;
const uint16_t B_DONE = RAM_START + 2 * BLOCK_WORDS; // 0x0270
const uint16_t B_BAD = B_DONE + 2, B_DEST = B_DONE + 4, B_COUNT = B_DONE + 6;
const uint16_t B_DATA = B_DONE + 8;              // 0x0278
const uint16_t BLOCK_MODE = 0xA500 | 0x00C0;     // BLKWRT and WRT, with the key
const uint16_t BLOCK_END_MODE = 0xA500 | 0x0040; // WRT alone: the block's end sequence

// Block write from RAM, one 64-byte row at a time: BLKWRT and WRT set, the row's words each
// written once WAIT says the one before is programmed (a write while WAIT is clear is an access
// violation), all inside the row; after the last, BLKWRT cleared once WAIT is set again, and
// BUSY polled through the end sequence. Only then can the row be read: its words are compared
// with the ones in RAM (the differences gathered, one test a row), a row that did not hold
// noted as the word routine notes a word, and the rows of the block go on. The host's set-up
// and end around it are the word routine's: WRT stays set between rows, and LOCKA is never
// written. The poll of WAIT is the shortest the CPU has (a register holds the address of FCTL3,
// another the bit) and the next word waits in a register, so that a word is written as few
// cycles after WAIT sets as can be: the flash's own time is most of a row's.
const RoutineWord BLOCK_ROUTINE[BLOCK_WORDS] = {
    {0x4217, "mov &0x0272, r7", 3},      // a new image block: r7, a row that did not hold
    {B_BAD, nullptr, 0},                 //
    {0x9307, "cmp #0, r7", 1},           // go on: was there one before this image block?
    {0x2033, "jne 0x026e", 2},           // then write nothing
    {0x4034, "mov #0x0278, r4", 2},      // r4: the next word in RAM
    {B_DATA, nullptr, 0},                //
    {0x4215, "mov &0x0274, r5", 3},      // r5: where it goes
    {B_DEST, nullptr, 0},                //
    {0x4216, "mov &0x0276, r6", 3},      // r6: words left
    {B_COUNT, nullptr, 0},               //
    {0x403A, "mov #0x012c, r10", 2},     // r10: FCTL3, polled
    {FCTL3, nullptr, 0},                 //
    {0x423C, "mov #8, r12", 1},          // r12: its WAIT bit
    {0x4409, "mov r4, r9", 1},           // row: r9, its first word in RAM
    {0x4508, "mov r5, r8", 1},           // r8, its first address
    {0x450E, "mov r5, r14", 1},          // r14, the same, noted if the row does not hold
    {0x40B2, "mov #0xa5c0, &0x0128", 5}, // BLKWRT and WRT
    {BLOCK_MODE, nullptr, 0},            //
    {FCTL1, nullptr, 0},                 //
    {0x443B, "mov @r4+, r11", 2},        // r11: the row's first word
    {0x3C02, "jmp 0x022e", 2},           // goes at once
    {0xBA2C, "bit @r10, r12", 2},        // wait: WAIT
    {0x27FE, "jeq 0x022a", 2},           // to wait while the word before is programmed
    {0x4B85, "mov r11, 0x0000(r5)", 4},  // write: one word of the block
    {0x0000, nullptr, 0},                //
    {0x443B, "mov @r4+, r11", 2},        // the next, while this one is programmed
    {0x5325, "add #2, r5", 1},           // incd r5
    {0x8316, "sub #1, r6", 1},           // dec r6
    {0x2403, "jeq 0x0240", 2},           // the block's last word: end the row
    {0xB035, "bit #0x003f, r5", 2},      // the next word in the same row?
    {0x003F, nullptr, 0},                //
    {0x23F5, "jne 0x022a", 2},           // then to wait for it
    {0xBA2C, "bit @r10, r12", 2},        // last: WAIT, the last word programmed
    {0x27FE, "jeq 0x0240", 2},           // to last while it is not
    {0x40B2, "mov #0xa540, &0x0128", 5}, // BLKWRT cleared: the end sequence
    {BLOCK_END_MODE, nullptr, 0},        //
    {FCTL1, nullptr, 0},                 //
    {0xB392, "bit #1, &0x012c", 4},      // busy: BUSY
    {FCTL3, nullptr, 0},                 //
    {0x23FD, "jne 0x024a", 2},           // to busy while the end sequence runs
    {0x8324, "sub #2, r4", 1},           // decd r4: the word read ahead is the next row's
    {0x430D, "mov #0, r13", 1},          // r13: the row's differences
    {0x483B, "mov @r8+, r11", 2},        // check: a word of the row as programmed
    {0xE93B, "xor @r9+, r11", 2},        // against the one in RAM
    {0xDB0D, "bis r11, r13", 1},         // its difference gathered
    {0x9508, "cmp r5, r8", 1},           // the row's end?
    {0x23FB, "jne 0x0254", 2},           // to check while words of it are left
    {0x930D, "cmp #0, r13", 1},          // did the row hold?
    {0x2402, "jeq 0x0266", 2},           // then to next
    {0x4E82, "mov r14, &0x0272", 4},     // it did not: its address noted
    {B_BAD, nullptr, 0},                 //
    {0x9306, "cmp #0, r6", 1},           // next: words left?
    {0x23D8, "jne 0x021a", 2},           // then the next row
    {0x5392, "add #1, &0x0270", 4},      // inc &MB_DONE: this block ran to its end
    {B_DONE, nullptr, 0},                //
    {MSP_JMP_SELF, "jmp 0x026e", 2},     // the closing jump to itself
};

struct Routine {
    const RoutineWord* words;
    uint16_t count;
    uint16_t loopFirst, loopLast; // the word routine's loop, a word a pass
};

// The one table of the writer's routines, by RamWriterKind.
const Routine ROUTINES[] = {
    {WORD_ROUTINE, WORD_WORDS, 10, 22},
    {BLOCK_ROUTINE, BLOCK_WORDS, 0, 0},
};

uint16_t DoneAt(RamWriterKind kind) {
    return static_cast<uint16_t>(RAM_START + 2 * ROUTINES[kind].count);
}

// Cycles of the given words of the routine, the closing jump left out (it is where the
// routine stands, not a step of it).
uint32_t Cycles(const Routine& r, uint16_t from, uint16_t to) {
    uint32_t cycles = 0;
    for (uint16_t i = from; i <= to && i + 1 < r.count; ++i) {
        cycles += r.words[i].cycles;
    }
    return cycles;
}

// Word write: the cycles outside the loop, and of the loop without the flash operation: the
// poll that still sees BUSY, the one that sees it clear, and the note of a word that did not
// hold.
uint32_t WordCpuCycles(uint16_t count) {
    const Routine& r = ROUTINES[RAMWRITER_WORD];
    const uint32_t loop = Cycles(r, r.loopFirst, r.loopLast) + 4 + 2;
    return Cycles(r, 0, r.count) - Cycles(r, r.loopFirst, r.loopLast) + count * loop;
}

// Block write, a row of n words: the CPU's cycles around the flash's own, at their worst. The
// set-up and the first write come before the timing generator starts. What the CPU does after
// a write (10 cycles) is shorter than the generator's time for the next word (18 or 21), so it
// stands in the poll of WAIT when WAIT sets; a poll that has just missed it costs one more
// (4 cycles), then the poll's read, its jump and the write (8): 12 a further word, 13 for the
// write that starts the end sequence (its move takes 5). BUSY is seen clear at most a poll (6)
// after it clears, and the poll then leaves in 6; then the compare, 8 cycles a word, a row
// that did not hold noted, and the next row's test.
uint32_t BlockRowCpuCycles(uint32_t n) {
    const uint32_t setUp = 1 + 1 + 1 + 5 + 2 + 2 + 4;
    const uint32_t poll = 4, further = poll + 2 + 2 + 4, last = poll + 2 + 2 + 5;
    const uint32_t busy = 6 + 4 + 2, check = 1 + 1 + 1 + 2 + 4 + 1 + 2;
    return setUp + (n - 1) * further + last + busy + n * 8 + check;
}

// Block write: the CPU's cycles and the timing generator's for count words from address, row
// by row.
void BlockCycles(uint16_t address, uint16_t count, const FlashTimingRecord& t, uint32_t* cpu,
                 uint32_t* flash, uint32_t* rows) {
    const uint32_t entry = 3 + 1 + 2 + 2 + 3 + 3 + 2 + 1, end = 4;
    *cpu = entry + end;
    *flash = 0;
    *rows = 0;
    for (uint32_t at = address, left = count; left > 0;) {
        const uint32_t inRow = (ROW_BYTES - at % ROW_BYTES) / 2;
        const uint32_t n = left < inRow ? left : inRow;
        *cpu += BlockRowCpuCycles(n);
        *flash += t.blockFirstCycles + (n - 1) * t.blockNextCycles + t.blockEndCycles;
        at += 2 * n;
        left -= n;
        ++*rows;
    }
}

// The margin over the routine's cycles. They are counted at their worst (a poll that just
// missed the flag it waits for), from the user's guide's counts, and the timing generator's
// cycles are fixed in its state machine: what is left is the phase, the CPU's first fetch
// after its release and where in a cycle of MCLK each program operation starts and its flag
// changes: 16 cycles a block and 2 an operation (a word of the word routine, a row of block
// write). The extended CPU runs the same 16-bit instructions, some in other cycle counts: the
// routine is given a quarter more of its own cycles there.
// With the timing generator on MCLK / divider, its cycles and its phase each take divider
// cycles of TCLK; the CPU's own stay as they are.
uint32_t Margin(uint32_t cpuCycles, uint32_t operations, bool extended, uint16_t divider) {
    return (extended ? cpuCycles / 4 : 0) + (16 + 2 * operations) * divider;
}

RamWriterKind gKind = RAMWRITER_WORD;
uint16_t gDivider = 1; // of the timing generator's clock: MCLK (TCLK) / gDivider
uint16_t gDone = 0;    // blocks the host has asked for since the load

const Routine& Current() {
    return ROUTINES[gKind];
}

} // namespace

const uint16_t RAMWRITER_START = RAM_START;

uint16_t RamWriterEnd(RamWriterKind kind) {
    return static_cast<uint16_t>(DoneAt(kind) - 2);
}

const char* RamWriterMnemonic(RamWriterKind kind, uint16_t index, uint16_t* word, uint8_t* cycles) {
    *word = ROUTINES[kind].words[index].word;
    *cycles = ROUTINES[kind].words[index].cycles;
    return ROUTINES[kind].words[index].mnemonic;
}

uint16_t RamWriterRoutineWords(RamWriterKind kind) {
    return ROUTINES[kind].count;
}

uint16_t RamWriterCapacityOf(RamWriterKind kind, uint16_t ramBytes) {
    const uint32_t used = DoneAt(kind) + 8u - RAM_START;
    const uint16_t words = ramBytes > used ? static_cast<uint16_t>((ramBytes - used) / 2) : 0;
    // Block write's blocks are whole rows, so that no row is programmed in two bursts.
    return kind == RAMWRITER_BLOCK ? static_cast<uint16_t>(words / 32 * 32) : words;
}

RamWriterKind RamWriterKindFor(uint16_t ramBytes) {
    return RamWriterCapacityOf(RAMWRITER_BLOCK, ramBytes) >= 32 ? RAMWRITER_BLOCK : RAMWRITER_WORD;
}

uint16_t RamWriterCapacity(uint16_t ramBytes) {
    return RamWriterCapacityOf(RamWriterKindFor(ramBytes), ramBytes);
}

uint32_t RamWriterCycles(uint16_t address, uint16_t count, const FlashTimingRecord& timing,
                         bool extended) {
    if (gKind == RAMWRITER_WORD) {
        const uint32_t cpu = WordCpuCycles(count);
        return cpu + static_cast<uint32_t>(count) * timing.wordCycles * gDivider +
               Margin(cpu, count, extended, gDivider);
    }
    uint32_t cpu = 0, flash = 0, rows = 0;
    BlockCycles(address, count, timing, &cpu, &flash, &rows);
    return cpu + flash * gDivider + Margin(cpu, rows, extended, gDivider);
}

void RamWriterLoad(uint16_t ramBytes, uint16_t divider) {
    gKind = RamWriterKindFor(ramBytes);
    gDivider = divider >= 1 && divider <= RAMWRITER_MAX_DIVIDER ? divider : 1;
    const Routine& r = Current();
    uint16_t words[BLOCK_WORDS + 2];
    for (uint16_t i = 0; i < r.count; ++i) {
        words[i] = r.words[i].word;
    }
    words[r.count] = 0;     // done
    words[r.count + 1] = 0; // bad
    TargetWriteBlock(RAM_START, static_cast<uint16_t>(r.count + 2), words);
    // The CPU stands in its fetch state after the block access: each access finds it at once.
    TargetAssumeFetch(true);
    TargetWrite(16, FCTL2, FlashClockSetting(gDivider));
    TargetWrite(16, FCTL3, FLASH_UNLOCK);
    TargetWrite(16, FCTL1, FLASH_WRITE_MODE);
    TargetAssumeFetch(false);
    gDone = 0;
}

void RamWriterBlock(uint16_t address, uint16_t count, const uint16_t* words, uint32_t cycles,
                    bool goesOn) {
    // The routine before stands in its closing jump (or has not run yet): holding it there is
    // safe in either cycle of the jump, and from the hold on the CPU's state is known, so the
    // synchronisations of the steps that follow would each succeed at their first capture.
    TargetAssumeFetch(true);
    TargetHalt();
    TargetResume();
    uint16_t mailbox[2 + RAMWRITER_MAX_WORDS];
    mailbox[0] = address;
    mailbox[1] = count;
    for (uint16_t i = 0; i < count && i < RAMWRITER_MAX_WORDS; ++i) {
        mailbox[2 + i] = words[i];
    }
    const uint16_t done = DoneAt(gKind);
    TargetWriteBlock(static_cast<uint16_t>(done + 4), static_cast<uint16_t>(2 + count), mailbox);
    TargetSetPc(goesOn ? static_cast<uint16_t>(RAM_START + 4) : RAM_START);
    TargetAssumeFetch(false);
    // The routine's cycles in one write: the chip never waits for USB while it programs.
    LinkKeepWhole(2 * cycles);
    for (uint32_t left = cycles; left > 0;) {
        const uint16_t burst = left > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left);
        JtagTclkPulses(burst);
        left -= burst;
    }
    ++gDone;
}

uint16_t RamWriterAsked() {
    return gDone;
}

RamWriterKind RamWriterLoaded() {
    return gKind;
}

RamWriterReport RamWriterCheck() {
    RamWriterReport report;
    JtagIrLoad(JI_ADDR_SAMPLE);
    report.address = JtagDrExchange16(0x0000);
    // A CPU in the closing jump is held at once; one that is not stays where it is, and the
    // count read then says nothing that can pass.
    TargetAssumeFetch(true);
    TargetWrite(16, FCTL1, FLASH_NO_MODE);
    report.done = TargetRead(16, DoneAt(gKind));
    report.bad = TargetRead(16, static_cast<uint16_t>(DoneAt(gKind) + 2));
    TargetAssumeFetch(false);
    return report;
}
