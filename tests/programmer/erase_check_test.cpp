// The run's erase step on the simulated MSP430 of every family: the flash controller writes
// it makes, decoded from the pins, and what the chip's flash ends with.
#include "programmer/programmer.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"
#include "tests/support/said.h"
#include "tests/target/target_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct EraseCase {
    uint16_t id;
    bool segmentA; // F2xx: segment A kept, segments D, C and B erased one by one
};

class EraseDeviceRun : public ::testing::TestWithParam<EraseCase> {};

// The writes to the mode register and the dummy writes that start each erase, in order.
Writes EraseWrites(const Writes& writes) {
    Writes erase;
    for (const auto& w : writes) {
        if (w.first == FLASH_MODE_REG || w.second == FLASH_ERASE_DUMMY) {
            erase.push_back(w);
        }
    }
    return erase;
}

TEST_P(EraseDeviceRun, ErasesWhatTheChipLetsGoAndKeepsSegmentA) {
    const EraseCase& c = GetParam();
    SimMsp430 device(DeviceConfig(c.id));
    SimSession session(&device);
    ASSERT_TRUE(session.started());
    ASSERT_EQ(TargetConnect(), 1);
    const std::vector<uint8_t> segmentA(device.Memory() + 0x10C0, device.Memory() + 0x1100);
    session.Clear();
    Said said;
    const bool checked = EraseDevice();
    EXPECT_TRUE(checked);
    EXPECT_EQ(said.Output(), "Erase Start\nErase Check High address\nErase Check low address\n");
    EXPECT_EQ(said.Errors(), "");

    const Writes writes = MemoryWrites(session.Events());
    Writes want;
    const int passes = Msp430SinglePassErase(c.id) ? 1 : 19;
    for (int pass = 0; pass < passes; ++pass) {
        want.insert(want.end(), {{FLASH_MODE_REG, ERASE_ALL},
                                 {0xFE00, FLASH_ERASE_DUMMY},
                                 {FLASH_MODE_REG, FLASH_NO_MODE}});
    }
    if (c.segmentA) {
        for (uint16_t segment : {0x1000, 0x1040, 0x1080}) {
            want.insert(want.end(), {{FLASH_MODE_REG, ERASE_SEGMENT},
                                     {segment, FLASH_ERASE_DUMMY},
                                     {FLASH_MODE_REG, FLASH_NO_MODE}});
        }
    }
    EXPECT_EQ(EraseWrites(writes), want);
    for (const auto& w : writes) {
        // LOCKA is never written 1 (that would toggle it clear), segment A never touched.
        if (w.first == FLASH_LOCK_REG) {
            EXPECT_EQ(w.second, FLASH_UNLOCK);
        }
        EXPECT_FALSE(w.first >= 0x10C0 && w.first < 0x1100) << std::hex << w.first;
    }
    const uint32_t kept = c.segmentA ? 0x10C0 : 0x1100;
    for (uint32_t a = 0x1000; a < 0x10000; a += 2) {
        if (a == kept) {
            a = 0x1100;
        }
        ASSERT_EQ(device.Word(static_cast<uint16_t>(a)), 0xFFFF) << std::hex << a;
    }
    if (c.segmentA) {
        EXPECT_EQ(std::vector<uint8_t>(device.Memory() + 0x10C0, device.Memory() + 0x1100),
                  segmentA);
        EXPECT_EQ(device.SegmentARefusals(), 0u);
    }
    EXPECT_EQ(device.AccessViolations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Run, EraseDeviceRun,
                         ::testing::Values(EraseCase{0xF149, false}, EraseCase{0xF413, false},
                                           EraseCase{0xF46F, false}, EraseCase{0xF201, true},
                                           EraseCase{0xF213, true}, EraseCase{0xF227, true}));

} // namespace

namespace {

// Parts whose main flash starts above 0x8000 read vacant memory (0x3FFF) below it, so the
// check of 0x8000-0xFFFF fails on them however well they were erased. The run then finds the
// flash start from the top down and checks main memory from there.
struct SmallPart {
    uint16_t id;
    uint16_t flashStart; // 0: the largest part's; else a smaller part behind the id
};

class SmallPartErase : public ::testing::TestWithParam<SmallPart> {};

TEST_P(SmallPartErase, ChecksMainMemoryFromTheFlashStart) {
    const SmallPart& p = GetParam();
    Msp430Config config = DeviceConfig(p.id);
    config.flashStart = p.flashStart;
    const uint16_t start = p.flashStart != 0 ? p.flashStart : Msp430PartLookup(p.id)->flashStart;
    {
        SimMsp430 device(config);
        SimSession session(&device);
        ASSERT_TRUE(session.started());
        ASSERT_EQ(TargetConnect(), 1);
        Said said;
        const bool checked = EraseDevice();
        EXPECT_EQ(said.Output(),
                  "Erase Start\nErase Check High address\nErase Check low address\n");
        EXPECT_EQ(said.Errors(), "");
        EXPECT_TRUE(checked);
        EXPECT_EQ(TargetRead(16, start), 0xFFFF);
        EXPECT_EQ(TargetRead(16, static_cast<uint16_t>(start - 2)), 0x3FFF);
    }
    // Not erased (a flash clock too fast for the cells): index 3 as before.
    config.clockPaceMilli = 8000;
    SimMsp430 device(config);
    SimSession session(&device);
    ASSERT_EQ(TargetConnect(), 1);
    Said said;
    EXPECT_FALSE(EraseDevice());
    EXPECT_EQ(said.Output(), "Erase Start\nErase Check High address\nstatus = 0, index = 3\n");
    // the line after it names the range checked: the part's main flash
    ASSERT_EQ(said.Lines().size(), 4u) << said.Errors();
    EXPECT_EQ(said.Lines()[3], Says(SAY_ERROR, MSG_ERASE_CHECK_FAILED, unsigned{start}, 0xFFFFu));
}

INSTANTIATE_TEST_SUITE_P(Run, SmallPartErase,
                         ::testing::Values(SmallPart{0xF201, 0}, SmallPart{0xF213, 0},
                                           SmallPart{0xF112, 0}, SmallPart{0x1132, 0},
                                           SmallPart{0xF149, 0xE000}, SmallPart{0xF413, 0xC000}));

// A part whose flash starts at or below 0x8000 keeps the check of 0x8000-0xFFFF: not a byte
// more on the wire.
TEST(SmallPartErase, LargePartsKeepTheCheckByteForByte) {
    Msp430Config config = DeviceConfig(0xF149);
    SimMsp430 device(config);
    SimSession session(&device);
    ASSERT_EQ(TargetConnect(), 1);
    session.Clear();
    {
        Said said;
        ASSERT_TRUE(EraseDevice());
    }
    const std::vector<uint8_t> run = session.Bytes();
    session.Clear();
    FlashErase(ERASE_ALL, 0xFE00);
    BlankCheck(0x8000, 0x4000);
    BlankCheck(0x1000, 128);
    EXPECT_EQ(session.Bytes(), run);
}

} // namespace
