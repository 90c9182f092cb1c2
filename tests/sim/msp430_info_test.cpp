// F2xx information memory on the simulated MSP430: the factory calibration in segment A, the
// LOCKA bit that guards it, the 64-byte segments; and the flash clock the device measures
// from the adapter's pace.
#include "ftdi/ftdi_facts.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::vector<uint8_t> Bytes(SimMsp430& device, uint32_t from, uint32_t to) {
    return std::vector<uint8_t>(device.Memory() + from, device.Memory() + to);
}

bool LockA(SimMsp430& device) {
    return (device.FlashFlags() & FLASH_LOCKA) != 0;
}

// ---- the factory calibration ----

struct FactoryCase {
    uint16_t id;
    bool adc; // parts with an ADC carry its calibration too
};

class FactorySegmentA : public ::testing::TestWithParam<FactoryCase> {};

// The checksum word at 0x10C0 and the other 31 words sum to zero once XORed together; the
// tagged entries chain to the end of the segment, the DCO constants last.
TEST_P(FactorySegmentA, HoldsTaggedCalibrationWithItsChecksum) {
    SimMsp430 device(DeviceConfig(GetParam().id));
    uint16_t xored = 0;
    for (uint16_t a = 0x10C2; a < 0x1100; a += 2) {
        xored ^= device.Word(a);
    }
    EXPECT_EQ(static_cast<uint16_t>(xored + device.Word(0x10C0)), 0);
    const uint8_t* m = device.Memory();
    std::vector<uint8_t> tags;
    uint32_t at = 0x10C2;
    while (at < 0x1100) {
        tags.push_back(m[at]);
        at += 2u + m[at + 1];
    }
    EXPECT_EQ(at, 0x1100u);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), 0x01); // DCO constants, 8 bytes at 0x10F8
    EXPECT_EQ(m[0x10F7], 8);
    EXPECT_NE(device.Word(0x10FE), 0xFFFF); // CALDCO_1MHZ, CALBC1_1MHZ
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 0x08), GetParam().adc ? 1 : 0);
    // below segment A: the old program, as on every chip
    EXPECT_EQ(device.Word(0x10BE), 0x10BE);
    EXPECT_EQ(device.Word(0x1100), 0x1100);
}

INSTANTIATE_TEST_SUITE_P(Sim, FactorySegmentA,
                         ::testing::Values(FactoryCase{0xF201, false}, FactoryCase{0xF213, false},
                                           FactoryCase{0xF227, true}));

TEST(FactorySegmentA, EachPartIsTrimmedOnItsOwn) {
    SimMsp430 f201(DeviceConfig(0xF201)), f213(DeviceConfig(0xF213));
    EXPECT_NE(Bytes(f201, 0x10F8, 0x1100), Bytes(f213, 0x10F8, 0x1100));
}

