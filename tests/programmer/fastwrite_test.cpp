// Fast mode's programming pass on the simulated MSP430 of every family, each with the smallest
// RAM behind its id: the flash writer in RAM writes the marked blocks, the chip ends with the
// image's words there and erased flash elsewhere, F2xx segment A as it was. A word that does
// not hold and a CPU that stops end the pass with the write failure at the right block, the
// line on standard error saying what was seen.
#include "jtag/jtag.h"
#include "programmer/programmer.h"
#include "sim/usb_timing.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"
#include "tests/support/said.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PassCase {
    const char* name;
    uint16_t id;
    std::vector<uint16_t> blocks; // addresses of the marked image blocks
    uint16_t stuck;               // a flash word whose bits all stay 1, or 0
    bool cpuStops;                // the CPU does nothing once the routine is loaded
    BlockPassOutcome outcome;
    uint32_t passed;
    uint16_t failedAt;
    MessageId said;       // the first line on standard error, naming the failed block, or
                          // MSG_COUNT for none
    uint16_t deadRow = 0; // an address in a 64-byte row that does not program, or 0
    int32_t cpuStop = -1; // where the CPU stops, or -1
};

uint8_t ImageByte(uint32_t a) {
    return static_cast<uint8_t>(a * 13 + (a >> 8) * 7 + 1);
}

class FastWritePass : public ::testing::TestWithParam<PassCase> {};

TEST_P(FastWritePass, WritesTheBlocksAndChecksThem) {
    const PassCase& c = GetParam();
    Msp430Config config = DeviceConfig(c.id);
    if (c.stuck != 0) {
        config.stuck.push_back(Msp430StuckWord{c.stuck, 0xFFFF});
    }
    if (c.deadRow != 0) {
        config.deadRows.push_back(c.deadRow);
    }
    config.cpuStop = c.cpuStop;
    SimMsp430 device(config);
    std::vector<uint8_t> before(device.Memory(), device.Memory() + 0x10000);
    SimSession session(&device);
    ASSERT_TRUE(session.started());
    ASSERT_FALSE(LinkSynchronous());
    ASSERT_EQ(TargetConnect(), 1);
    FastWriterChoose(true);
    FastWriterPrepare();
    ASSERT_TRUE(FastWriterInUse());
    {
        Said erase;
        ASSERT_TRUE(EraseDevice());
    }

    FlashImage image = {nullptr, 0, {nullptr, 0}};
    ASSERT_EQ(FlashImageAlloc(&image, 0x10000), 0);
    std::memset(image.bytes, 0xFF, 0x10000);
    std::memset(image.map.blocks, 0, image.map.count);
    for (uint16_t block : c.blocks) {
        for (uint32_t a = block; a < block + 256u; ++a) {
            image.bytes[a] = ImageByte(a);
        }
        image.map.blocks[block / 256] = 1;
    }
    if (c.cpuStops) {
        device.Cpu().Stop();
    }
    BlockPassCounts counts;
    Said said;
    const BlockPassOutcome outcome = PassBlocks(image, true, &counts);
    FastWriterChoose(false);
    JtagCompact(false);
    TargetSyncFetchBitOnly(false);

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(counts.passed, c.passed);
    EXPECT_EQ(said.Output(), std::string(c.passed, '.'));
    std::vector<SaidLine> errors;
    for (const SaidLine& line : said.Lines()) {
        if (line.severity != SAY_OUTPUT) {
            errors.push_back(line);
        }
    }
    if (c.said == MSG_COUNT) {
        EXPECT_TRUE(errors.empty()) << said.Errors();
    } else {
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].severity, SAY_ERROR);
        EXPECT_EQ(errors[0].id, c.said) << errors[0].text;
        char block[16];
        std::snprintf(block, sizeof block, "block 0x%04X", c.failedAt);
        EXPECT_NE(errors[0].text.find(block), std::string::npos) << errors[0].text;
    }
    if (c.outcome == PASS_FAILED) {
        EXPECT_EQ(counts.failedAt, c.failedAt);
    }
    // The blocks before the one that failed hold the image, the later ones are erased.
    session.Bytes();
    const uint8_t* memory = device.Memory();
    for (uint16_t block : c.blocks) {
        const bool written = c.outcome != PASS_FAILED || block < c.failedAt;
        const bool later = c.outcome == PASS_FAILED && block > c.failedAt;
        for (uint32_t a = block; a < block + 256u; ++a) {
            const bool segmentA = Msp430LockA(c.id) && a >= 0x10C0 && a < 0x1100;
            if (segmentA) {
                ASSERT_EQ(memory[a], before[a]) << "segment A changed at 0x" << std::hex << a;
            } else if (written) {
                ASSERT_EQ(memory[a], ImageByte(a)) << "at 0x" << std::hex << a;
            } else if (later) {
                ASSERT_EQ(memory[a], 0xFF) << "written after the failure at 0x" << std::hex << a;
            }
        }
    }
    EXPECT_EQ(device.ClockExcessCount(), 0u);
    EXPECT_EQ(device.AccessViolations(), 0u);
    EXPECT_LE(device.LargestRowProgramNs(), device.RowProgramLimitUs() * 750.0);
    if (c.outcome == PASS_DONE) {
        EXPECT_GT(device.LargestRowProgramNs(), 0.0); // measured, not unknown
    }
    EXPECT_TRUE(device.WatchdogStopped());
    FlashImageFree(&image);
}

