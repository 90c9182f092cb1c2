// The JTAG port on the simulated adapter: the exact bytes of each operation, the TDO samples
// it takes, and the scans a decoder (ours and sigrok's) reads back from the waveform.
#include "jtag/jtag.h"
#include "link/link.h"
#include "tests/support/jtag_decode.h"
#include "tests/support/responder.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

typedef std::vector<uint8_t> Bytes;

// Started as the programmer starts (TMS, TDI, TCK high) and reset, so that the TAP rests in
// Run-Test/Idle where every JTAG operation begins; the record and the events start here.
class JtagTest : public ::testing::Test {
  protected:
    JtagTest() : session(&device) {
        JtagTapReset();
        session.Clear();
        mark = device.Mark();
    }
    JtagResponder device;
    SimSession session;
    size_t mark = 0;
};

TEST(JtagResetTest, TapResetAfterStartQueuesThe22Bytes) {
    JtagResponder device;
    SimSession session(&device);
    const uint32_t tck = gdwTck;
    JtagTapReset();
    EXPECT_EQ(gdwTck - tck, 22u);
    const Bytes expected = {0x0B, 0x0B, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B,
                            0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x02, 0x03, 0x03, 0x0B, 0x03, 0x0B};
    EXPECT_EQ(session.Bytes(), expected);
    EXPECT_EQ(device.decoder().state(), Tap::RunTestIdle);
    EXPECT_EQ(PortState, 0x0B); // TMS, TDI and TCK high
}

TEST(JtagDecoderTest, TapResetReachesResetFromEveryStateAndEndsInIdle) {
    // Whatever the TAP was doing, the reset passes Test-Logic-Reset once and rests in Idle
    // with no rising edge after the one that left Test-Logic-Reset.
    const Bytes reset = {0x0B, 0x0B, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B,
                         0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x02, 0x03, 0x03, 0x0B, 0x03, 0x0B};
    for (int s = static_cast<int>(Tap::TestLogicReset); s <= static_cast<int>(Tap::UpdateIr); ++s) {
        JtagDecoder decoder(static_cast<Tap>(s), 0x0A); // TCK low: the first byte is an edge
        decoder.Feed(reset.data(), reset.size());
        EXPECT_EQ(decoder.state(), Tap::RunTestIdle) << TapName(static_cast<Tap>(s));
    }
    JtagDecoder unknown(Tap::Unknown, 0x0B); // as LinkStart leaves the lines
    unknown.keepSteps = true;
    unknown.Feed(reset.data(), reset.size());
    EXPECT_EQ(Describe(unknown.events), "TAP reset\n");
    // seven rising edges: six with TMS high, then the one with TMS low that ends in Idle
    ASSERT_EQ(unknown.steps.size(), 7u);
    EXPECT_EQ(unknown.steps[5], Tap::TestLogicReset);
    EXPECT_EQ(unknown.steps[6], Tap::RunTestIdle);
}

TEST_F(JtagTest, InstructionLoadOf0xC8AfterResetIsTheWorkedExample) {
    JtagIrLoad(0xC8);
    const Bytes expected = {
        0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x03, 0x02, 0x03, 0x02, 0x03,       // preamble
        0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x01, 0x00, 0x01, 0x01, 0x00, // bits 7 to 4
        0x01, 0x03, 0x02, 0x03, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01,       // bits 3 to 1
        0x01, 0x09, 0x08, 0x09,                                           // bit 0, TMS up
        0x0B, 0x0A, 0x0B, 0x03, 0x02, 0x03,                               // exit
    };
    EXPECT_EQ(session.Bytes(), expected);
    EXPECT_EQ(Describe(session.Events()), "IR C8\n");
}

// Bytes, samples and writes to the adapter of each operation.
struct CostCase {
    const char* name;
    std::function<void()> run;
    uint32_t bytes;
    uint32_t samples;
};

void PrintTo(const CostCase& c, std::ostream* os) {
    *os << c.name;
}

class JtagCostTest : public JtagTest, public ::testing::WithParamInterface<CostCase> {};

