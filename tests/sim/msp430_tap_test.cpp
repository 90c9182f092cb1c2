// The device's TAP, control-signal register and TCLK, driven pin state by pin state.
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

namespace {

const uint8_t CTL16 = 0xC8, CTL_SAMPLE = 0x28, ADDR16 = 0xC1;

struct IdentityCase {
    uint8_t configured;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, EveryInstructionScanShiftsItOutMostSignificantBitFirst) {
    Msp430Config config;
    config.jtagIdentity = GetParam().configured;
    SimMsp430 device(config);
    RawHost host(device);
    host.TapReset();
    EXPECT_EQ(host.Ir(CTL16), GetParam().configured);
    EXPECT_EQ(host.Ir(CTL_SAMPLE), GetParam().configured);
}

INSTANTIATE_TEST_SUITE_P(Sim, Identity,
                         ::testing::Values(IdentityCase{0x89}, IdentityCase{0x5A},
                                           IdentityCase{0x01}, IdentityCase{0x80}));

struct FuseCase {
    bool locked;
    bool pulses; // the two TMS pulses of the TAP reset
    uint16_t answer;
};

class Fuse : public ::testing::TestWithParam<FuseCase> {};

// A blown fuse leaves only the one-bit bypass register, which answers 0xAAAA with 0x5555;
// the fuse is sensed on the TMS pulses, and until then the device answers as if blown.
TEST_P(Fuse, AnswerToTheTestPattern) {
    Msp430Config config;
    config.locked = GetParam().locked;
    SimMsp430 device(config);
    RawHost host(device);
    host.TapReset(GetParam().pulses);
    host.Ir(CTL_SAMPLE);
    EXPECT_EQ(host.Dr(0xAAAA), GetParam().answer);
    EXPECT_EQ(device.FuseSensed(), GetParam().pulses);
}

INSTANTIATE_TEST_SUITE_P(Sim, Fuse,
                         ::testing::Values(FuseCase{false, true, 0x0000},
                                           FuseCase{true, true, 0x5555},
                                           FuseCase{false, false, 0x5555}));

// The control word read back: what was written, with 0x0200 once under JTAG control and
// 0x0080 while the CPU is in its fetch state.
TEST(ControlRegister, ReadsBackTheWrittenWordWithTheStatusBits) {
    SimMsp430 device(Msp430Config{});
    RawHost host(device);
    host.TapReset();
    host.Ir(CTL16);
    host.Dr(0x2401);
    host.Ir(CTL_SAMPLE);
    EXPECT_EQ(host.Dr(0), 0x2681);
    host.Ir(CTL16);
    EXPECT_EQ(host.Dr(0x2409), 0x2681); // JI_CTL16 captures the register too
    host.Ir(CTL_SAMPLE);
    EXPECT_EQ(host.Dr(0), 0x2689);
}

TEST(ControlRegister, ReadyBitShowsAtTheConfiguredCapture) {
    Msp430Config config;
    config.readyCaptures = 3;
    SimMsp430 device(config);
    RawHost host(device);
    host.TapReset();
    host.Ir(CTL16);
    host.Dr(0x2401);
    host.Ir(CTL_SAMPLE);
    EXPECT_EQ(host.Dr(0), 0x2401);
    EXPECT_EQ(host.Dr(0), 0x2401);
    EXPECT_EQ(host.Dr(0), 0x2681);
    EXPECT_TRUE(device.UnderJtag());
}

// Under JTAG control the running CPU takes one cycle per TCLK cycle: TDI moves inside a scan
// are not TCLK edges, those in Run-Test/Idle are.
TEST(Tclk, OnlyTdiChangesInRunTestIdleClockTheCpu) {
    SimMsp430 device(Msp430Config{});
    RawHost host(device);
    host.TapReset();
    host.Ir(CTL16);
    host.Dr(0x2401);
    host.Ir(CTL_SAMPLE);
    host.Dr(0);
    const uint64_t cycles = device.Cpu().Cycles();
    for (int i = 0; i < 10; ++i) {
        host.Tclk(false);
        host.Tclk(true);
    }
    EXPECT_EQ(device.Cpu().Cycles(), cycles + 10);
    host.Ir(ADDR16);
    host.Dr(0x5555); // sixteen TDI changes in Shift-DR
    host.Dr(0xAAAA);
    EXPECT_EQ(device.Cpu().Cycles(), cycles + 10);
    // A TMS move or a TCK edge alone is no TCLK edge either.
    host.Set(PIN_TMS, true);
    host.Set(PIN_TMS, false);
    EXPECT_EQ(device.Cpu().Cycles(), cycles + 10);
}

} // namespace