const MessageId BLOCK_BAD = MSG_WRITER_BLOCK_BAD;
const MessageId NOT_ENDED = MSG_WRITER_DID_NOT_END;
const MessageId NONE = MSG_COUNT;

INSTANTIATE_TEST_SUITE_P(
    Families, FastWritePass,
    ::testing::Values(
        PassCase{"F149",
                 0xF149,
                 {0x1000, 0x8000, 0x8100, 0x8200, 0xFF00},
                 0,
                 false,
                 PASS_DONE,
                 5,
                 0,
                 NONE},
        PassCase{"F1132", 0x1132, {0xE000, 0xE100, 0xFF00}, 0, false, PASS_DONE, 3, 0, NONE},
        PassCase{"F201", 0xF201, {0x1000, 0xF800, 0xF900, 0xFF00}, 0, false, PASS_DONE, 4, 0, NONE},
        PassCase{"F227", 0xF227, {0x1000, 0x8000, 0x8100}, 0, false, PASS_DONE, 3, 0, NONE},
        PassCase{"F449", 0xF449, {0x1100, 0x1200, 0x8000, 0xFF00}, 0, false, PASS_DONE, 4, 0, NONE},
        PassCase{"F46F", 0xF46F, {0x2100, 0x8000, 0x8100}, 0, false, PASS_DONE, 3, 0, NONE},
        PassCase{"F149WordDoesNotHold",
                 0xF149,
                 {0x8000, 0x8100, 0x8200, 0x8300},
                 0x8104,
                 false,
                 PASS_FAILED,
                 1,
                 0x8100,
                 BLOCK_BAD},
        PassCase{"F201LastWordOfARowDoesNotHold",
                 0xF201,
                 {0xF800, 0xF900},
                 0xF83E,
                 false,
                 PASS_FAILED,
                 0,
                 0xF800,
                 BLOCK_BAD},
        PassCase{"F227InformationWordDoesNotHold",
                 0xF227,
                 {0x1000, 0x8000},
                 0x1002,
                 false,
                 PASS_FAILED,
                 0,
                 0x1000,
                 BLOCK_BAD},
        PassCase{"CpuStops", 0xF149, {0x8000, 0x8100}, 0, true, PASS_FAILED, 0, 0x8000, NOT_ENDED},
        // Block write: a row that does not program stops the image blocks after its own; a CPU
        // that stops in the block's loop (its write of a word) leaves the routine unended.
        PassCase{"F1132RowDoesNotProgram",
                 0x1132,
                 {0xE000, 0xE100, 0xE200},
                 0,
                 false,
                 PASS_FAILED,
                 1,
                 0xE100,
                 BLOCK_BAD,
                 0xE140},
        PassCase{"F449CpuStopsInTheBlockLoop",
                 0xF449,
                 {0x8000, 0x8100},
                 0,
                 false,
                 PASS_FAILED,
                 0,
                 0x8000,
                 NOT_ENDED,
                 0,
                 0x022E}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The programming run's erase and write of 16 KiB from 0x8000 (the bytes of byte) with -F on a
// host with the given chip, every transfer started at a frame boundary; what the timing model
// saw of it.
UsbTimingReport WriteOnAFrameScheduledHost(SimMsp430& device, const UsbChipModel& chip,
                                           uint8_t (*byte)(uint32_t)) {
    UsbTimingStart(&chip, 4, USB_SCHEDULE_FRAME);
    {
        SimSession session(&device);
        EXPECT_TRUE(session.started());
        EXPECT_EQ(TargetConnect(), 1);
        FastWriterChoose(true);
        FastWriterPrepare();
        EXPECT_TRUE(FastWriterInUse());
        Said said;
        EXPECT_TRUE(EraseDevice());
        FlashImage image = {nullptr, 0, {nullptr, 0}};
        EXPECT_EQ(FlashImageAlloc(&image, 0x10000), 0);
        for (uint32_t a = 0; a < 0x10000; ++a) {
            image.bytes[a] = byte(a);
        }
        std::memset(image.map.blocks, 0, image.map.count);
        std::memset(image.map.blocks + 0x80, 1, 0x40); // 16 KiB: the queue fills many times
        BlockPassCounts counts;
        EXPECT_EQ(PassBlocks(image, true, &counts), PASS_DONE);
        FastWriterChoose(false);
        JtagCompact(false);
        TargetSyncFetchBitOnly(false);
        FastWriterRelease();
        FlashImageFree(&image);
    }
    const UsbTimingReport r = UsbTimingResult();
    UsbTimingStart(nullptr, 0);
    return r;
}

// On a host that starts every transfer at a frame boundary, the routine's cycles of each block
// reach the pins in one write: no burst is cut by a pause of the bus, each keeps the clock the
// pins give it (460.8 kHz at 230400 baud). The timing model would see a burst cut in two by
// the frames between two writes far below the flash's 257 kHz.
TEST(FastWriteTiming, NoBurstOfTheWriterWaitsForTheBus) {
    SimMsp430 device(DeviceConfig(0xF149));
    const UsbTimingReport r =
        WriteOnAFrameScheduledHost(device, USB_FT232R, [](uint32_t) -> uint8_t { return 0x5A; });
    EXPECT_GT(r.bursts, 128u); // the erase's passes and at least a burst a block
    EXPECT_EQ(r.burstsBelow, 0u);
    EXPECT_EQ(r.burstsAbove, 0u);
    EXPECT_GT(r.slowestBurstHz, 400000.0);
}

} // namespace

namespace {

// On a high-speed chip the writer's bursts go at four times the pin rate (921600 baud: TCLK at
// 1843.2 kHz) with the timing generator on MCLK / 4, so that the flash's clock is 460.8 kHz as
// at 230400 baud; the rest of the run keeps its own rate. On a frame-scheduled host no burst is
// cut by the bus: none is slower than the pins give it, and every row's voltage time stays
// inside three quarters of the part's limit. The chip ends with the image, every flash
// operation inside the window.
TEST(FastWriteTiming, TheHighSpeedChipWritesAtFourTimesThePinRateDivided) {
    for (uint16_t id : {0xF149, 0xF227, 0xF449}) {
        SimMsp430 device(DeviceConfig(id));
        const UsbTimingReport r = WriteOnAFrameScheduledHost(device, USB_FT232H, ImageByte);
        for (uint32_t a = 0x7FFE; a < 0xC002; a += 2) {
            const bool inImage = a >= 0x8000 && a < 0xC000;
            const uint16_t want =
                inImage ? static_cast<uint16_t>(ImageByte(a) | ImageByte(a + 1) << 8) : 0xFFFF;
            ASSERT_EQ(device.Word(static_cast<uint16_t>(a)), want) << std::hex << id << " " << a;
        }
        EXPECT_EQ(device.ClockExcessCount(), 0u) << std::hex << id;
        EXPECT_EQ(device.LastFlashClockHz(), 460800u) << std::hex << id; // the writer's last row
        EXPECT_EQ(device.AccessViolations(), 0u) << std::hex << id;
        EXPECT_TRUE(device.RowProgramExcesses().empty()) << std::hex << id;
        EXPECT_LE(device.LargestRowProgramNs(), device.RowProgramLimitUs() * 750.0)
            << std::hex << id;
        // The erase's bursts at 460.8 kHz, the writer's at 1843.2: none slowed by the bus.
        const uint32_t capacity = RamWriterCapacity(PartLookup(id)->ramBytes);
        EXPECT_GE(r.bursts,
                  8192u / (capacity < RAMWRITER_MAX_WORDS ? capacity : RAMWRITER_MAX_WORDS))
            << std::hex << id; // a burst a block of the writer at least
        EXPECT_EQ(r.burstsBelow, 0u) << std::hex << id;
        EXPECT_GT(r.slowestBurstHz, 400000.0) << std::hex << id;
        EXPECT_NEAR(r.fastestBurstHz, 1843200.0, 20000.0) << std::hex << id;
    }
}

// On a high-speed chip the erase and the checks go at the writer's pin rate too, the timing
// generator divided to match: each erase pass gets the generator's cycles and time it has at
// 230400 baud on MCLK / 1 (a mass-erase pass 11.5 ms, a segment's 10.5 ms, at 460.8 kHz), and
// the chip ends erased but for the image (F2xx: segment A as it was). A single-pass mass erase
// (its pulses more than a transfer holds at the high rate) goes at the run's rate, the rate
// rising after it. No burst is slowed by the bus: each has the clock its pins give it.
TEST(FastWriteTiming, TheEraseKeepsItsTimeAtTheHighSpeedChipsPinRate) {
    struct Case {
        uint16_t id;
        const UsbChipModel* chip;
        std::vector<Msp430ErasePass> passes; // ns: the generator's cycles at 460.8 kHz
        double slowestBurstHz;               // the writer's bursts and the erase's
    };
    const double MASS = 5300, SINGLE = 10600, SEGMENT = 4820;
    auto passes = [](std::vector<std::pair<uint16_t, double>> list) {
        std::vector<Msp430ErasePass> out;
        for (const auto& p : list) {
            out.push_back({p.first, static_cast<uint32_t>(p.second), p.second * 1e9 / 460800});
        }
        return out;
    };
    std::vector<std::pair<uint16_t, double>> nineteen(19, {0xFE00, MASS});
    const Case cases[] = {
        {0xF149, &USB_FT232H, passes(nineteen), 1843200},
        {0xF449, &USB_FT232H, passes(nineteen), 1843200},
        {0xF227, &USB_FT232H,
         passes({{0xFE00, SINGLE}, {0x1000, SEGMENT}, {0x1040, SEGMENT}, {0x1080, SEGMENT}}),
         460800},
        {0xF149, &USB_FT232R, passes(nineteen), 460800},
    };
    for (const Case& c : cases) {
        SimMsp430 device(DeviceConfig(c.id));
        const std::vector<uint8_t> before(device.Memory(), device.Memory() + 0x10000);
        const UsbTimingReport r = WriteOnAFrameScheduledHost(device, *c.chip, ImageByte);
        const std::string what = std::string(c.chip->name) + " " + std::to_string(c.id);
        const std::vector<Msp430ErasePass>& got = device.ErasePasses();
        ASSERT_EQ(got.size(), c.passes.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].address, c.passes[i].address) << what << " pass " << i;
            EXPECT_EQ(got[i].cycles, c.passes[i].cycles) << what << " pass " << i;
            // The set-up scans after the dummy write run no cycle: at most 1 % more.
            EXPECT_GE(got[i].ns, c.passes[i].ns) << what << " pass " << i;
            EXPECT_LE(got[i].ns, c.passes[i].ns * 1.01) << what << " pass " << i;
        }
        EXPECT_EQ(device.ErasesCompleted(), c.id == 0xF227 ? 4u : 1u) << what;
        EXPECT_EQ(device.ClockExcessCount(), 0u) << what;
        EXPECT_EQ(device.AccessViolations(), 0u) << what;
        const uint32_t flashStart = Msp430PartLookup(c.id)->flashStart;
        for (uint32_t a = 0x1000; a < 0x10000; ++a) {
            const bool info = a < 0x1100;
            if (!info && a < flashStart) {
                continue;
            }
            const bool segmentA = Msp430LockA(c.id) && a >= 0x10C0 && a < 0x1100;
            const bool inImage = a >= 0x8000 && a < 0xC000;
            const uint8_t want = segmentA ? before[a] : inImage ? ImageByte(a) : 0xFF;
            ASSERT_EQ(device.Memory()[a], want) << what << " at " << std::hex << a;
        }
        EXPECT_EQ(r.burstsBelow, 0u) << what;
        EXPECT_NEAR(r.slowestBurstHz, c.slowestBurstHz, c.slowestBurstHz * 0.01) << what;
    }
}