TEST_P(JtagCostTest, QueuesItsBytesAndSamplesOncePerCapturedBit) {
    const CostCase& c = GetParam();
    const uint32_t tck = gdwTck, tdo = gdwTdo;
    c.run();
    EXPECT_EQ(gdwTck - tck, c.bytes);
    EXPECT_EQ(gdwTdo - tdo, c.samples);
    // A capture costs one write of what is pending and one pin read per bit; nothing else
    // reaches the adapter.
    int writes = 0, reads = 0;
    for (const SimCall& call : SimRecord()) {
        writes += call.name == "FT_Write";
        reads += call.name == "FT_GetBitMode";
    }
    EXPECT_EQ(writes, static_cast<int>(c.samples));
    EXPECT_EQ(reads, static_cast<int>(c.samples));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, JtagCostTest,
    ::testing::Values(CostCase{"TapReset", [] { JtagTapReset(); }, 22, 0},
                      CostCase{"IrLoad", [] { JtagIrLoad(0x28); }, 41, 0},
                      CostCase{"IrLoadCapture", [] { JtagIrLoadCapture(0x28); }, 41, 8},
                      CostCase{"DrLoad16", [] { JtagDrLoad16(0x2401); }, 63, 0},
                      CostCase{"DrExchange16", [] { JtagDrExchange16(0xAAAA); }, 63, 16},
                      CostCase{"ShiftOut8", [] { JtagShiftOut(8, 0xC8); }, 3 * 8 + 7, 0},
                      CostCase{"ShiftOut16", [] { JtagShiftOut(16, 0x2401); }, 3 * 16 + 7, 0},
                      CostCase{"ShiftInOut8", [] { JtagShiftInOut(8, 0); }, 3 * 8 + 7, 8},
                      CostCase{"ShiftInOut16", [] { JtagShiftInOut(16, 0); }, 3 * 16 + 7, 16},
                      CostCase{"NoPulses", [] { JtagTclkPulses(0); }, 0, 0},
                      CostCase{"OnePulse", [] { JtagTclkPulses(1); }, 2, 0},
                      CostCase{"ManyPulses", [] { JtagTclkPulses(10600); }, 21200, 0}),
    [](const ::testing::TestParamInfo<CostCase>& info) { return info.param.name; });

TEST_F(JtagTest, ExchangeWritesThePendingBytesBeforeEachSample) {
    JtagIrLoad(0x28); // pending: a sample must push these out first
    JtagDrExchange16(0x0000);
    std::vector<std::string> calls;
    std::vector<uint32_t> counts;
    for (const SimCall& call : SimRecord()) {
        calls.push_back(call.name);
        if (call.name == "FT_Write") {
            counts.push_back(call.args[0]);
        }
    }
    ASSERT_EQ(calls.size(), 32u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], i % 2 == 0 ? "FT_Write" : "FT_GetBitMode") << i;
    }
    // instruction scan, preamble and first bit; then three bytes a bit; the last bit raises TMS
    std::vector<uint32_t> expected(16, 3);
    expected[0] = 41 + 8 + 3;
    expected[15] = 4;
    EXPECT_EQ(counts, expected);
}

TEST_F(JtagTest, CaptureReturnsTheFirstSampleAsTheMostSignificantBit) {
    const uint16_t answers[] = {0x8000, 0x0001, 0xA55A, 0x1234, 0xFFFF, 0x0000};
    for (uint16_t answer : answers) {
        device.QueueDr(0x28, {answer});
    }
    device.irAnswers = {0x80, 0x01, 0x89};
    JtagIrLoad(0x28);
    for (uint16_t answer : answers) {
        EXPECT_EQ(JtagDrExchange16(0x0000), answer);
    }
    EXPECT_EQ(JtagIrLoadCapture(0x28), 0x0080);
    EXPECT_EQ(JtagIrLoadCapture(0x28), 0x0001);
    EXPECT_EQ(JtagIrLoadCapture(0x28), 0x0089);
    // The device saw the value shifted in while it answered.
    EXPECT_EQ(JtagDrExchange16(0x5A3C), 0x0000);
    const std::vector<JtagEvent> events = session.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Describe(events.back()), "DR 5A3C -> 0000");
}

