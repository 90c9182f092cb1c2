// The simulated MSP430's flash controller as code running on the chip drives it: word and
// block write, erase, the access violations, the CPU held while it runs from flash, and the
// programming voltage's time per row.
#include "jtag/jtag.h"
#include "link/link.h"
#include "sim/msp430.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

enum : uint16_t { FCTL1 = 0x0128, FCTL2 = 0x012A, FCTL3 = 0x012C, ROUTINE = 0x0200 };

// mov #value, &address (5 cycles)
std::vector<uint16_t> Mov(uint16_t value, uint16_t address) {
    return {0x40B2, value, address};
}

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<uint16_t> UNLOCK = Mov(0xA540, FCTL2) + Mov(0xA500, FCTL3); // 10 cycles
const std::vector<uint16_t> POLL_BUSY = {0xB392, FCTL3, 0x23FD}; // bit #1, &FCTL3; jnz $-4
const std::vector<uint16_t> LOCK = Mov(0xA500, FCTL1) + Mov(0xA510, FCTL3);
const uint16_t JMP_SELF = 0x3FFF;

// A chip under JTAG control with a routine at address, started there.
struct Chip {
    explicit Chip(uint16_t id) : Chip(DeviceConfig(id)) {}
    explicit Chip(const Msp430Config& config, uint32_t baudRate = 230400)
        : link(config, baudRate), device(*link.device) {
        connected = TargetConnect() == 1;
        device.EraseFlash();
    }
    void Load(uint16_t address, const std::vector<uint16_t>& words) {
        if (address >= 0x1000) {
            for (size_t i = 0; i < words.size(); ++i) {
                device.SetWord(static_cast<uint16_t>(address + 2 * i), words[i]);
            }
        } else {
            TargetWriteBlock(address, static_cast<uint16_t>(words.size()), words.data());
        }
        TargetSetPc(address);
        link.Flush();
    }
    void Run(uint16_t cycles) {
        JtagTclkPulses(cycles);
        link.Flush();
    }
    uint16_t AddressBus() {
        JtagIrLoad(JI_ADDR_SAMPLE);
        return JtagDrExchange16(0);
    }
    DeviceOnLink link;
    SimMsp430& device;
    bool connected = false;
};

// A word written from RAM takes the family's cycles (35 on F1xx, 30 on F2xx); the routine
// goes on while the flash is busy and has to poll BUSY.
TEST(FlashFromCode, WordWriteTakesTheFamilysCyclesAndRamCodeRunsOn) {
    for (uint16_t id : {0xF149, 0xF227}) {
        Chip chip(id);
        ASSERT_TRUE(chip.connected);
        const uint32_t cycles = Msp430PartLookup(id)->timing.word;
        // unlock (10), WRT (5), the write (5), a marker in RAM (4), poll, lock, jmp $
        chip.Load(ROUTINE, UNLOCK + Mov(0xA540, FCTL1) + Mov(0x1234, 0xF000) +
                               std::vector<uint16_t>{0x4392, 0x0280} + POLL_BUSY + LOCK +
                               std::vector<uint16_t>{JMP_SELF});
        chip.Run(20 + 4);
        EXPECT_TRUE(chip.device.FlashBusy()) << id;
        EXPECT_EQ(chip.device.Word(0x0280), 1) << id; // code in RAM ran on
        chip.Run(static_cast<uint16_t>(cycles - 4 - 1));
        EXPECT_TRUE(chip.device.FlashBusy()) << id;
        EXPECT_EQ(chip.device.Word(0xF000), 0xFFFF) << id;
        chip.Run(1);
        EXPECT_FALSE(chip.device.FlashBusy()) << id;
        EXPECT_EQ(chip.device.Word(0xF000), 0x1234) << id;
        chip.Run(40);
        EXPECT_EQ(chip.AddressBus(), ROUTINE + 2 * 23) << id; // at the closing jump
        EXPECT_EQ(chip.device.AccessViolations(), 0u) << id;
        EXPECT_EQ(chip.device.FlashFlags() & FLASH_LOCK, FLASH_LOCK) << id;
    }
}

