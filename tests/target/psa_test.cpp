// PSA verification: the host's expected signature, the device sequence of a check and its
// 18 bytes a word (13 in fast mode's compact stream), and the list-driven write and verify.
#include "tests/sim/msp430_test_util.h"
#include "tests/support/sim_session.h"
#include "tests/target/target_fixture.h"

#include <algorithm>

namespace {

const uint16_t kNoWords[1] = {0};

struct SignatureCase {
    uint16_t address;
    uint16_t count;
    std::vector<uint16_t> words; // empty: erased contents
    uint16_t expected;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << std::hex << c.count << " words at " << c.address;
}

class PsaExpectedTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(PsaExpectedTest, MatchesTheWorkedSignatures) {
    const SignatureCase& c = GetParam();
    EXPECT_EQ(PsaExpected(c.address, c.count, c.words.empty() ? nullptr : c.words.data()),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PsaExpectedTest,
                         ::testing::Values(SignatureCase{0x1000, 2, {}, 0x2FF2},
                                           SignatureCase{0xF000, 2, {0x1234, 0xABCD}, 0x0040},
                                           SignatureCase{0xF000, 1, {0x1234}, 0xDDC3},
                                           SignatureCase{0x8000, 0x4000, {}, 0xCBC7},
                                           SignatureCase{0x1000, 128, {}, 0x1435},
                                           SignatureCase{0x1000, 0, {}, 0x0FFE},
                                           SignatureCase{0x0000, 0, {}, 0xFFFE},
                                           SignatureCase{0x0001, 0, {}, 0xFFFF}));

TEST(PsaExpectedTest, ErasedWordsGiveTheBlankSignature) {
    const std::vector<uint16_t> erased(0x4000, 0xFFFF);
    EXPECT_EQ(PsaExpected(0x8000, 0x4000, erased.data()), PsaExpected(0x8000, 0x4000, nullptr));
    EXPECT_EQ(PsaExpected(0x1000, 128, erased.data()), 0x1435);
}

// A check as the protocol runs it, for a device whose signature reads `signature`.
TargetScript CheckScript(uint16_t address, uint16_t count, bool halted, uint16_t signature) {
    TargetScript s;
    s.Por();
    if (halted) {
        s.SetPc(static_cast<uint16_t>(address - 4)).Halt().Low();
        s.Ir(JI_DATA16).Shift(static_cast<uint16_t>(address - 2));
    } else {
        s.SetPc(static_cast<uint16_t>(address - 2)).High().Low();
    }
    s.Ir(JI_PSA_MODE);
    for (uint32_t i = 0; i < count; ++i) {
        // one TCLK pulse, then one clock in Shift-DR with TDI low
        s.events.push_back(ev::TclkHigh());
        s.events.push_back(ev::TclkLow());
        s.events.push_back(ev::DrBits(1, 0));
        s.bytes += 18;
    }
    s.Ir(JI_PSA_OUT).Exchange(0x0000, signature).High();
    if (halted) {
        s.Resume();
    }
    return s.Por();
}

TEST_F(TargetTest, BlankCheckOfTwoWordsAsTheProtocolRunsIt) {
    device.QueueDr(JI_PSA_OUT, {0x2FF2});
    EXPECT_EQ(BlankCheck(0x1000, 2), 1);
    ExpectScript(CheckScript(0x1000, 2, false, 0x2FF2));
}

TEST_F(TargetTest, EachWordIsThe18BytesOfTheSignatureStep) {
    BlankCheck(0x1000, 3);
    const std::vector<uint8_t> bytes = session.Bytes();
    const std::vector<JtagEvent> events = session.Events();
    size_t start = 0;
    for (const JtagEvent& e : events) {
        if (e == ev::Ir(JI_PSA_MODE)) {
            start = e.offset + 4; // after Update-IR: TMS low, TCK low, TCK high
        }
    }
    ASSERT_GT(start, 0u);
    const std::vector<uint8_t> word = {0x03, 0x01, 0x00, 0x08, 0x09, 0x08, 0x00, 0x01, 0x00,
                                       0x01, 0x00, 0x08, 0x09, 0x08, 0x09, 0x01, 0x00, 0x01};
    ASSERT_GE(bytes.size(), start + 3 * 18);
    EXPECT_EQ(bytes[start - 1], 0x01); // entered with TCK high, TCLK low, TMS low
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> got(bytes.begin() + static_cast<long>(start + 18 * i),
                                       bytes.begin() + static_cast<long>(start + 18 * (i + 1)));
        EXPECT_EQ(got, word) << "word " << i;
    }
}

// Fast mode: TMS, and TCLK's fall, change in the byte in which TCK falls. The responder, a TAP
// of its own, must see the same states and TCLK edges as in the default stream; only the
// words' bytes shrink, to the 13 here.
TEST_F(TargetTest, EachWordOfTheCompactStreamIsThe13BytesOfTheSameStep) {
    JtagCompact(true);
    device.QueueDr(JI_PSA_OUT, {0x1435});
    EXPECT_EQ(BlankCheck(0x1000, 128), 1);
    // the same scans and TCLK edges; the other steps are compact too, so only the words'
    // bytes are counted, below
    EXPECT_EQ(CompareEvents(Summarize(CheckScript(0x1000, 128, false, 0x1435).events),
                            Summarize(Events())),
              "");
    const std::vector<uint8_t> bytes = session.Bytes();
    const std::vector<JtagEvent> events = session.Events();
    JtagCompact(false);
    size_t start = 0;
    for (const JtagEvent& e : events) {
        if (e == ev::Ir(JI_PSA_MODE)) {
            start = e.offset + 3; // after Update-IR: TCK low with TMS low, TCK high
        }
    }
    ASSERT_GT(start, 0u);
    const std::vector<uint8_t> word = {0x03, 0x08, 0x09, 0x00, 0x01, 0x00, 0x01,
                                       0x08, 0x09, 0x08, 0x09, 0x00, 0x01};
    ASSERT_GE(bytes.size(), start + 3 * 13);
    EXPECT_EQ(bytes[start - 1], 0x01); // entered with TCK high, TCLK low, TMS low
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> got(bytes.begin() + static_cast<long>(start + 13 * i),
                                       bytes.begin() + static_cast<long>(start + 13 * (i + 1)));
        EXPECT_EQ(got, word) << "word " << i;
    }
}