TEST(JtagNoTargetTest, InstructionCaptureKeepsTheHighByteZero) {
    // With nothing on the pins TDO reads high on every sample.
    SimSession session(nullptr);
    EXPECT_EQ(JtagIrLoadCapture(0xFF), 0x00FF);
    EXPECT_EQ(JtagDrExchange16(0x0000), 0xFFFF);
    EXPECT_EQ(JtagShiftInOut(8, 0), 0x00FF);
}

TEST_F(JtagTest, EightBitScanIgnoresTheHighByte) {
    JtagShiftOut(8, 0x0000); // both scans below then start from the same lines
    session.Clear();
    JtagShiftOut(8, 0x00C8);
    const Bytes low = session.Bytes();
    session.Clear();
    JtagShiftOut(8, 0xFFC8);
    EXPECT_EQ(session.Bytes(), low);
}

// A scan puts TDI (TCLK) back to its level before the scan, with a byte of its own.
struct RestoreCase {
    bool tclkHigh;
    bool dataScan;
    uint16_t value;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << (c.dataScan ? "DR " : "IR ") << std::hex << c.value
        << (c.tclkHigh ? " TCLK high" : " TCLK low");
}

class JtagRestoreTest : public JtagTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(JtagRestoreTest, ScanEndsWithTclkAtItsStartingLevel) {
    const RestoreCase& c = GetParam();
    if (c.tclkHigh) {
        TdiHigh();
    } else {
        TdiLow();
    }
    session.Clear();
    if (c.dataScan) {
        JtagDrLoad16(c.value);
    } else {
        JtagIrLoad(static_cast<uint8_t>(c.value));
    }
    const Bytes bytes = session.Bytes();
    const size_t restore = c.dataScan ? 8 + 16 * 3 + 1 : 10 + 8 * 3 + 1;
    ASSERT_EQ(bytes.size(), restore + 6);
    const uint8_t tdi = c.tclkHigh ? 0x02 : 0x00;
    EXPECT_EQ(bytes[restore], 0x09 | tdi); // TMS and TCK high in Exit1, TDI restored
    for (size_t i = restore; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i] & 0x02, tdi) << i;
    }
    EXPECT_EQ(PortState, 0x01 | tdi);
    // No TCLK edge in Run-Test/Idle: the scan does not disturb the target clock.
    const std::vector<JtagEvent> events = session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.dataScan ? JtagEvent::DrScan : JtagEvent::IrScan);
    EXPECT_EQ(events[0].in, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, JtagRestoreTest,
    ::testing::Values(RestoreCase{true, false, 0xC8}, RestoreCase{false, false, 0xC8},
                      RestoreCase{true, false, 0x00}, RestoreCase{false, false, 0xFF},
                      RestoreCase{true, true, 0x0000}, RestoreCase{false, true, 0xFFFF},
                      RestoreCase{true, true, 0xA5A4}, RestoreCase{false, true, 0x2401}));

TEST_F(JtagTest, TclkPulsesEndLowAndLeaveTheTapAlone) {
    JtagIrLoad(0x28); // TMS low after a scan
    session.Clear();
    JtagTclkPulses(3);
    EXPECT_EQ(session.Bytes(), (Bytes{0x03, 0x01, 0x03, 0x01, 0x03, 0x01}));
    EXPECT_EQ(Describe(Summarize(session.Events())), "TCLK low\nTCLK pulses 2\n");
    EXPECT_EQ(device.decoder().state(), Tap::RunTestIdle);
}