// Code that runs from flash is held while the flash is busy: its fetches read 0x3FFF, a jump
// to itself, until the operation is over.
TEST(FlashFromCode, CodeInFlashWaitsForTheWrite) {
    Chip chip(0xF149);
    ASSERT_TRUE(chip.connected);
    chip.Load(0xE000, UNLOCK + Mov(0xA540, FCTL1) + Mov(0x1234, 0xF000) +
                          std::vector<uint16_t>{0x4392, 0x0280, JMP_SELF});
    chip.Run(20 + 30);
    EXPECT_EQ(chip.device.Word(0x0280), 0x0000);
    EXPECT_EQ(chip.device.Pc(), 0xE018);
    chip.Run(5 + 2 + 4 + 2);
    EXPECT_EQ(chip.device.Word(0xF000), 0x1234);
    EXPECT_EQ(chip.device.Word(0x0280), 1);
}

// Block write of one row (inside the 2 KiB of an F20xx) from RAM: BLKWRT and WRT, each word once
// WAIT is set, BLKWRT cleared after the last, BUSY polled through the end sequence, then WRT
// cleared and LOCK set.
const uint16_t ROW = 0xF800;
const uint16_t DATA = 0x0250; // after the routine, inside the 128 bytes of RAM of an F20xx

std::vector<uint16_t> BlockRoutine(uint16_t count, bool pollWait) {
    const uint16_t waitJump = pollWait ? 0x27FD : 0x4303; // jz $-4, or nop
    const std::vector<uint16_t> loop = {
        0x4035, DATA,             // mov #DATA, r5
        0x4036, ROW,              // mov #ROW, r6
        0x4037, count,            // mov #count, r7
        0x45B6, 0x0000,           // loop: mov @r5+, 0(r6)
        0x5326,                   // incd r6
        0xB2B2, FCTL3,  waitJump, // wait: bit #8, &FCTL3 (WAIT); jz wait
        0x8317, 0x23F8,           // dec r7; jnz loop
    };
    return UNLOCK + Mov(0xA5C0, FCTL1) + loop + Mov(0xA540, FCTL1) + POLL_BUSY + LOCK +
           std::vector<uint16_t>{JMP_SELF};
}

std::vector<uint16_t> RowData(uint16_t count) {
    std::vector<uint16_t> data;
    for (uint16_t i = 0; i < count; ++i) {
        data.push_back(static_cast<uint16_t>(0x1357 * (i + 1)));
    }
    return data;
}

TEST(FlashFromCode, BlockWriteProgramsARowWithinItsTime) {
    for (uint16_t id : {0xF149, 0xF201}) {
        Chip chip(id);
        ASSERT_TRUE(chip.connected);
        const std::vector<uint16_t> data = RowData(id == 0xF201 ? 16 : 32);
        TargetWriteBlock(DATA, static_cast<uint16_t>(data.size()), data.data());
        const std::vector<uint16_t> routine =
            BlockRoutine(static_cast<uint16_t>(data.size()), true);
        chip.Load(ROUTINE, routine);
        chip.Run(2500);
        for (size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(chip.device.Word(static_cast<uint16_t>(ROW + 2 * i)), data[i]) << i;
        }
        EXPECT_EQ(chip.device.Word(static_cast<uint16_t>(ROW + 2 * data.size())), 0xFFFF);
        EXPECT_EQ(chip.AddressBus(), ROUTINE + 2 * (routine.size() - 1)) << id;
        EXPECT_EQ(chip.device.AccessViolations(), 0u) << id;
        EXPECT_FALSE(chip.device.FlashBusy());
        // The voltage was on from the first write to the end sequence: at least the words'
        // cycles at 460.8 kHz, and well inside the part's limit.
        const Msp430FlashTiming& t = Msp430PartLookup(id)->timing;
        const double least =
            (t.blockFirst + t.blockNext * (data.size() - 1) + t.blockEnd) * 1e9 / 460800;
        EXPECT_GT(chip.device.LargestRowProgramNs(), least) << id;
        EXPECT_LT(chip.device.LargestRowProgramNs(), 2 * least) << id;
        EXPECT_EQ(chip.device.LargestRowProgramRow(), ROW);
        EXPECT_TRUE(chip.device.RowProgramExcesses().empty());
    }
}