TEST_F(TargetTest, MainMemoryCheckQueues294912LoopBytesAndMatchesAnErasedDevice) {
    device.QueueDr(JI_PSA_OUT, {0xCBC7});
    EXPECT_EQ(BlankCheck(0x8000, 0), 0); // the signature of no words is 0x7FFE
    const uint32_t empty = gdwTck - tck;
    Restart();
    device.QueueDr(JI_PSA_OUT, {0xCBC7});
    EXPECT_EQ(BlankCheck(0x8000, 0x4000), 1);
    EXPECT_EQ(gdwTck - tck - empty, 294912u);
    ExpectScript(CheckScript(0x8000, 0x4000, false, 0xCBC7));
}

TEST_F(TargetTest, InformationMemoryCheckMatchesAnErasedDevice) {
    device.QueueDr(JI_PSA_OUT, {0x1435});
    EXPECT_EQ(BlankCheck(0x1000, 128), 1);
}

TEST_F(TargetTest, EveryBitOfTheSignatureCounts) {
    const uint16_t wrong[] = {0xAFF2, 0x2EF2, 0x2FF3, 0x2FF0, 0xD00D, 0x0000};
    for (uint16_t signature : wrong) {
        device.QueueDr(JI_PSA_OUT, {signature});
        EXPECT_EQ(BlankCheck(0x1000, 2), 0) << std::hex << signature;
    }
}

TEST_F(TargetTest, EmptyRangeStillResetsTwiceAndReadsTheSignature) {
    device.QueueDr(JI_PSA_OUT, {0x0FFE});
    EXPECT_EQ(VerifyBlock(0x1000, 0, kNoWords), 1);
    ExpectScript(CheckScript(0x1000, 0, false, 0x0FFE));
}

TEST_F(TargetTest, VerifyOfErasedWordsDrivesTheSameLinesAsBlankCheck) {
    const std::vector<uint16_t> erased(128, 0xFFFF);
    device.QueueDr(JI_PSA_OUT, {0x1435, 0x1435});
    session.Clear();
    EXPECT_EQ(BlankCheck(0x1000, 128), 1);
    const std::vector<uint8_t> blank = session.Bytes();
    session.Clear();
    EXPECT_EQ(VerifyBlock(0x1000, 128, erased.data()), 1);
    EXPECT_EQ(session.Bytes(), blank);
}

