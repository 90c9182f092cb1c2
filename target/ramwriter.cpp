// The flash writer that runs on the chip: a routine in RAM, loaded once, that programs the
// words the host puts beside it, clocked by TCLK. Under JTAG control (0x2401) the CPU runs
// one cycle a TCLK cycle and the flash timing generator, set to MCLK / 1, runs at the TCLK
// rate: the flash clock is the stream's TCLK, as in the JTAG word write, and the host knows
// when the routine is done from its cycle counts without asking.
#include "target/steps.h"

namespace {

// RAM starts at 0x0200 on every part. The routine, then its mailbox, then the words.
const uint16_t RAM_START = 0x0200;
const uint16_t FCTL1 = FLASH_MODE_REG, FCTL2 = FLASH_CLOCK_REG, FCTL3 = FLASH_LOCK_REG;

// Each instruction of the routine, with its mnemonic and its cycles on the 16-bit CPU (the
// family user's guide's tables). The addresses of the mailbox (MB_*) and the branch offsets
// are the ones of the layout below; a test disassembles the table and compares.
struct RoutineWord {
    uint16_t word;
    const char* mnemonic; // on the instruction's first word; null on its extension words
    uint8_t cycles;
};

// The mailbox: the blocks done so far, the address of a word that did not hold (0: none), the
// first flash address and the word count of the block, then its words.
const uint16_t ROUTINE_WORDS = 26;
const uint16_t MB_DONE = RAM_START + 2 * ROUTINE_WORDS; // 0x0234
const uint16_t MB_BAD = MB_DONE + 2;
const uint16_t MB_DEST = MB_DONE + 4;
const uint16_t MB_COUNT = MB_DONE + 6;
const uint16_t MB_DATA = MB_DONE + 8;                             // 0x023C
const uint16_t ROUTINE_NEW = RAM_START;                           // a block that starts one
const uint16_t ROUTINE_GO_ON = RAM_START + 4;                     // the rest of an image block
const uint16_t ROUTINE_END = RAM_START + 2 * (ROUTINE_WORDS - 1); // its closing jump
const uint16_t LOOP_FIRST = 10, LOOP_LAST = 22;                   // its words

// Word write from RAM: each word written starts a program operation; code that runs from RAM
// goes on and polls BUSY before the next, then compares the word. A word that does not hold is
// noted and its image block goes on to its end, as the JTAG write goes on to the end of its
// block; every later image block then writes nothing (r7 keeps, through the rest of an image
// block, what its first block of words found). The host sets the flash controller once, at
// the load (FCTL2 MCLK / 1, FCTL3 LOCK clear, FCTL1 WRT), and ends the write mode after the
// last block, as the JTAG word write does around its words; LOCKA is never written 1, so on
// F2xx parts it stays as every reset set it and segment A cannot change. The routine and a
// 64-byte row thus fit the 128 bytes of RAM of the smallest parts.
const RoutineWord ROUTINE[ROUTINE_WORDS] = {
    {0x4217, "mov &0x0236, r7", 3},      // a new image block: r7, a word that did not hold
    {MB_BAD, nullptr, 0},                //
    {0x9307, "cmp #0, r7", 1},           // go on: was there one before this image block?
    {0x2015, "jne 0x0232", 2},           // then write nothing
    {0x4034, "mov #0x023c, r4", 2},      // r4: the next word in RAM
    {MB_DATA, nullptr, 0},               //
    {0x4215, "mov &0x0238, r5", 3},      // r5: where it goes
    {MB_DEST, nullptr, 0},               //
    {0x4216, "mov &0x023a, r6", 3},      // r6: words left
    {MB_COUNT, nullptr, 0},              //
    {0x44B5, "mov @r4+, 0x0000(r5)", 5}, // loop: program one word
    {0x0000, nullptr, 0},                //
    {0xB392, "bit #1, &0x012c", 4},      // wait: BUSY
    {FCTL3, nullptr, 0},                 //
    {0x23FD, "jne 0x0218", 2},           // to wait while busy
    {0x95A4, "cmp @r5, 0xfffe(r4)", 5},  // the word as programmed
    {0xFFFE, nullptr, 0},                //
    {0x2402, "jeq 0x0228", 2},           // holds: on to the next
    {0x4582, "mov r5, &0x0236", 4},      // does not: its address noted
    {MB_BAD, nullptr, 0},                //
    {0x5325, "add #2, r5", 1},           // incd r5
    {0x8316, "sub #1, r6", 1},           // dec r6
    {0x23F3, "jne 0x0214", 2},           // to loop while words are left
    {0x5392, "add #1, &0x0234", 4},      // inc &MB_DONE: this block ran to its end
    {MB_DONE, nullptr, 0},               //
    {MSP_JMP_SELF, "jmp 0x0232", 2},     // the closing jump to itself
};

// Cycles outside the loop (the closing jump is where the routine stands, not a step of it),
// and of the loop without the flash operation: the poll that still sees BUSY, the one that
// sees it clear, and the note of a word that did not hold.
uint32_t CyclesOutsideLoop() {
    uint32_t cycles = 0;
    for (uint16_t i = 0; i + 1 < ROUTINE_WORDS; ++i) {
        const bool inLoop = i >= LOOP_FIRST && i <= LOOP_LAST;
        cycles += inLoop ? 0 : ROUTINE[i].cycles;
    }
    return cycles;
}
uint32_t LoopCycles() {
    uint32_t cycles = 0;
    for (uint16_t i = LOOP_FIRST; i <= LOOP_LAST; ++i) {
        cycles += ROUTINE[i].cycles;
    }
    return cycles + 4 + 2; // the wait's poll: once more than its table line
}

// The extended CPU runs the same 16-bit instructions, some in other cycle counts: the routine
// is given a quarter more of its own cycles there; the 16-bit CPU an eighth, and every block
// some cycles more for the wait's phase against the timing generator.
uint32_t Margin(uint32_t cpuCycles, bool extended) {
    return (extended ? cpuCycles / 4 : cpuCycles / 8) + 16;
}

uint16_t gDone = 0; // blocks the host has asked for since the load

} // namespace