TEST(FactorySegmentA, OnlyOnF2xxAndBlankOnRequest) {
    SimMsp430 f149(DeviceConfig(0xF149));
    EXPECT_EQ(f149.Word(0x10C0), 0x10C0);
    EXPECT_FALSE(LockA(f149));
    Msp430Config config = DeviceConfig(0xF227);
    config.blankSegmentA = true;
    SimMsp430 blank(config);
    EXPECT_EQ(Bytes(blank, 0x10C0, 0x1100), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(blank.Word(0x10BE), 0x10BE);
    EXPECT_TRUE(LockA(blank));
}

// ---- LOCKA ----

// LOCKA is set by every reset, toggles on a keyed write of 1 and stays on a write of 0.
TEST(LockA, SetByResetToggledByWritingOne) {
    DeviceOnLink link(DeviceConfig(0xF227));
    ASSERT_EQ(TargetConnect(), 1);
    SimMsp430& device = *link.device;
    link.Flush();
    EXPECT_TRUE(LockA(device));
    struct Step {
        uint16_t value;
        bool lockA;
    };
    const Step steps[] = {{0xA500, true}, {0xA540, false}, {0xA500, false}, {0xA510, false},
                          {0xA540, true}, {0xA540, false}, {0x0040, false}, // no key: ignored
                          {0xA5C0, true}, {0xA500, true}};
    for (const Step& step : steps) {
        TargetWrite(16, FLASH_LOCK_REG, step.value);
        link.Flush();
        EXPECT_EQ(LockA(device), step.lockA) << std::hex << step.value;
    }
    EXPECT_EQ(device.KeyViolations(), 1u);
    TargetWrite(16, FLASH_LOCK_REG, 0xA540);
    link.Flush();
    ASSERT_FALSE(LockA(device));
    TargetPor();
    link.Flush();
    EXPECT_TRUE(LockA(device));
}

struct GuardCase {
    const char* name;
    bool lockA;                    // as the operation finds it
    void (*operation)();           // through the target layer
    uint32_t erasedFrom, erasedTo; // the bytes that end erased (from == to: none)
    uint16_t programmedAt;         // a word written (0: none)
    uint32_t refusals;             // accesses refused for segment A
    bool mainErased;
};

class GuardedSegmentA : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardedSegmentA, RefusesWhileLockASet) {
    const GuardCase& c = GetParam();
    DeviceOnLink link(DeviceConfig(0xF227));
    ASSERT_EQ(TargetConnect(), 1);
    SimMsp430& device = *link.device;
    if (!c.lockA) {
        TargetWrite(16, FLASH_LOCK_REG, 0xA540);
    }
    link.Flush();
    std::vector<uint8_t> want = Bytes(device, 0x1000, 0x1100);
    c.operation();
    link.Flush();
    EXPECT_EQ(LockA(device), c.lockA); // the flash sequences write the lock register 0xA500
    for (uint32_t a = c.erasedFrom; a < c.erasedTo; ++a) {
        want[a - 0x1000] = 0xFF;
    }
    if (c.programmedAt != 0) {
        want[c.programmedAt - 0x1000] &= 0x34;
        want[c.programmedAt - 0x1000 + 1] &= 0x12;
    }
    EXPECT_EQ(Bytes(device, 0x1000, 0x1100), want);
    EXPECT_EQ(device.SegmentARefusals(), c.refusals);
    EXPECT_EQ(device.AccessViolations(), c.refusals);
    EXPECT_EQ(device.Word(0x8000), c.mainErased ? 0xFFFF : 0x8000);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, GuardedSegmentA,
    ::testing::Values(
        GuardCase{"massEraseSparesInfo", true, [] { FlashErase(ERASE_ALL, 0xFE00); }, 0, 0, 0, 0,
                  true},
        GuardCase{"massEraseWithLockAClearTakesAll", false, [] { FlashErase(ERASE_ALL, 0xFE00); },
                  0x1000, 0x1100, 0, 0, true},
        GuardCase{"mainEraseNeverTakesInfo", false, [] { FlashErase(ERASE_MAIN, 0xFE00); }, 0, 0, 0,
                  0, true},
        GuardCase{"segmentAEraseRefused", true, [] { FlashErase(ERASE_SEGMENT, 0x10C0); }, 0, 0, 0,
                  1, false},
        GuardCase{"segmentAEraseWithLockAClear", false, [] { FlashErase(ERASE_SEGMENT, 0x10FE); },
                  0x10C0, 0x1100, 0, 0, false},
        GuardCase{"segmentCIs64Bytes", true, [] { FlashErase(ERASE_SEGMENT, 0x107E); }, 0x1040,
                  0x1080, 0, 0, false},
        GuardCase{"segmentAWriteRefused", true,
                  [] {
                      const uint16_t word = 0x1234;
                      FlashWrite(0x10D0, 1, &word);
                  },
                  0, 0, 0, 1, false},
        GuardCase{"segmentAWriteWithLockAClear", false,
                  [] {
                      const uint16_t word = 0x1234;
                      FlashWrite(0x10D0, 1, &word);
                  },
                  0, 0, 0x10D0, 0, false},
        GuardCase{"segmentBWrite", true,
                  [] {
                      const uint16_t word = 0x1234;
                      FlashWrite(0x10BE, 1, &word);
                  },
                  0, 0, 0x10BE, 0, false},
        GuardCase{"infoBelowA", true, [] { FlashEraseInfoBelowA(); }, 0x1000, 0x10C0, 0, 0, false}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// F1xx parts: two 128-byte information segments and no LOCKA; writing the bit changes nothing.
TEST(GuardedSegmentA, NoneOnF1xx) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    TargetWrite(16, FLASH_LOCK_REG, 0xA540);
    FlashErase(ERASE_SEGMENT, 0x10C0);
    link.Flush();
    EXPECT_EQ(link.device->Word(0x107E), 0x107E);
    for (uint16_t a = 0x1080; a < 0x1100; a += 2) {
        ASSERT_EQ(link.device->Word(a), 0xFFFF) << std::hex << a;
    }
    EXPECT_EQ(link.device->SegmentARefusals(), 0u);
}

// ---- the flash clock ----

struct ClockCase {
    uint32_t baud;
    const char* pace; // clockpace=
    uint64_t hz;      // TCLK: baud x pace bytes a second, two a pulse
};

class FlashClock : public ::testing::TestWithParam<ClockCase> {};

// Inside the window the erase and the writes work and nothing is recorded; above it the
// erase leaves the flash as it was; below it all completes but every operation is recorded.
TEST_P(FlashClock, IsMeasuredAndHeldToTheWindow) {
    const ClockCase& c = GetParam();
    Msp430Config config = DeviceConfig(0xF149);
    bool none = false;
    SimRefusal refusal;
    ASSERT_TRUE(Msp430ParseOptions({std::string("clockpace=") + c.pace}, &config, &none, &refusal));
    DeviceOnLink link(config, c.baud);
    ASSERT_EQ(TargetConnect(), 1);
    SimMsp430& device = *link.device;
    FlashErase(ERASE_ALL, 0xFE00);
    const uint16_t words[2] = {0x1234, 0xABCD};
    FlashWrite(0x8000, 2, words);
    link.Flush();
    EXPECT_EQ(device.LastFlashClockHz(), c.hz);
    const bool above = c.hz > 476000, below = c.hz < 257000;
    EXPECT_EQ(device.Word(0xFE00), above ? 0xFE00 : 0xFFFF);
    EXPECT_EQ(BlankCheck(0xC000, 0x2000), above ? 0 : 1);
    const std::vector<Msp430ClockExcess>& excess = device.ClockExcesses();
    if (!above && !below) {
        EXPECT_TRUE(excess.empty());
        return;
    }
    ASSERT_EQ(excess.size(), 2u);
    EXPECT_TRUE(excess[0].erase);
    EXPECT_EQ(excess[0].first, 0xFE00);
    EXPECT_EQ(excess[0].count, 19u);
    EXPECT_EQ(excess[0].hz, c.hz);
    EXPECT_FALSE(excess[1].erase);
    EXPECT_EQ(excess[1].first, 0x8000);
    EXPECT_EQ(excess[1].last, 0x8002);
    EXPECT_EQ(excess[1].count, 2u);
    EXPECT_EQ(device.ClockExcessCount(), 21u);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, FlashClock,
    ::testing::Values(ClockCase{230400, "4", 460800}, ClockCase{128500, "4", 257000},
                      ClockCase{238000, "4", 476000}, ClockCase{238001, "4", 476002},
                      ClockCase{128499, "4", 256998}, ClockCase{230400, "5", 576000},
                      ClockCase{300000, "3", 450000}, ClockCase{300000, "3.5", 525000},
                      ClockCase{9600, "4", 19200}));

// Pulses too short leave a word with its lowest bit that should have been cleared.
TEST(FlashClock, TooFastAWriteKeepsOldBits) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    FlashErase(ERASE_ALL, 0xFE00);
    link.Flush();
    ASSERT_EQ(SimSetBaudRate(300000), ADAPTER_OK);
    // written over erased flash, and what the cells end with
    const uint16_t words[3] = {0x1234, 0x0000, 0xFFFF};
    const uint16_t cells[3] = {0x1235, 0x0001, 0xFFFF};
    FlashWrite(0x8000, 3, words);
    link.Flush();
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(link.device->Word(static_cast<uint16_t>(0x8000 + 2 * i)), cells[i]) << i;
    }
    EXPECT_EQ(VerifyBlock(0x8000, 3, words), 0);
    EXPECT_EQ(link.device->LastFlashClockHz(), 600000u);
}

