// The flash writer that runs from RAM: its routine read back by the simulator's own decoder,
// and run on the simulated chip of every family, the smallest RAM behind each id, the flash
// it leaves compared word by word.
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include "sim/msp430_cpu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RamWriterRoutine : public ::testing::TestWithParam<RamWriterKind> {};

TEST_P(RamWriterRoutine, TheDecoderReadsEachMnemonic) {
    const RamWriterKind kind = GetParam();
    const uint16_t n = RamWriterRoutineWords(kind);
    std::vector<uint16_t> words(n);
    std::vector<const char*> mnemonics(n);
    std::vector<uint8_t> cycles(n);
    for (uint16_t i = 0; i < n; ++i) {
        mnemonics[i] = RamWriterMnemonic(kind, i, &words[i], &cycles[i]);
    }
    uint16_t at = RAMWRITER_START;
    for (uint16_t i = 0; i < n;) {
        ASSERT_NE(mnemonics[i], nullptr) << "word " << i << " starts no instruction";
        std::string text;
        const int length = Msp430Disassemble(words.data() + i, n - i, at, &text);
        std::string want = mnemonics[i];
        if (at == RamWriterEnd(kind)) {
            want += " ($)";
        }
        EXPECT_EQ(text, want) << "at 0x" << std::hex << at;
        const Msp430Instruction insn = Msp430Decode(words[i]);
        EXPECT_EQ(insn.words, length) << want;
        EXPECT_EQ(cycles[i], insn.cycles) << want;
        for (int k = 1; k < length; ++k) {
            EXPECT_EQ(mnemonics[i + k], nullptr) << want << ": extension word " << k;
        }
        i = static_cast<uint16_t>(i + length);
        at = static_cast<uint16_t>(at + 2 * length);
    }
    EXPECT_EQ(at, RamWriterEnd(kind) + 2); // the closing jump is the last word
}

INSTANTIATE_TEST_SUITE_P(Kinds, RamWriterRoutine,
                         ::testing::Values(RAMWRITER_WORD, RAMWRITER_BLOCK),
                         [](const ::testing::TestParamInfo<RamWriterKind>& info) {
                             return std::string(info.param == RAMWRITER_WORD ? "Word" : "Block");
                         });

// Block write where the routine and a row fit; the 128-byte parts keep word write.
TEST(RamWriterRoutine, BlockWriteWhereTheRamHoldsItAndARow) {
    EXPECT_EQ(RamWriterKindFor(128), RAMWRITER_WORD);
    EXPECT_GE(RamWriterCapacityOf(RAMWRITER_WORD, 128), 32u);
    EXPECT_EQ(RamWriterKindFor(256), RAMWRITER_BLOCK);
    EXPECT_EQ(RamWriterCapacity(256), 64u); // whole rows only
    EXPECT_EQ(RamWriterCapacity(2048), 960u);
}

struct WriterCase {
    uint16_t id;
    uint16_t address; // inside the part's main flash
    RamWriterKind kind;
};

class RamWriterOnChip : public ::testing::TestWithParam<WriterCase> {};

// Blocks as large as the part's RAM holds, written one after another; the routine ends in
// its closing jump after each, and the flash holds every word.
TEST_P(RamWriterOnChip, ProgramsWhatFitsTheSmallestRamOfTheId) {
    const WriterCase& c = GetParam();
    const PartRecord* part = PartLookup(c.id);
    ASSERT_NE(part, nullptr);
    DeviceOnLink link(DeviceConfig(c.id));
    ASSERT_EQ(TargetConnect(), 1);
    FlashErase(ERASE_ALL, 0xFE00);
    uint16_t capacity = RamWriterCapacity(part->ramBytes);
    ASSERT_GE(capacity, 32u) << "the routine leaves no room for a 64-byte row";
    capacity = capacity < RAMWRITER_MAX_WORDS ? capacity : RAMWRITER_MAX_WORDS;
    RamWriterLoad(part->ramBytes);
    EXPECT_EQ(RamWriterLoaded(), c.kind);
    const std::vector<uint16_t> words = BlockWords(c.address); // 128 words
    uint16_t done = 0;
    for (uint16_t at = 0; at < words.size(); at = static_cast<uint16_t>(at + capacity)) {
        const uint16_t count =
            static_cast<uint16_t>(words.size() - at < capacity ? words.size() - at : capacity);
        RamWriterBlock(static_cast<uint16_t>(c.address + 2 * at), count, words.data() + at,
                       RamWriterCycles(static_cast<uint16_t>(c.address + 2 * at), count,
                                       *part->timing, part->cpu == CPU_MSP430X),
                       at != 0);
        ++done;
    }
    const RamWriterReport report = RamWriterCheck();
    EXPECT_EQ(report.address, RamWriterEnd(c.kind));
    EXPECT_EQ(report.done, done);
    EXPECT_EQ(report.bad, 0u);
    link.Flush();
    for (size_t i = 0; i < words.size(); ++i) {
        const uint16_t a = static_cast<uint16_t>(c.address + 2 * i);
        const uint16_t got =
            static_cast<uint16_t>(link.device->Memory()[a] | (link.device->Memory()[a + 1] << 8));
        ASSERT_EQ(got, words[i]) << "at 0x" << std::hex << a;
    }
    EXPECT_EQ(link.device->ClockExcessCount(), 0u);
    EXPECT_EQ(link.device->AccessViolations(), 0u);
    EXPECT_LE(link.device->LargestRowProgramNs(), link.device->RowProgramLimitUs() * 750u);
}

