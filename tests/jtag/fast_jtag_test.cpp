// The JTAG port in fast mode: the compact shift (two bytes a bit) drives the same scans as the
// default stream, captured bits land at the right place, and reads that decide nothing are
// resolved together.
#include "jtag/jtag.h"
#include "link/link.h"
#include "tests/support/jtag_decode.h"
#include "tests/support/responder.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef std::vector<uint8_t> Bytes;

// A data register whose contents change while it is being shifted out: the bits of the first
// `turn` clocks come from `before`, the rest from `after`, most significant first. TDO changes
// on falling TCK edges in Shift-DR, as on the MSP430.
class TurningRegister : public SimPinTarget {
  public:
    TurningRegister(uint16_t before, uint16_t after, int turn)
        : before_(before), after_(after), turn_(turn), decoder_(Tap::TestLogicReset) {}
    void Apply(const uint8_t* states, size_t count, uint8_t) override {
        for (size_t i = 0; i < count; ++i) {
            const bool fall = (decoder_.pins() & 0x01) && !(states[i] & 0x01);
            decoder_.Feed(states[i]);
            if (decoder_.state() == Tap::CaptureDr) {
                clocks_ = 0;
            }
            if (fall && decoder_.state() == Tap::ShiftDr) {
                const uint16_t value = clocks_ < turn_ ? before_ : after_;
                tdo_ = clocks_ < 16 ? (value >> (15 - clocks_)) & 1 : 0;
                ++clocks_;
            }
        }
    }
    uint8_t Drive() override { return tdo_ ? 0xFF : 0xFB; }

  private:
    uint16_t before_, after_;
    int turn_;
    JtagDecoder decoder_;
    int clocks_ = 0;
    int tdo_ = 0;
};

TEST(FastJtagTest, ACaptureThatChangesMidScanShowsAtTheRightBit) {
    const uint16_t before = 0xA5C3, after = 0x5A3C;
    for (bool fast : {false, true}) {
        for (int turn : {0, 1, 2, 7, 8, 9, 14, 15, 16}) {
            TurningRegister device(before, after, turn);
            SimSession session(&device, fast);
            ASSERT_EQ(LinkSynchronous(), fast);
            JtagTapReset();
            const uint16_t high = static_cast<uint16_t>(turn == 0 ? 0 : 0xFFFF << (16 - turn));
            const uint16_t expected = static_cast<uint16_t>((before & high) | (after & ~high));
            EXPECT_EQ(JtagDrExchange16(0x0000), expected)
                << "turn after " << turn << " clocks" << (fast ? " (fast)" : "");
        }
    }
}

// The 28 bytes of the instruction 0xC8 right after the TAP reset (PortState 0x0B): TCK falls
// in the byte that sets TMS or TDI, and rises in the next.
TEST(FastJtagTest, CompactInstructionScanAfterResetQueuesThe28Bytes) {
    JtagResponder device;
    SimSession session(&device, true);
    JtagTapReset();
    session.Clear();
    const uint32_t tck = gdwTck;
    JtagIrLoad(0xC8);
    EXPECT_EQ(gdwTck - tck, 28u);
    const Bytes expected = {
        0x0A, 0x0B, 0x0A, 0x0B, 0x02, 0x03, 0x02, 0x03, // Select-DR, Select-IR, Capture, Shift
        0x02, 0x03, 0x02, 0x03, 0x00, 0x01, 0x00, 0x01, // bits 7 to 4: 1 1 0 0
        0x02, 0x03, 0x00, 0x01, 0x00, 0x01, 0x08, 0x09, // bits 3 to 0: 1 0 0 0, TMS with bit 0
        0x0A, 0x0B, 0x02, 0x03,                         // TCLK back high, Update, Idle
    };
    EXPECT_EQ(session.Bytes(), expected);
}

// Every scan, started with TCLK high and low, decodes to the same scan in both streams and ends
// with the same lines; the compact one takes 28 bytes for an instruction (not 41) and 42 for a
// data word (not 63).
TEST(FastJtagTest, CompactScansAreTheDefaultScansInFewerBytes) {
    struct Scan {
        const char* name;
        int bits;
        bool capture;
        void (*run)();
    } scans[] = {
        {"JtagIrLoad", 8, false, [] { JtagIrLoad(0x83); }},
        {"JtagIrLoadCapture", 8, true, [] { JtagIrLoadCapture(0x28); }},
        {"JtagDrLoad16", 16, false, [] { JtagDrLoad16(0xC3A5); }},
        {"JtagDrExchange16", 16, true, [] { JtagDrExchange16(0x8001); }},
    };
    for (const Scan& scan : scans) {
        for (int tclk : {1, 0}) {
            std::vector<JtagEvent> events[2];
            uint8_t lines[2] = {};
            size_t bytes[2] = {};
            Bytes tails[2];
            for (int fast : {0, 1}) {
                JtagResponder device;
                SimSession session(&device, fast == 1);
                JtagTapReset();
                TdiRestore(tclk);
                session.Clear();
                const uint8_t before = PortState;
                scan.run();
                const Bytes written = session.Bytes();
                events[fast] = DecodeBytes(written, Tap::RunTestIdle, before);
                lines[fast] = PortState;
                bytes[fast] = written.size();
                tails[fast] = written;
            }
            const std::string where =
                std::string(scan.name) + (tclk ? ", TCLK high" : ", TCLK low");
            EXPECT_EQ(CompareEvents(events[0], events[1]), "") << where;
            EXPECT_EQ(lines[1], lines[0]) << where;
            EXPECT_EQ(PortState & PIN_TDI, tclk ? PIN_TDI : 0) << where;
            EXPECT_EQ(bytes[0], static_cast<size_t>(scan.bits == 8 ? 41 : 63)) << where;
            // A capturing scan's write is held to a whole packet of samples (62) with the last
            // levels, so that its samples come back without waiting for the latency timer.
            const size_t compact = scan.bits == 8 ? 28 : 42;
            EXPECT_EQ(bytes[1], scan.capture ? 62 : compact) << where;
            for (size_t i = compact; i < tails[1].size(); ++i) {
                EXPECT_EQ(tails[1][i], lines[1]) << where << ", byte " << i;
            }
        }
    }
}