TEST_F(TargetTest, HaltedStartFeedsTheStartAddressAndResumesAfterTheSignature) {
    currentDevice = 9; // psaHaltedStart set
    const uint16_t words[] = {0x1234, 0xABCD};
    device.QueueDr(JI_PSA_OUT, {0x0040});
    EXPECT_EQ(VerifyBlock(0xF000, 2, words), 1);
    ExpectScript(CheckScript(0xF000, 2, true, 0x0040));
}

TEST_F(TargetTest, WriteVerifyRunsOfNoRunsQueuesNothing) {
    const uint16_t list[] = {0};
    EXPECT_EQ(WriteVerifyRuns(list), 1);
    EXPECT_EQ(gdwTck, tck);
    EXPECT_EQ(gdwTdo, tdo);
}

TEST_F(TargetTest, WriteVerifyRunsWritesAndVerifiesEachRunInOrder) {
    const uint16_t list[] = {2, 0xF000, 2, 0x1234, 0xABCD, 0xF100, 1, 0x5A5A};
    device.QueueDr(JI_PSA_OUT,
                   {PsaExpected(0xF000, 2, &list[3]), PsaExpected(0xF100, 1, &list[7])});
    EXPECT_EQ(WriteVerifyRuns(list), 1);
    Writes data;
    for (const auto& w : MemoryWrites(Events())) {
        if (w.first >= 0xF000) {
            data.push_back(w);
        }
    }
    const Writes expected = {{0xF000, 0x1234}, {0xF002, 0xABCD}, {0xF100, 0x5A5A}};
    EXPECT_EQ(data, expected);
}

TEST_F(TargetTest, WriteVerifyRunsStopsAtTheFirstFailedVerify) {
    const uint16_t list[] = {2, 0xF000, 2, 0x1234, 0xABCD, 0xF100, 1, 0x5A5A};
    device.QueueDr(JI_PSA_OUT, {0x0041, 0xFFFF}); // the first run's signature is 0x0040
    EXPECT_EQ(WriteVerifyRuns(list), 0);
    EXPECT_EQ(Count(JtagEvent::IrScan, JI_PSA_OUT), 1);
    for (const auto& w : MemoryWrites(Events())) {
        EXPECT_NE(w.first, 0xF100) << "the second run was written";
    }
}

// Against the simulated chip, which keeps its own signature register: a check of the words the
// chip holds passes, one changed bit anywhere fails, erased flash passes the blank check and a
// written word fails it.
TEST(PsaOnTheChip, TheChipsSignatureAgreesWithTheHostsOnlyForTheWordsItHolds) {
    SimMsp430 chip(DeviceConfig(0xF149));
    std::fill(chip.Memory() + 0xF100, chip.Memory() + 0xF200, uint8_t{0xFF}); // one erased segment
    const std::vector<uint16_t> words = {0x1234, 0xABCD, 0x0000, 0xFFFF, 0x8001, 0x5A5A};
    for (size_t i = 0; i < words.size(); ++i) {
        chip.Memory()[0xF000 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        chip.Memory()[0xF000 + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    SimSession session(&chip);
    ASSERT_TRUE(session.started());
    ASSERT_EQ(TargetConnect(), 1);
    const uint16_t count = static_cast<uint16_t>(words.size());
    EXPECT_EQ(VerifyBlock(0xF000, count, words.data()), 1);
    for (size_t i = 0; i < words.size(); ++i) {
        for (int bit : {0, 7, 15}) {
            std::vector<uint16_t> wrong = words;
            wrong[i] = static_cast<uint16_t>(wrong[i] ^ (1u << bit));
            EXPECT_EQ(VerifyBlock(0xF000, count, wrong.data()), 0)
                << "word " << i << " bit " << bit;
        }
    }
    EXPECT_EQ(BlankCheck(0xF100, 128), 1);
    EXPECT_EQ(BlankCheck(0xF000, count), 0);
}

} // namespace