// A block whose voltage stays on across a pause of the stream is over the part's cumulative
// program time, and said so.
TEST(FlashFromCode, APauseInsideABlockIsOverTheProgramTime) {
    Chip chip(0xF149);
    ASSERT_TRUE(chip.connected);
    const std::vector<uint16_t> data = RowData(32);
    TargetWriteBlock(DATA, 32, data.data());
    chip.Load(ROUTINE, BlockRoutine(32, true));
    chip.Run(300);
    SimSleep(3); // with the block's own time over 4 ms
    chip.Run(2500);
    EXPECT_EQ(chip.device.Word(ROW + 62), data[31]);
    ASSERT_EQ(chip.device.RowProgramExcesses().size(), 1u);
    EXPECT_EQ(chip.device.RowProgramExcesses()[0].row, ROW);
    EXPECT_GT(chip.device.RowProgramExcesses()[0].ns, 4e6);
    EXPECT_NE(chip.device.StateText().find("over-program-time F800-F83F "), std::string::npos)
        << chip.device.StateText();
}

// The same with the pins standing still inside the block's burst (pinpause=), as when a USB
// pause lets the adapter's FIFO run dry; without it the row is well inside its time.
TEST(FlashFromCode, APinPauseInsideABlockIsOverTheProgramTime) {
    uint64_t started = 0;
    for (uint32_t pauseMs : {0u, 3u}) {
        Msp430Config config = DeviceConfig(0xF149);
        config.pinPauseAt = started + 600; // 300 TCLK cycles into the routine
        config.pinPauseMs = pauseMs;
        Chip chip(config);
        ASSERT_TRUE(chip.connected);
        const std::vector<uint16_t> data = RowData(32);
        TargetWriteBlock(DATA, 32, data.data());
        chip.Load(ROUTINE, BlockRoutine(32, true));
        started = chip.device.Samples();
        chip.Run(2800);
        EXPECT_EQ(chip.device.Word(ROW + 62), data[31]);
        EXPECT_EQ(chip.device.RowProgramExcesses().size(), pauseMs != 0 ? 1u : 0u);
        EXPECT_LT(chip.device.LargestRowProgramNs(), pauseMs * 1e6 + 3e6);
        EXPECT_GT(chip.device.LargestRowProgramNs(), pauseMs * 1e6 + 1e6);
    }
}

// What the controller refuses from code: each sets ACCVIFG and leaves the cells.
TEST(FlashFromCode, AccessViolations) {
    struct Case {
        const char* name;
        uint16_t id;
        std::vector<uint16_t> routine;
        uint16_t address;    // a word that stays erased
        uint32_t violations; // at least
    };
    const std::vector<uint16_t> wrt = Mov(0xA540, FCTL1);
    const std::vector<Case> cases = {
        {"locked", 0xF149, Mov(0xA540, FCTL2) + wrt + Mov(0x1234, 0xF000), 0xF000, 1},
        {"noMode", 0xF149, UNLOCK + Mov(0x1234, 0xF000), 0xF000, 1},
        {"writeWhileBusy", 0xF149, UNLOCK + wrt + Mov(0x1234, 0xF000) + Mov(0x5678, 0xF002), 0xF002,
         1},
        {"segmentAUnderLockA", 0xF227, UNLOCK + wrt + Mov(0x1234, 0x10C2), 0x10C2, 1},
        {"blockWordWhileWaitIsClear", 0xF149, BlockRoutine(8, false), ROW + 2, 1},
    };
    for (const Case& c : cases) {
        Chip chip(c.id);
        ASSERT_TRUE(chip.connected);
        if (c.id == 0xF227) {
            chip.device.SetWord(0x10C2, 0xFFFF);
        }
        const std::vector<uint16_t> data = RowData(8);
        TargetWriteBlock(DATA, 8, data.data());
        chip.Load(ROUTINE, c.routine + std::vector<uint16_t>{JMP_SELF});
        chip.Run(1000);
        EXPECT_GE(chip.device.AccessViolations(), c.violations) << c.name;
        if (c.routine.back() != JMP_SELF) { // the block routine's lock clears the flag again
            EXPECT_NE(chip.device.FlashFlags() & FLASH_ACCVIFG, 0) << c.name;
        }
        EXPECT_EQ(chip.device.Word(c.address), 0xFFFF) << c.name;
    }
}