// A quick read's word: a TCLK pulse in Run-Test/Idle, then a 16-bit exchange. The compact
// stream lets TCLK fall in the scan's first byte, with TCK and before TMS takes the TAP out of
// Run-Test/Idle: the decoder sees the same TCLK edges and the same scan, and the word its
// captured value, in 43 bytes (65 in the default stream).
TEST(FastJtagTest, AQuickReadWordIsTheSamePulseAndScanIn43Bytes) {
    std::vector<JtagEvent> events[2];
    Bytes written[2];
    uint16_t words[2] = {0, 0};
    for (int fast : {0, 1}) {
        JtagResponder device;
        SimSession session(&device, fast == 1);
        JtagTapReset();
        JtagIrLoad(0xC2);
        device.QueueDr(0xC2, {0xB00C});
        TdiRestore(0);
        LinkFlush();
        session.Clear();
        const uint8_t before = PortState;
        JtagTclkPulseThenDrExchange16Later(0x0000, &words[fast]);
        JtagResolve();
        written[fast] = session.Bytes();
        events[fast] = DecodeBytes(written[fast], Tap::RunTestIdle, before);
        EXPECT_EQ(PortState & PIN_TDI, 0) << fast;
    }
    EXPECT_EQ(CompareEvents(events[0], events[1]), "");
    EXPECT_EQ(words[0], 0xB00C);
    EXPECT_EQ(words[1], 0xB00C);
    EXPECT_EQ(written[0].size(), 65u);
    ASSERT_GE(written[1].size(), 43u); // then the levels held to a whole packet
    const Bytes expected = {
        0x03,                               // TCLK rises, the TAP in Run-Test/Idle
        0x08, 0x09, 0x00, 0x01, 0x00, 0x01, // TCLK falls with TCK; Select-DR, Capture, Shift
        0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, // bits 15 to 11
        0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, // bits 10 to 6
        0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, // bits 5 to 1
        0x08, 0x09, 0x08, 0x09, 0x00, 0x01,                         // bit 0 and Exit1, Update, Idle
    };
    EXPECT_EQ(Bytes(written[1].begin(), written[1].begin() + 43), expected);
}

// Block reads and signatures decide nothing until the block is over: in fast mode their
// captures go out and come back in one write and one read; by default each bit is sampled.
TEST(FastJtagTest, ExchangesForLaterResolveTogether) {
    const uint16_t answers[] = {0x1234, 0xFFFF, 0x0000, 0x8001, 0x7FFE, 0xA5A5};
    for (bool fast : {false, true}) {
        JtagResponder device;
        SimSession session(&device, fast);
        JtagTapReset();
        JtagIrLoad(0xC2);
        for (uint16_t answer : answers) {
            device.QueueDr(0xC2, {answer});
        }
        session.Clear();
        uint16_t words[6] = {};
        for (int i = 0; i < 6; ++i) {
            JtagDrExchange16Later(0x0000, &words[i]);
            if (!fast) {
                EXPECT_EQ(words[i], answers[i]) << "word " << i << ": final on return";
            }
        }
        JtagResolve();
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(words[i], answers[i]) << "word " << i << (fast ? " (fast)" : "");
        }
        size_t writes = 0, reads = 0;
        for (const SimCall& call : SimRecord()) {
            writes += call.name == "FT_Write";
            reads += call.name == "FT_Read" || call.name == "FT_GetBitMode";
        }
        EXPECT_EQ(writes, fast ? 1u : 6u * 16u);
        EXPECT_EQ(reads, fast ? 1u : 6u * 16u);
    }
}

} // namespace

// A burst of TCLK pulses times a flash operation: in fast mode the chip waits for the samples
// of every write before the next one comes, so a burst that would not fit in the queue goes
// out whole in the next write. The default stream cuts it where the queue fills, as always.
TEST(FastJtagTest, ABurstThatWouldNotFitGoesOutWholeInTheNextWrite) {
    for (bool fast : {false, true}) {
        JtagResponder device;
        SimSession session(&device, fast);
        for (uint32_t i = 0; i < LINK_QUEUE_SIZE - 10; ++i) {
            LinkPut(PortState);
        }
        JtagTclkPulses(35);
        session.Bytes();
        std::vector<size_t> writes;
        for (const SimCall& call : SimRecord()) {
            if (call.name == "FT_Write") {
                writes.push_back(call.bytes.size());
            }
        }
        const std::vector<size_t> expected = fast ? std::vector<size_t>{LINK_QUEUE_SIZE - 10, 70}
                                                  : std::vector<size_t>{LINK_QUEUE_SIZE, 60};
        EXPECT_EQ(writes, expected) << (fast ? "fast" : "default");
    }
}