INSTANTIATE_TEST_SUITE_P(Parts, RamWriterOnChip,
                         ::testing::Values(WriterCase{0xF149, 0x8000, RAMWRITER_BLOCK},
                                           WriterCase{0x1132, 0xE000, RAMWRITER_BLOCK},
                                           WriterCase{0xF201, 0xF800, RAMWRITER_WORD},
                                           WriterCase{0xF227, 0x8000, RAMWRITER_BLOCK},
                                           WriterCase{0xF449, 0x8000, RAMWRITER_BLOCK},
                                           WriterCase{0xF46F, 0x8000, RAMWRITER_BLOCK}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "%04X", info.param.id);
                             return std::string(name);
                         });

} // namespace

namespace {

// The host's cycles for a block count each word from the cycle its flag (WAIT in block write,
// BUSY in word write) changes, with a poll that just missed it, and a margin for phase alone.
// A timing generator a few cycles slower a word than documented still lets the routine end
// inside them; one slower by a poll more is caught: the routine has not ended when the host
// looks, never a pass.
struct LateCase {
    uint16_t id;
    uint16_t address; // in the part's flash
    uint16_t late;    // cycles more than documented that each word takes to program
    bool ends;
};

class RamWriterBudget : public ::testing::TestWithParam<LateCase> {};

TEST_P(RamWriterBudget, CoversThePollsPhaseAndNoMore) {
    const LateCase& c = GetParam();
    const PartRecord* part = PartLookup(c.id);
    ASSERT_NE(part, nullptr);
    Msp430Config config = DeviceConfig(c.id);
    config.wordLateCycles = c.late;
    DeviceOnLink link(config);
    ASSERT_EQ(TargetConnect(), 1);
    FlashErase(ERASE_ALL, 0xFE00);
    RamWriterLoad(part->ramBytes);
    // The block a part of 256 bytes of RAM takes (two rows), or what the smallest RAM holds.
    const uint16_t capacity = RamWriterCapacity(part->ramBytes);
    const uint16_t count = capacity < 64 ? capacity : 64;
    const std::vector<uint16_t> words = BlockWords(c.address);
    RamWriterBlock(c.address, count, words.data(),
                   RamWriterCycles(c.address, count, *part->timing, part->cpu == CPU_MSP430X),
                   false);
    const RamWriterReport report = RamWriterCheck();
    EXPECT_EQ(report.address == RamWriterEnd(RamWriterLoaded()) && report.done == 1, c.ends)
        << "address bus 0x" << std::hex << report.address << ", blocks done " << report.done;
    if (!c.ends) {
        return; // the host's end of the write mode may then come while a word is programmed
    }
    EXPECT_EQ(link.device->AccessViolations(), 0u); // every word written once its flag said so
    link.Flush();
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t a = static_cast<uint16_t>(c.address + 2 * i);
        const uint16_t got =
            static_cast<uint16_t>(link.device->Memory()[a] | (link.device->Memory()[a + 1] << 8));
        ASSERT_EQ(got, words[i]) << "at 0x" << std::hex << a;
    }
    EXPECT_LE(link.device->LargestRowProgramNs(), link.device->RowProgramLimitUs() * 750u);
}

// Block write on F1xx/F4xx: a word every 30 cycles here, 33 in the budget; F2xx: 26 and 30;
// the extended CPU's quarter more covers more. The word routine (F201) counts a poll more a
// word than its worst phase needs.
INSTANTIATE_TEST_SUITE_P(
    Late, RamWriterBudget,
    ::testing::Values(LateCase{0xF149, 0x8000, 0, true}, LateCase{0xF149, 0x8000, 3, true},
                      LateCase{0xF149, 0x8000, 4, false}, LateCase{0xF227, 0x8000, 6, true},
                      LateCase{0xF227, 0x8000, 7, false}, LateCase{0xF46F, 0x8000, 8, true},
                      LateCase{0xF201, 0xF800, 0, true}, LateCase{0xF201, 0xF800, 16, true},
                      LateCase{0xF201, 0xF800, 17, false}),
    [](const ::testing::TestParamInfo<LateCase>& info) {
        const uint16_t id = info.param.id;
        const char* part = id == 0xF149   ? "F149"
                           : id == 0xF227 ? "F227"
                           : id == 0xF201 ? "F201"
                                          : "F46F";
        return std::string(part) + "Late" + std::to_string(info.param.late);
    });

} // namespace
