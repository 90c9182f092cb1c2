// The waveform file, read back by an independent party: sigrok-cli's JTAG decoder.
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#define SIGROK_QUIET " >NUL 2>&1"
#else
#define SIGROK_QUIET " >/dev/null 2>&1"
#endif

namespace {

struct Scan {
    bool ir;
    uint16_t tdi;
    uint16_t tdo;
};

// sigrok's decoder takes the first bit shifted as the least significant one; the MSP430
// shifts the most significant first, so its values come back bit-reversed.
uint16_t Reverse(unsigned value, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | ((value >> i) & 1);
    }
    return static_cast<uint16_t>(r);
}

// The decoded scans, in order: each "IR TDI", "IR TDO", "DR TDI", "DR TDO" bit string.
std::vector<Scan> DecodeScans(const std::string& vcd) {
    const std::string command = "sigrok-cli -i \"" + vcd +
                                "\" -P jtag:tck=tck:tms=tms:tdi=tdi:tdo=tdo"
                                " -A jtag=bitstrings-tdi:bitstrings-tdo 2>&1";
    std::vector<Scan> scans;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return scans;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char reg[4] = {}, pin[4] = {};
        unsigned value = 0;
        int bits = 0;
        if (std::sscanf(line, "jtag-1: %2s %3s: %*s (0x%x), %d bits", reg, pin, &value, &bits) !=
            4) {
            continue;
        }
        const bool ir = std::string(reg) == "IR";
        if (std::string(pin) == "TDI") {
            scans.push_back({ir, Reverse(value, bits), 0});
        } else if (!scans.empty()) {
            scans.back().tdo = Reverse(value, bits);
        }
    }
    pclose(pipe);
    return scans;
}

TEST(Waveform, DecodesToTheScansOfTheConnection) {
    if (std::system("sigrok-cli --version" SIGROK_QUIET) != 0) {
        GTEST_SKIP() << "sigrok-cli is not installed: the waveform is not decoded";
    }
    const std::string vcd = std::string(SIM_TEST_DIR) + "/connect.vcd";
    ASSERT_TRUE(AdapterSelect(("sim:id=F149,vcd=" + vcd).c_str()));
    LinkSettings settings = {230400, 0, 0x0B, false};
    ASSERT_TRUE(LinkStart(settings));
    ASSERT_EQ(TargetConnect(), 1);
    LinkClose();

    const std::vector<Scan> scans = DecodeScans(vcd);
    // The instructions and data the connection shifts in, in order (fuse check, JTAG
    // control, identity, identification read, reset with the watchdog write).
    const std::vector<std::pair<bool, uint16_t>> expected = {
        {true, 0x28},
        {false, 0xAAAA},
        {true, 0x28},
        {false, 0xAAAA},
        {true, 0x28},
        {false, 0xAAAA},
        {true, 0xC8},
        {false, 0x2401},
        {true, 0x28},
        {false, 0x0000},
        // TargetRead(16, 0x0FF0)
        {true, 0x28},
        {false, 0x0000},
        {true, 0x82},
        {false, 0x3FFF},
        {true, 0xC8},
        {false, 0x2409},
        {true, 0xC8},
        {false, 0x2409},
        {true, 0xC1},
        {false, 0x0FF0},
        {true, 0xA1},
        {false, 0x0000},
        {true, 0xC8},
        {false, 0x2401},
        {true, 0x21},
        // TargetPorCheck
        {true, 0xC8},
        {false, 0x2C01},
        {false, 0x2401},
        {true, 0x21},
        {true, 0x28},
        {false, 0x0000},
        {true, 0x82},
        {false, 0x3FFF},
        {true, 0xC8},
        {false, 0x2409},
        {true, 0xC8},
        {false, 0x2408},
        {true, 0xC1},
        {false, 0x0120},
        {true, 0xA1},
        {false, 0x5A80},
        {true, 0xC8},
        {false, 0x2401},
        {true, 0x21},
    };
    ASSERT_EQ(scans.size(), expected.size());
    for (size_t i = 0; i < scans.size(); ++i) {
        EXPECT_EQ(scans[i].ir, expected[i].first) << i;
        EXPECT_EQ(scans[i].tdi, expected[i].second) << i;
        if (scans[i].ir) {
            EXPECT_EQ(scans[i].tdo, 0x89) << i; // the identity, on every instruction scan
        }
    }
    EXPECT_EQ(scans[1].tdo, 0x0000);  // not locked: the test pattern is not echoed shifted
    EXPECT_EQ(scans[9].tdo, 0x2681);  // under JTAG control, CPU in its fetch state
    EXPECT_EQ(scans[21].tdo, 0x49F1); // 0xF1 at 0x0FF0, 0x49 at 0x0FF1
}

} // namespace