// Segment erase (4820 cycles) and, on a single-pass part, mass erase of the main memory
// (10600), from RAM with BUSY polled.
TEST(FlashFromCode, SegmentAndMassErase) {
    struct Case {
        uint16_t id, mode, dummy;
        uint16_t cycles;
        uint16_t erasedFrom, keptAt;
    };
    for (const Case& c : {Case{0xF149, 0xA502, 0xF010, 4820, 0xF000, 0xF200},
                          Case{0xF227, 0xA504, 0xFE00, 10600, 0x8000, 0x1000}}) {
        Chip chip(c.id);
        ASSERT_TRUE(chip.connected);
        for (uint32_t a = 0x1000; a < 0x10000; a += 2) {
            chip.device.SetWord(static_cast<uint16_t>(a), 0);
        }
        chip.Load(ROUTINE, UNLOCK + Mov(c.mode, FCTL1) + Mov(0, c.dummy) + POLL_BUSY + LOCK +
                               std::vector<uint16_t>{JMP_SELF});
        chip.Run(static_cast<uint16_t>(20 + c.cycles - 1));
        EXPECT_EQ(chip.device.Word(c.erasedFrom), 0) << std::hex << c.id;
        chip.Run(40);
        EXPECT_EQ(chip.device.Word(c.erasedFrom), 0xFFFF) << std::hex << c.id;
        EXPECT_EQ(chip.device.Word(0xFFFE), c.mode == 0xA502 ? 0 : 0xFFFF);
        EXPECT_EQ(chip.device.Word(c.keptAt), 0) << std::hex << c.id;
        EXPECT_EQ(chip.device.AccessViolations(), 0u);
    }
}

} // namespace

namespace {

// Fault settings for a routine on the chip: a CPU that stops at an address, a row that does
// not program.
TEST(FlashFromCode, FaultsStopTheCpuAndKeepARow) {
    {
        Msp430Config config = DeviceConfig(0xF149);
        config.cpuStop = ROUTINE + 6; // the second instruction
        DeviceOnLink link(config);
        ASSERT_EQ(TargetConnect(), 1);
        const std::vector<uint16_t> routine =
            Mov(0x1111, 0x0280) + Mov(0x2222, 0x0282) + std::vector<uint16_t>{JMP_SELF};
        TargetWriteBlock(ROUTINE, static_cast<uint16_t>(routine.size()), routine.data());
        TargetSetPc(ROUTINE);
        JtagTclkPulses(100);
        JtagIrLoad(JI_ADDR_SAMPLE);
        EXPECT_EQ(JtagDrExchange16(0), ROUTINE + 6);
        link.Flush();
        EXPECT_EQ(link.device->Word(0x0280), 0x1111);
        EXPECT_NE(link.device->Word(0x0282), 0x2222);
        EXPECT_EQ(TargetRead(16, 0x0280), 0x1111); // JTAG still reaches it
    }
    {
        Msp430Config config = DeviceConfig(0xF149);
        config.deadRows = {0xF010};
        DeviceOnLink link(config);
        ASSERT_EQ(TargetConnect(), 1);
        link.device->EraseFlash();
        const std::vector<uint16_t> data = RowData(32);
        FlashWrite(0xF000, 32, data.data());
        FlashWrite(0xF040, 32, data.data());
        link.Flush();
        EXPECT_EQ(link.device->Word(0xF000), 0xFFFF);
        EXPECT_EQ(link.device->Word(0xF03E), 0xFFFF);
        EXPECT_EQ(link.device->Word(0xF040), data[0]);
        EXPECT_EQ(VerifyBlock(0xF000, 32, data.data()), 0);
    }
}

} // namespace

namespace {

// The JTAG word write of the default stream: a word's programming voltage is on for its
// program time, from its first timing-generator cycle to its last (34 TCLK periods after the
// first of its 35 pulses), not across the scans before its pulses. A row of 32 words at
// 230400 baud (460.8 kHz): 32 x 34 / 460800 s, 59% of an F149's 4 ms.
TEST(FlashFromCode, DefaultStreamRowsCountTheWordsProgramTimes) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    link.device->EraseFlash();
    const std::vector<uint16_t> data = RowData(32);
    FlashWrite(0xF000, 32, data.data());
    link.Flush();
    EXPECT_NEAR(link.device->LargestRowProgramNs(), 32 * 34 * 1e9 / 460800, 1e3);
    EXPECT_EQ(link.device->LargestRowProgramRow(), 0xF000);
    EXPECT_EQ(link.device->RowProgramLimitUs(), 4000u);
    EXPECT_TRUE(link.device->RowProgramExcesses().empty());
}

} // namespace