const uint16_t RAMWRITER_START = RAM_START;
const uint16_t RAMWRITER_END = ROUTINE_END;

const char* RamWriterMnemonic(uint16_t index, uint16_t* word) {
    *word = ROUTINE[index].word;
    return ROUTINE[index].mnemonic;
}

uint16_t RamWriterRoutineWords() {
    return ROUTINE_WORDS;
}

uint16_t RamWriterCapacity(uint16_t ramBytes) {
    const uint32_t used = MB_DATA - RAM_START;
    return ramBytes > used ? static_cast<uint16_t>((ramBytes - used) / 2) : 0;
}

uint32_t RamWriterCycles(uint16_t count, uint16_t wordCycles, bool extended) {
    const uint32_t cpu = CyclesOutsideLoop() + static_cast<uint32_t>(count) * LoopCycles();
    return cpu + static_cast<uint32_t>(count) * wordCycles + Margin(cpu, extended);
}

void RamWriterLoad() {
    uint16_t words[ROUTINE_WORDS + 2];
    for (uint16_t i = 0; i < ROUTINE_WORDS; ++i) {
        words[i] = ROUTINE[i].word;
    }
    words[ROUTINE_WORDS] = 0;     // MB_DONE
    words[ROUTINE_WORDS + 1] = 0; // MB_BAD
    TargetWriteBlock(RAM_START, ROUTINE_WORDS + 2, words);
    // The CPU stands in its fetch state after the block access: each access finds it at once.
    TargetAssumeFetch(true);
    TargetWrite(16, FCTL2, FLASH_CLOCK_MCLK);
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
    TargetWriteBlock(MB_DEST, static_cast<uint16_t>(2 + count), mailbox);
    TargetSetPc(goesOn ? ROUTINE_GO_ON : ROUTINE_NEW);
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

RamWriterReport RamWriterCheck() {
    RamWriterReport report;
    JtagIrLoad(JI_ADDR_SAMPLE);
    report.address = JtagDrExchange16(0x0000);
    // A CPU in the closing jump is held at once; one that is not stays where it is, and the
    // count read then says nothing that can pass.
    TargetAssumeFetch(true);
    TargetWrite(16, FCTL1, FLASH_NO_MODE);
    report.done = TargetRead(16, MB_DONE);
    report.bad = TargetRead(16, MB_BAD);
    TargetAssumeFetch(false);
    return report;
}
