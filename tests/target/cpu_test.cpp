// CPU control and memory access: each operation's scans, TCLK edges, bytes and samples.
#include "tests/target/target_fixture.h"

namespace {

// The script's sample 0x0280 has the fetch bit 0x0080 set, so the search ends at the first
// capture: 41 + 63 = 104 bytes, 16 samples and no TCLK edge.
TEST_F(TargetTest, SyncFetchFoundAtOnceCostsOneCaptureAndNoCycle) {
    EXPECT_EQ(TargetSyncFetch(), 1);
    ExpectScript(TargetScript().SyncFetch());
}

TEST_F(TargetTest, SyncFetchNeverFoundMakes50CapturesAnd50Cycles) {
    // A steady answer, unlike a queued one, is not used up, so all 50 captures read the same word.
    device.SetDr(JI_CTL_SAMPLE, 0xFF7F); // every bit but the fetch state
    EXPECT_EQ(TargetSyncFetch(), 0);
    TargetScript s;
    // The instruction is loaded once, ahead of the loop; each try then costs only a data scan and
    // a TCLK cycle.
    s.Ir(JI_CTL_SAMPLE);
    for (int i = 0; i < 50; ++i) {
        s.Exchange(0x0000, 0xFF7F).Low().High();
    }
    ExpectScript(s);
}

TEST_F(TargetTest, SyncFetchFoundOnTheLastCapture) {
    device.SetDr(JI_CTL_SAMPLE, 0x0000);
    // 49 zeros, then the fetch bit. Were a 51st capture made, it would read the steady 0x0000.
    device.QueueDr(JI_CTL_SAMPLE, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0080});
    EXPECT_EQ(TargetSyncFetch(), 1);
    EXPECT_EQ(device.drCaptures, 50);
    // 41 + 3150 + 98 = 3289 bytes.
    EXPECT_EQ(gdwTck - tck, 41u + 50 * 63 + 49 * 2); // no cycle after the capture that found it
}

// TargetHalt does not stop on a failed search. Each failed try ends with TCLK high, so the halt
// steps begin from the same level as after a successful one.
TEST_F(TargetTest, HaltGoesOnAfterAFailedSync) {
    device.SetDr(JI_CTL_SAMPLE, 0x0000);
    TargetHalt();
    TargetScript s;
    s.ctlSample = 0x0000;
    s.Ir(JI_CTL_SAMPLE);
    for (int i = 0; i < 50; ++i) {
        s.Exchange(0x0000, 0x0000).Low().High();
    }
    s.Ir(JI_DATA16).Shift(0x3FFF).Low().Control(0x2409).High();
    ExpectScript(s);
}

// 0x4030 is the MSP430's move of an immediate word into the program counter. The TCLK cycle after
// it makes the CPU fetch the next word, which is why the address is shifted as data.
TEST_F(TargetTest, SetPcFeedsTheBranchAndItsAddress) {
    TargetSetPc(0x1234);
    TargetScript s;
    s.SyncFetch().Control(0x3401).Ir(JI_DATA16).Shift(0x4030).Low().High().Shift(0x1234).Low();
    s.Ir(JI_ADDR_SAMPLE).High().Low().Control(0x2401);
    ExpectScript(s);
}

// Halt leaves TCLK high, so the Low that opens Resume is a real edge. The control words 0x2409 and
// 0x2401 differ only in bit 0x0008.
TEST_F(TargetTest, HaltAndResume) {
    TargetHalt();
    TargetResume();
    TargetScript s;
    s.SyncFetch().Ir(JI_DATA16).Shift(0x3FFF).Low().Control(0x2409).High();
    s.Low().Control(0x2401).Ir(JI_ADDR_SAMPLE).High();
    ExpectScript(s);
}

// control is the read control word for the width; the write test derives its own from it.
struct AccessCase {
    uint16_t width;
    uint16_t control;
    uint16_t captured;
    uint16_t result;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << "width " << c.width;
}

class TargetAccessTest : public TargetTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(TargetAccessTest, WriteSelectsWordOnlyForWidth16) {
    const AccessCase& c = GetParam();
    TargetWrite(c.width, 0x0200, 0xBEEF);
    TargetScript s;
    // 0x2409 becomes 0x2408 for words and 0x2419 becomes 0x2418 for bytes.
    s.Halt().Low().Control(static_cast<uint16_t>(c.control - 1)); // the write word: read bit clear
    s.Ir(JI_ADDR16).Shift(0x0200).Ir(JI_MEM_DATA).Shift(0xBEEF).High().Resume();
    ExpectScript(s);
}

// The odd address must go out unchanged, and a byte read keeps the low half of the capture
// whatever the address: 0xABCD gives 0x00CD.
TEST_P(TargetAccessTest, ReadReturnsTheWordOrItsLowByte) {
    const AccessCase& c = GetParam();
    device.QueueDr(JI_MEM_DATA, {c.captured});
    EXPECT_EQ(TargetRead(c.width, 0x0201), c.result);
    TargetScript s;
    s.Halt().Low().Control(c.control);
    s.Ir(JI_ADDR16).Shift(0x0201).Ir(JI_MEM_DATA).High().Low().Exchange(0x0000, c.captured);
    s.Resume();
    ExpectScript(s);
}