TEST_F(JtagTest, DecoderReadsBackASequenceOfScans) {
    device.irAnswers = {0x89};
    device.QueueDr(0x28, {0x0200});
    JtagIrLoad(0xC8);
    JtagDrLoad16(0x2401);
    EXPECT_EQ(JtagIrLoadCapture(0x28), 0x89);
    EXPECT_EQ(JtagDrExchange16(0x0000), 0x0200);
    TdiLow();
    JtagTclkPulses(2);
    const std::vector<JtagEvent> expected = {
        ev::Ir(0xC8),
        ev::Dr(0x2401),
        ev::IrCapture(0x28, 0x89),
        ev::DrCapture(0x0000, 0x0200),
        ev::TclkLow(),
        ev::TclkHigh(),
        ev::TclkLow(),
        ev::TclkHigh(),
        ev::TclkLow(),
    };
    EXPECT_EQ(CompareEvents(expected, session.Events()), "");
    EXPECT_EQ(CompareEvents(expected, device.EventsFrom(mark)), "");
}

// sigrok-cli's JTAG decoder, an independent reading of the same waveform. It prints the
// bits of a scan in the order they left, so its hex values read least significant bit first.
std::string Reversed(uint16_t value, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | ((value >> i) & 1);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", r);
    return buffer;
}

bool HaveSigrok() {
    return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// The scans sigrok-cli's decoder reads from a pin stream, one "IR 0x.., 8 bits" a scan.
std::vector<std::string> SigrokScans(const Bytes& bytes, const std::string& name) {
    const std::string input = ::testing::TempDir() + name + ".bin";
    const std::string output = ::testing::TempDir() + name + ".txt";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    const std::string command = "sigrok-cli -I binary:numchannels=8 -i " + input +
                                " -P jtag:tck=0:tdi=1:tdo=2:tms=3 -A jtag=bitstrings-tdi > " +
                                output + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::vector<std::string> scans;
    for (std::string line; std::getline(in, line);) {
        // "jtag-1: IR TDI: 00010011 (0x13), 8 bits"
        const size_t kind = line.find("R TDI: ");
        const size_t open = line.find("(0x");
        const size_t close = line.find(')', open);
        if (kind != std::string::npos && open != std::string::npos) {
            scans.push_back(line.substr(kind - 1, 2) + " " +
                            line.substr(open + 1, close - open - 1) + line.substr(close + 1));
        }
    }
    // The decoder reports each scan on leaving Shift and again at Update; keep one of each.
    std::vector<std::string> unique;
    for (size_t i = 0; i < scans.size(); ++i) {
        if (i + 1 < scans.size() && scans[i] == scans[i + 1]) {
            continue;
        }
        unique.push_back(scans[i]);
    }
    return unique;
}

void SigrokSample() {
    JtagTapReset();
    JtagIrLoad(0xC8);
    JtagDrLoad16(0x2401);
    JtagIrLoad(0x28);
    JtagDrLoad16(0xAAAA);
    JtagTclkPulses(4);
    JtagIrLoad(0xC1);
    JtagDrLoad16(0x0FF0);
}

const std::vector<std::string> kSigrokSampleScans = {
    "IR " + Reversed(0xC8, 8) + ", 8 bits", "DR " + Reversed(0x2401, 16) + ", 16 bits",
    "IR " + Reversed(0x28, 8) + ", 8 bits", "DR " + Reversed(0xAAAA, 16) + ", 16 bits",
    "IR " + Reversed(0xC1, 8) + ", 8 bits", "DR " + Reversed(0x0FF0, 16) + ", 16 bits",
};

TEST_F(JtagTest, SigrokDecodesTheSameScans) {
    if (!HaveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed; the independent decode is skipped";
    }
    SigrokSample();
    EXPECT_EQ(SigrokScans(session.Bytes(), "jtag_sigrok"), kSigrokSampleScans);
}

// Fast mode's two-byte bits, where TDI and TMS change as TCK falls, read as the same scans.
TEST(JtagFastSigrokTest, SigrokDecodesTheSameScansFromTheCompactShift) {
    if (!HaveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed; the independent decode is skipped";
    }
    JtagResponder device;
    SimSession session(&device, true);
    ASSERT_TRUE(LinkSynchronous());
    SigrokSample();
    const Bytes bytes = session.Bytes();
    EXPECT_LT(bytes.size(), 22u + 3 * 41 + 3 * 63 + 8); // the default stream's length
    EXPECT_EQ(SigrokScans(bytes, "jtag_sigrok_compact"), kSigrokSampleScans);
}

} // namespace