// Without a baud rate (a host on the pins, no adapter) nothing is measured or recorded.
TEST(FlashClock, UnknownWithoutAnAdapter) {
    SimMsp430 device(DeviceConfig(0xF149));
    EXPECT_EQ(device.LastFlashClockHz(), 0u);
    EXPECT_NE(device.StateText().find("baud-rate unknown\n"), std::string::npos);
    EXPECT_NE(device.StateText().find("flash-clock unknown\n"), std::string::npos);
}

// ---- the state dump ----

TEST(StateDump, NamesRefusalsAndTheClock) {
    const std::string path = std::string(SIM_TEST_DIR) + "/state.txt";
    std::remove(path.c_str());
    Msp430Config config = DeviceConfig(0xF227);
    config.stateFile = path;
    {
        DeviceOnLink link(config, 100000);
        ASSERT_EQ(TargetConnect(), 1);
        const uint16_t word = 0;
        FlashWrite(0x10C0, 1, &word); // refused: no clock to measure
        FlashWrite(0xF000, 1, &word);
    }
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    for (const char* line :
         {"device F227\n", "access-violations 1\n", "locka set\n", "segment-a-refusals 1\n",
          "words-programmed 1\n", "baud-rate 100000 at 4.000 bytes a second per baud\n",
          "flash-clock 200.000 kHz\n", "flash-clock-window 257.000 kHz to 476.000 kHz\n",
          "outside-window 1\n",
          "outside-window write F000-F000 1 at 200.000 kHz: below the window, longer than the "
          "flash allows\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
}

} // namespace