namespace {

// The timing generator runs on MCLK (or SMCLK; both are TCLK under JTAG control) divided by
// FN + 1: a TCLK too fast for the flash with FN = 0 is inside the window with the right
// divider, and every timing (the word, the erase) takes FN + 1 TCLK cycles a generator cycle.
// At 921600 baud TCLK runs at 1843.2 kHz.
TEST(FlashFromCode, TheGeneratorsClockIsTclkDividedByFnPlusOne) {
    struct Case {
        uint32_t baud;
        uint16_t fctl2; // source and divider
        uint64_t hz;    // the generator's clock
    };
    const Case cases[] = {
        {230400, 0xA540, 460800}, // the default stream's: MCLK / 1
        {921600, 0xA540, 1843200}, {921600, 0xA541, 921600}, {921600, 0xA543, 460800},
        {460800, 0xA541, 460800},  {921600, 0xA583, 460800}, // SMCLK / 4
        {921600, 0xA547, 230400},                            // too slow a clock
    };
    for (const Case& c : cases) {
        const uint32_t divider = (c.fctl2 & 0x3Fu) + 1;
        const bool inside = c.hz >= FLASH_CLOCK_MIN_HZ && c.hz <= FLASH_CLOCK_MAX_HZ;
        Chip chip(DeviceConfig(0xF149), c.baud);
        ASSERT_TRUE(chip.connected);
        const uint32_t word = Msp430PartLookup(0xF149)->timing.word * divider;
        // the divider, unlock (10), WRT (5), the write (5), poll, lock, jmp $
        chip.Load(ROUTINE, Mov(c.fctl2, FCTL2) + Mov(0xA500, FCTL3) + Mov(0xA540, FCTL1) +
                               Mov(0x1234, 0xF000) + POLL_BUSY + LOCK +
                               std::vector<uint16_t>{JMP_SELF});
        chip.Run(static_cast<uint16_t>(20 + word - 1));
        EXPECT_TRUE(chip.device.FlashBusy()) << c.baud << " " << c.fctl2;
        chip.Run(1);
        EXPECT_FALSE(chip.device.FlashBusy()) << c.baud << " " << c.fctl2;
        // Too fast a clock gives too short a pulse: the lowest bit to clear stays set.
        EXPECT_EQ(chip.device.Word(0xF000), c.hz > FLASH_CLOCK_MAX_HZ ? 0x1235 : 0x1234);
        EXPECT_EQ(chip.device.LastFlashClockHz(), c.hz) << c.baud << " " << c.fctl2;
        EXPECT_EQ(chip.device.ClockExcessCount(), inside ? 0u : 1u) << c.baud << " " << c.fctl2;
        // The program time is the generator's cycles in pin time.
        const double ns = (word - divider) * 1e9 * 2 / (4.0 * c.baud);
        EXPECT_NEAR(chip.device.LargestRowProgramNs(), ns, 1e3) << c.baud << " " << c.fctl2;
    }
}

// A segment erase with the divider: 4819 generator cycles, each FN + 1 TCLK cycles.
TEST(FlashFromCode, TheEraseTakesTheDividedClocksCycles) {
    for (uint16_t fn : {0, 3}) {
        Chip chip(DeviceConfig(0xF149), 230400 * (fn + 1u));
        ASSERT_TRUE(chip.connected);
        for (uint32_t a = 0xF000; a < 0xF400; a += 2) {
            chip.device.SetWord(static_cast<uint16_t>(a), 0);
        }
        chip.Load(ROUTINE, Mov(static_cast<uint16_t>(0xA540 | fn), FCTL2) + Mov(0xA500, FCTL3) +
                               Mov(0xA502, FCTL1) + Mov(0, 0xF010) + POLL_BUSY + LOCK +
                               std::vector<uint16_t>{JMP_SELF});
        const uint32_t cycles = Msp430PartLookup(0xF149)->timing.segmentErase * (fn + 1u);
        chip.Run(static_cast<uint16_t>(20 + cycles - 1));
        EXPECT_EQ(chip.device.Word(0xF000), 0) << fn;
        chip.Run(40);
        EXPECT_EQ(chip.device.Word(0xF000), 0xFFFF) << fn;
        EXPECT_EQ(chip.device.Word(0xF200), 0) << fn;
        EXPECT_EQ(chip.device.LastFlashClockHz(), 460800u) << fn;
        EXPECT_EQ(chip.device.ClockExcessCount(), 0u) << fn;
    }
}

} // namespace
