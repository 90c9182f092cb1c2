// Flash erase and write: the passes, the write cycles and the TCLK pulses that time them.
#include "tests/target/target_fixture.h"

namespace {

// Checks FlashErase and FlashWrite by comparing the traffic they cause with a script written out
// step by step, then by counting pulse bursts, register writes and queued bytes in the same
// traffic. The erase cases depend on the mode and on the row in currentDevice, which together set
// the number of passes and the pulses in each. The write tests cover an empty list, the steps for
// each word and its cost in bytes.
int PulseBursts(const std::vector<JtagEvent>& events, uint32_t count) {
    int n = 0;
    for (const JtagEvent& e : Summarize(events)) {
        n += e.kind == JtagEvent::TclkPulses && e.count == count;
    }
    return n;
}

struct EraseCase {
    const char* name;
    uint16_t mode;
    uint32_t row;
    uint16_t passes;
    uint16_t pulses;
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashEraseTest : public TargetTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlashEraseTest, RepeatsTheWholeSetUpEachPass) {
    const EraseCase& c = GetParam();
    currentDevice = c.row;
    FlashErase(c.mode, 0xFE00);
    TargetScript s;
    s.Halt();
    for (int pass = 0; pass < c.passes; ++pass) {
        s.Low().Control(0x2408).WriteCycle(0x0128, c.mode).Low();
        s.WriteCycle(0x012A, 0xA540).Low().WriteCycle(0x012C, 0xA500).Low();
        s.WriteCycle(0xFE00, 0x55AA).Low();
        // The pulses run between control words 0x2409 and 0x2408, and the write of 0xA500 to
        // 0x0128 closes the pass, so the next pass must write the mode again.
        s.Control(0x2409).Pulses(c.pulses).Control(0x2408).WriteCycle(0x0128, 0xA500);
    }
    s.Low().WriteCycle(0x012C, 0xA500).Resume();
    ExpectScript(s);

    const std::vector<JtagEvent> events = Events();
    EXPECT_EQ(PulseBursts(events, c.pulses), c.passes);
    int modeWrites = 0, dummyWrites = 0;
    for (const auto& w : MemoryWrites(events)) {
        modeWrites += w.first == FLASH_MODE_REG;
        dummyWrites += w.first == 0xFE00 && w.second == 0x55AA;
    }
    // Each pass writes this register twice, first the mode and then 0xA500, so 19 passes give 38
    // writes.
    EXPECT_EQ(modeWrites, 2 * c.passes);
    EXPECT_EQ(dummyWrites, c.passes);
    EXPECT_EQ(currentDevice, c.row);
}

// For ERASE_ALL and ERASE_MAIN the row decides: rows 0 and 4 have singlePassErase clear and take
// 19 passes of 5300 pulses, rows 7 and 15 have it set and take one of 10600. Other modes take one
// pass of 4820 on either kind of row.
INSTANTIATE_TEST_SUITE_P(Modes, FlashEraseTest,
                         ::testing::Values(EraseCase{"AllNineteenPasses", ERASE_ALL, 0, 19, 5300},
                                           EraseCase{"MainNineteenPasses", ERASE_MAIN, 4, 19, 5300},
                                           EraseCase{"AllSinglePass", ERASE_ALL, 7, 1, 10600},
                                           EraseCase{"MainSinglePass", ERASE_MAIN, 15, 1, 10600},
                                           EraseCase{"OtherModeIgnoresTheRow", 0xA502, 7, 1, 4820},
                                           EraseCase{"OtherModeAboveKey", 0x2506, 0, 1, 4820}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) {
                             return info.param.name;
                         });

TEST_F(TargetTest, NineteenPassEraseQueues201400BytesOfPulses) {
    FlashErase(ERASE_ALL, 0xFE00);
    // the set-up of 19 passes and the pulses; the pulses alone are 19 x 5300 x 2 bytes
    const std::vector<JtagEvent> events = Events();
    EXPECT_EQ(PulseBursts(events, 5300) * 5300 * 2, 201400);
}

TEST_F(TargetTest, FlashWriteOfNoWordsStillSetsUpAndEnds) {
    FlashWrite(0xF000, 0, nullptr);
    TargetScript s;
    s.Halt().Low().Control(0x2408).WriteCycle(0x0128, 0xA540).Low();
    // The set-up ends without a Low because each word's step begins with its own; with no words,
    // the closing Control follows directly.
    s.WriteCycle(0x012A, 0xA540).Low().WriteCycle(0x012C, 0xA500);
    s.Control(0x2408).WriteCycle(0x0128, 0xA500).Low().WriteCycle(0x012C, 0xA500).Resume();
    ExpectScript(s);
}

TEST_F(TargetTest, FlashWriteProgramsEachWordWith35Pulses) {
    const uint16_t words[] = {0x1234, 0xFFFF, 0x0000};
    FlashWrite(0xF000, 3, words);
    TargetScript s;
    s.Halt().Low().Control(0x2408).WriteCycle(0x0128, 0xA540).Low();
    s.WriteCycle(0x012A, 0xA540).Low().WriteCycle(0x012C, 0xA500);
    for (int i = 0; i < 3; ++i) {
        // Addresses count bytes, so three words go to 0xF000, 0xF002 and 0xF004. The word 0xFFFF
        // gets its write and 35 pulses like the others, though it equals erased flash.
        s.Low().Control(0x2408).WriteCycle(static_cast<uint16_t>(0xF000 + 2 * i), words[i]);
        s.Low().Control(0x2409).Pulses(35);
    }
    s.Control(0x2408).WriteCycle(0x0128, 0xA500).Low().WriteCycle(0x012C, 0xA500).Resume();
    ExpectScript(s);

    const Writes expected = {{0x0128, 0xA540}, {0x012A, 0xA540}, {0x012C, 0xA500},
                             {0xF000, 0x1234}, {0xF002, 0xFFFF}, {0xF004, 0x0000},
                             {0x0128, 0xA500}, {0x012C, 0xA500}};
    EXPECT_EQ(MemoryWrites(Events()), expected);
}

TEST_F(TargetTest, EachFlashWordCosts489Bytes) {
    uint16_t words[128];
    for (int i = 0; i < 128; ++i) {
        words[i] = static_cast<uint16_t>(i * 0x0101);
    }
    FlashWrite(0x8000, 1, words);
    // Subtracting a one-word run cancels the set-up and the ending, which leaves 127 words at 489
    // bytes, or 62103. Restart then moves the mark, so the burst count below covers only the
    // second run.
    const uint32_t one = gdwTck - tck;
    Restart();
    FlashWrite(0x8000, 128, words);
    EXPECT_EQ(gdwTck - tck - one, 127u * 489);
    EXPECT_EQ(PulseBursts(Events(), 35), 128);
}

TEST_F(TargetTest, FlashOperationsNeverSetTheLockBit) {
    const uint16_t words[] = {0x0010, 0xA510};
    // Row 0 selects the erase of 19 passes, on which the total of 22 lock register writes below
    // depends.
    currentDevice = 0;
    FlashErase(ERASE_ALL, 0xFE00);
    FlashWrite(0xF000, 2, words); // data with the lock bit goes to flash, not to the register
    int lockWrites = 0;
    for (const auto& w : MemoryWrites(Events())) {
        if (w.first == FLASH_LOCK_REG) {
            EXPECT_EQ(w.second, FLASH_UNLOCK);
            ++lockWrites;
        }
    }
    EXPECT_EQ(lockWrites, 19 + 1 + 2); // each erase pass, the end of the erase, the write
}

} // namespace