// Widths 0, 17 and 0xFFFF show that anything but exactly 16 is handled as a byte. The capture
// 0xFF00 must give 0, which proves the high half is masked off.
INSTANTIATE_TEST_SUITE_P(Widths, TargetAccessTest,
                         ::testing::Values(AccessCase{16, 0x2409, 0xABCD, 0xABCD},
                                           AccessCase{8, 0x2419, 0xABCD, 0x00CD},
                                           AccessCase{0, 0x2419, 0x12FF, 0x00FF},
                                           AccessCase{17, 0x2419, 0xFF00, 0x0000},
                                           AccessCase{0xFFFF, 0x2419, 0x8001, 0x0001}));

TEST_F(TargetTest, PorResetsAndStopsTheWatchdog) {
    TargetPor();
    TargetScript s;
    // The second control word needs no new instruction scan, since the control instruction is
    // still in force.
    s.Control(0x2C01).Shift(0x2401).Low().High().Low().High().Low().Ir(JI_ADDR_SAMPLE).High();
    // 0x0120 is the watchdog control register; 0x5A is its write password and 0x80 its hold bit.
    s.Write(16, 0x0120, 0x5A80);
    ExpectScript(s);
}

TEST_F(TargetTest, PorCheckJudgesTheIdentityAndWritesTheWatchdogEitherWay) {
    // 0x88 and 0x09 each differ from 0x89 in one bit, so a comparison of only part of the byte
    // would fail here.
    const uint16_t identities[] = {0x89, 0x88, 0x09, 0xFF, 0x00};
    for (uint16_t identity : identities) {
        Restart();
        // Uncaptured instruction scans take nothing from this queue, so the single answer goes to
        // the scan whose TDO is sampled.
        device.irAnswers = {identity};
        EXPECT_EQ(TargetPorCheck(), identity == 0x89 ? 1 : 0) << identity;
        ExpectScript(TargetScript().PorCheck(identity));
    }
}

TEST_F(TargetTest, ReleaseAtTheResetVectorIsAResetPulseAndDetach) {
    TargetRelease(0xFFFE);
    const std::vector<JtagEvent> expected = {ev::Ir(0xC8), ev::Dr(0x2C01), ev::Dr(0x2401),
                                             ev::Ir(0xA8)};
    EXPECT_EQ(CompareEvents(expected, Events()), "");
    // 208 bytes in all, which leaves no room for a TCLK step that repeats its level and so makes
    // no event.
    EXPECT_EQ(gdwTck - tck, 41u + 63 + 63 + 41);
}

TEST_F(TargetTest, ReleaseElsewhereLoadsTheProgramCounterFirst) {
    // 0xFFFF and 0x0000 lie just past the reset vector 0xFFFE, so only an exact match may take the
    // short path.
    const uint16_t addresses[] = {0xFFFF, 0x0000, 0xF000};
    for (uint16_t address : addresses) {
        Restart();
        TargetRelease(address);
        TargetScript s;
        s.SetPc(address).Ir(JI_CTL_DETACH);
        ExpectScript(s);
        TdiHigh(); // the next case starts from TCLK high again
    }
}

// The program counter is set 4 below the block, in 16 bits: 0x0002 - 4 wraps to 0xFFFE. With no
// words TCLK is still low when Resume begins, so its Low costs a byte but makes no event.
TEST_F(TargetTest, EmptyBlocksStillParkHaltAndResume) {
    TargetWriteBlock(0x0002, 0, nullptr);
    TargetScript s;
    s.SetPc(0xFFFE).Halt().Low().Control(0x2408).Ir(JI_DATA_BLOCK).Resume();
    ExpectScript(s);
    Restart();
    TargetReadBlock(0x0002, 0, nullptr);
    TargetScript r;
    r.SetPc(0xFFFE).Halt().Low().Control(0x2409).Ir(JI_DATA_BLOCK).Resume();
    ExpectScript(r);
}

TEST_F(TargetTest, WriteBlockShiftsEachWordWithOnePulse) {
    const uint16_t words[] = {0x1111, 0x2222, 0x3333};
    TargetWriteBlock(0x0200, 3, words);
    TargetScript s;
    s.SetPc(0x01FC).Halt().Low().Control(0x2408).Ir(JI_DATA_BLOCK);
    for (uint16_t w : words) {
        // The address is not sent again; each word costs 63 + 2 bytes.
        s.Shift(w).High().Low();
    }
    s.Resume();
    ExpectScript(s);
}

TEST_F(TargetTest, ReadBlockStoresEachCapturedWord) {
    device.QueueDr(JI_DATA_BLOCK, {0xAAAA, 0x5555, 0x0F0F});
    uint16_t words[3] = {0, 0, 0};
    TargetReadBlock(0x0200, 3, words);
    EXPECT_EQ(words[0], 0xAAAA);
    EXPECT_EQ(words[1], 0x5555);
    EXPECT_EQ(words[2], 0x0F0F);
    TargetScript s;
    s.SetPc(0x01FC).Halt().Low().Control(0x2409).Ir(JI_DATA_BLOCK);
    // Here the pulse comes before each scan, the reverse of the block write, so every capture is
    // made with TCLK low.
    s.High().Low().Exchange(0, 0xAAAA).High().Low().Exchange(0, 0x5555);
    s.High().Low().Exchange(0, 0x0F0F).Resume();
    ExpectScript(s);
}

} // namespace