// The writer's pin rate: a high-speed chip's bus carries four times the default rate, a
// full-speed one's not; a rate given by -B is kept. Its divider brings TCLK (two pin bytes,
// four a baud) back to at most 476 kHz.
TEST(FastWriteTiming, WriterPinRateAndDivider) {
    struct Case {
        uint32_t runBaud;
        bool given;
        FtdiChipKind chip;
        uint32_t rate;
        uint16_t divider;
    };
    const Case cases[] = {
        {230400, false, FTDI_FT232R, 230400, 1},  {230400, false, FTDI_FT232H, 921600, 4},
        {230400, false, FTDI_FT2232H, 921600, 4}, {230400, true, FTDI_FT232H, 230400, 1},
        {460800, true, FTDI_FT232H, 460800, 2},   {921600, true, FTDI_FT232R, 921600, 4},
        {238000, true, FTDI_FT232R, 238000, 1},   {238001, true, FTDI_FT232R, 238001, 2},
        {100000, true, FTDI_FT232H, 100000, 1},   {230400, false, FTDI_CHIP_KINDS, 230400, 1},
    };
    for (const Case& c : cases) {
        const uint32_t rate = WriterPinRate(c.runBaud, c.given, c.chip);
        EXPECT_EQ(rate, c.rate) << c.runBaud << " " << c.chip;
        EXPECT_EQ(WriterDivider(rate), c.divider) << rate;
    }
}

} // namespace

namespace {

// The pin rate set again mid-run: the bytes written before the change reach the pins at the
// pace they were written for, so a burst of TCLK keeps its clock to its last pulse.
TEST(FastWriteTiming, ABurstBeforeARateChangeKeepsItsPace) {
    UsbTimingStart(&USB_FT232H, 4, USB_SCHEDULE_FRAME);
    SimMsp430 device(DeviceConfig(0xF149));
    {
        SimSession session(&device);
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(LinkSetPinRate(921600));
        TmsLow(); // the burst starts here, not with the open's levels
        LinkKeepWhole(2 * 2000);
        JtagTclkPulses(2000);                // four times the chip's FIFO of pin bytes
        ASSERT_TRUE(LinkSetPinRate(230400)); // the last of it still in the FIFO
    }
    const UsbTimingReport r = UsbTimingResult();
    UsbTimingStart(nullptr, 0);
    ASSERT_EQ(r.bursts, 1u);
    EXPECT_NEAR(r.slowestBurstHz, 1843200.0, 2000.0);
}

} // namespace
