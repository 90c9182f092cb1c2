// ELF files as the MSP430 toolchains write them, built byte by byte: the contents of the
// allocated sections at their load addresses, checked against GNU objcopy's S-records of the
// same file; the headers GNU ld puts in the first segment left out; the files refused for
// section headers that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "srec_test_util.h"
#include "tool_files.h"

namespace {

std::vector<uint8_t> Bytes(size_t count, unsigned seed) {
    return MakeBytes(Piece{0, count, RANDOM}, seed);
}

const std::vector<uint8_t> kText = Bytes(0x200, 1);
const std::vector<uint8_t> kRodata = Bytes(7, 2); // an odd length
const std::vector<uint8_t> kData = Bytes(0x40, 3);
const std::vector<uint8_t> kVectors = Bytes(0x20, 4);
const std::vector<uint8_t> kComment = {'G', 'C', 'C', ':', ' ', '1', '2', 0};

// What GNU ld writes for an MSP430F1611 program (flash from 0x4000, RAM from 0x1100): the first
// loadable segment starts at file offset 0, so the ELF header and the three program headers
// (148 bytes) load just below 0x4000; .data runs in RAM and is loaded after .rodata, its .bss
// after it in memory only; the vectors are a segment of their own.
const std::vector<ElfSegmentSpec> kGnuSegments = {{0x4000, true}, {0x4208, false}, {0xFFE0, false}};
const std::vector<ElfSectionSpec> kGnuSections = {
    {".text", kShtProgbits, kShfAlloc | kShfExec, 0x4000, kText, 0, 0},
    {".rodata", kShtProgbits, kShfAlloc, 0x4200, kRodata, 0, 0},
    {".data", kShtProgbits, kShfAlloc | kShfWrite, 0x1100, kData, 0, 1},
    {".bss", kShtNobits, kShfAlloc | kShfWrite, 0x1140, {}, 0x20, 1},
    {".vectors", kShtProgbits, kShfAlloc | kShfExec, 0xFFE0, kVectors, 0, 2},
    {".comment", kShtProgbits, 0, 0, kComment, 0, -1},
};
const std::vector<Span> kGnuImage = {
    {0x4000, kText}, {0x4200, kRodata}, {0x4208, kData}, {0xFFE0, kVectors}};

// Section header fields.
const size_t kShOffset = 16;
const size_t kShSize = 20;

struct ElfCase {
    const char* name;
    ElfFixture elf;
    std::vector<Span> image;
};

void PrintTo(const ElfCase& c, std::ostream* os) {
    *os << c.name;
}

ElfCase Gnu() {
    return ElfCase{"GnuLdHeadersInTheFirstSegment", BuildElf(kGnuSegments, kGnuSections),
                   kGnuImage};
}

// .data alone, loaded at 0xE000 and run at 0x0200.
ElfCase DataAtItsLoadAddress() {
    return ElfCase{"DataAtItsLoadAddressNotItsRunAddress",
                   BuildElf({{0xE000, false}},
                            {{".data", kShtProgbits, kShfAlloc | kShfWrite, 0x0200, kData, 0, 0}}),
                   {{0xE000, kData}}};
}

// Two sections of odd length, one after the other in one segment: the second starts at an odd
// address and ends at an odd one.
ElfCase OddLengths() {
    const std::vector<uint8_t> first = Bytes(0x101, 5);
    return ElfCase{"OddLengthSections",
                   BuildElf({{0xF000, false}},
                            {{".text", kShtProgbits, kShfAlloc | kShfExec, 0xF000, first, 0, 0},
                             {".rodata", kShtProgbits, kShfAlloc, 0xF102, kRodata, 0, 0}}),
                   {{0xF000, first}, {0xF102, kRodata}}};
}

struct ElfLoadResult {
    ImageBuild build;
    LoadStats stats = {99, 99};
};

void LoadElf(const std::string& bytes, ElfLoadResult* result) {
    TestInput input(bytes);
    ASSERT_EQ(input.status, INPUT_READ);
    ASSERT_EQ(ElfRefusal(input), MSG_COUNT) << MessageText(ElfRefusal(input));
    ASSERT_EQ(FormatDetect(input), IMAGE_FORMAT_ELF);
    ImageBuild& build = result->build;
    build.sizePass = ElfLoad(input, nullptr, nullptr, 0, &result->stats);
    build.allocated = FlashImageAlloc(&build.image, build.sizePass) == 0;
    ASSERT_TRUE(build.allocated);
    build.fillPass =
        ElfLoad(input, build.image.bytes, build.image.map.blocks, build.sizePass, &result->stats);
    EXPECT_EQ(build.fillPass, build.sizePass);
}

} // namespace

class ElfSectionsTest : public testing::TestWithParam<ElfCase> {};

TEST_P(ElfSectionsTest, SectionsAtTheirLoadAddresses) {
    const ElfCase& c = GetParam();
    ElfLoadResult result;
    LoadElf(c.elf.bytes, &result);
    EXPECT_EQ(result.stats.skipped, 0u);
    ExpectImageEquals(result.build, c.image);
}

// GNU objcopy reads the same file for an independent opinion: its S-records must give the same
// image, byte for byte and block for block.
TEST_P(ElfSectionsTest, AsObjcopyWritesIt) {
    if (std::string(SREC_TEST_OBJCOPY).empty()) {
        GTEST_SKIP() << "objcopy was not found when the build was configured";
    }
    const ElfCase& c = GetParam();
    const std::string elfPath = WorkPath(std::string(c.name) + ".elf");
    const std::string srecPath = WorkPath(std::string(c.name) + ".srec");
    WriteFile(elfPath, std::vector<uint8_t>(c.elf.bytes.begin(), c.elf.bytes.end()));
    const std::string command =
        Quoted(SREC_TEST_OBJCOPY) + " -O srec " + Quoted(elfPath) + " " + Quoted(srecPath);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    ElfLoadResult fromElf;
    LoadElf(c.elf.bytes, &fromElf);
    TestInput srec(TestInput::FromPath{}, srecPath);
    ImageBuild fromSrec;
    BuildImage(srec, &fromSrec);
    ASSERT_TRUE(fromSrec.allocated);
    EXPECT_EQ(fromSrec.sizeStats.skipped, 0u);
    ASSERT_EQ(fromElf.build.image.size, fromSrec.image.size);
    const std::vector<uint8_t> objcopyImage(
        fromSrec.image.bytes, fromSrec.image.bytes + FlashImageBytes(fromSrec.image.size));
    EXPECT_EQ(FirstDifference(fromElf.build.image.bytes, FlashImageBytes(fromElf.build.image.size),
                              objcopyImage),
              -1);
    const std::vector<uint8_t> objcopyMap(fromSrec.image.map.blocks,
                                          fromSrec.image.map.blocks + fromSrec.image.map.count);
    EXPECT_EQ(
        FirstDifference(fromElf.build.image.map.blocks, fromElf.build.image.map.count, objcopyMap),
        -1);
}

INSTANTIATE_TEST_SUITE_P(Toolchain, ElfSectionsTest,
                         testing::Values(Gnu(), DataAtItsLoadAddress(), OddLengths()),
                         [](const testing::TestParamInfo<ElfCase>& info) {
                             return std::string(info.param.name);
                         });

// Without section headers only the segments tell: the same image, the header bytes at the
// start of the first segment left out.
TEST(ElfSegments, WithoutSectionHeadersTheHeadersAreLeftOut) {
    ElfFixture elf = BuildElf(kGnuSegments, kGnuSections);
    ElfPut32(&elf.bytes, 32, 0); // e_shoff
    ElfPut16(&elf.bytes, 48, 0); // e_shnum
    ElfPut16(&elf.bytes, 50, 0); // e_shstrndx
    ElfLoadResult result;
    LoadElf(elf.bytes, &result);
    EXPECT_EQ(result.stats.skipped, 0u);
    ExpectImageEquals(result.build, kGnuImage);
}

// The program header table in the middle of a segment's file image: the bytes on either side
// of it are loaded, each at its place.
TEST(ElfSegments, TableInsideASegmentSplitsIt) {
    std::string file = BuildElf(kGnuSegments, kGnuSections).bytes.substr(0, 52);
    const std::vector<uint8_t> before = Bytes(10, 6);
    const std::vector<uint8_t> after = Bytes(9, 7);
    file.append(before.begin(), before.end());
    const size_t table = file.size();
    file.append(32, '\0');
    file.append(after.begin(), after.end());
    ElfPut32(&file, 28, static_cast<uint32_t>(table));
    ElfPut16(&file, 44, 1);
    ElfPut32(&file, 32, 0);
    ElfPut16(&file, 48, 0);
    ElfPut16(&file, 50, 0);
    ElfPut32(&file, table, 1);
    ElfPut32(&file, table + 4, 52);
    ElfPut32(&file, table + 12, 0xF000);
    ElfPut32(&file, table + 16, 10 + 32 + 9);
    ElfPut32(&file, table + 20, 10 + 32 + 9);
    ElfLoadResult result;
    LoadElf(file, &result);
    ExpectImageEquals(result.build, {{0xF000, before}, {0xF000 + 10 + 32, after}});
}

// A section whose segment claims more than the file holds is skipped with it, counted by the
// segment's program header.
TEST(ElfSections, SectionOfAnUnsoundSegmentSkipped) {
    ElfFixture elf = BuildElf(kGnuSegments, kGnuSections);
    ElfPut32(&elf.bytes, 52 + 2 * 32 + 20, 0x1F); // the vectors' p_memsz below p_filesz
    ElfLoadResult result;
    LoadElf(elf.bytes, &result);
    EXPECT_EQ(result.stats.skipped, 1u);
    EXPECT_EQ(result.stats.firstSkippedLine, 3u);
    ExpectImageEquals(result.build, {{0x4000, kText}, {0x4200, kRodata}, {0x4208, kData}});
}

// More than 0xFEFF sections: the count in section 0's size, the name table's index in its
// link. The same file then reads the same.
TEST(ElfSections, ExtendedSectionNumbers) {
    ElfFixture elf = BuildElf(kGnuSegments, kGnuSections);
    const uint32_t count = static_cast<uint32_t>(kGnuSections.size() + 2);
    ElfPut16(&elf.bytes, 48, 0);
    ElfPut16(&elf.bytes, 50, 0xFFFF);
    ElfPutSectionField(&elf, 0, kShSize, count);
    ElfPutSectionField(&elf, 0, 24, count - 1);
    ElfLoadResult result;
    LoadElf(elf.bytes, &result);
    ExpectImageEquals(result.build, kGnuImage);
}

namespace {

struct ElfRefusalCase {
    const char* name;
    std::string file;
    std::string reason;
};

void PrintTo(const ElfRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

ElfFixture GnuElf() {
    return BuildElf(kGnuSegments, kGnuSections);
}

ElfFixture With16(ElfFixture elf, size_t at, uint32_t value) {
    ElfPut16(&elf.bytes, at, value);
    return elf;
}

ElfFixture WithSection(ElfFixture elf, size_t index, size_t field, uint32_t value) {
    ElfPutSectionField(&elf, index, field, value);
    return elf;
}

const ElfFixture kElf = GnuElf();
const size_t kSections = kGnuSections.size() + 2;
const size_t kNamesIndex = kSections - 1;
const std::string kSize = std::to_string(kElf.bytes.size());

} // namespace

class ElfSectionRefusalTest : public testing::TestWithParam<ElfRefusalCase> {};

TEST_P(ElfSectionRefusalTest, RefusedWithItsReason) {
    const ElfRefusalCase& c = GetParam();
    TestInput input(c.file);
    const MessageId why = ElfRefusal(input);
    ASSERT_NE(why, MSG_COUNT);
    const ElfWords& words = ElfRefusalWords();
    char line[512];
    std::snprintf(line, sizeof line, MessageText(why), words.word[0], words.word[1], words.word[2]);
    EXPECT_EQ(line, "quillon: " + c.reason + "\n");
    EXPECT_EQ(FormatDetect(input), IMAGE_FORMAT_SREC);
    LoadStats stats;
    EXPECT_EQ(ElfLoad(input, nullptr, nullptr, 0, &stats), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, ElfSectionRefusalTest,
    testing::Values(
        ElfRefusalCase{"TableCutShortByOneByte", kElf.bytes.substr(0, kElf.bytes.size() - 1),
                       "the ELF section headers lie beyond the end of the file"},
        ElfRefusalCase{"TableOffsetPastTheEnd",
                       [] {
                           ElfFixture elf = GnuElf();
                           ElfPut32(&elf.bytes, 32, static_cast<uint32_t>(elf.bytes.size()) - 40);
                           return elf.bytes;
                       }(),
                       "the ELF section headers lie beyond the end of the file"},
        ElfRefusalCase{"MoreHeadersThanTheFileHolds", With16(kElf, 48, 0xFEFF).bytes,
                       "the ELF file claims 65279 section headers, more than its " + kSize +
                           " bytes hold"},
        ElfRefusalCase{"ExtendedCountBeyondTheFile",
                       WithSection(With16(kElf, 48, 0), 0, kShSize, 0x10000000).bytes,
                       "the ELF file claims 268435456 section headers, more than its " + kSize +
                           " bytes hold"},
        ElfRefusalCase{"ShortSectionHeaders", With16(kElf, 46, 39).bytes,
                       "the ELF section headers are shorter than 40 bytes"},
        // .rodata's contents moved into the middle of .text: both for 0x4100 and on.
        ElfRefusalCase{
            "OverlappingSections",
            WithSection(kElf, 2, kShOffset, static_cast<uint32_t>(kElf.sectionOffsets[0] + 0x100))
                .bytes,
            "ELF section 1 (.text) and section 2 (.rodata) overlap at load address "
            "0x4100"},
        ElfRefusalCase{
            "SectionPastTheEndOfItsSegment",
            WithSection(kElf, 2, kShSize, static_cast<uint32_t>(kRodata.size() + 1)).bytes,
            "ELF section 2 (.rodata) runs past the end of its segment (program "
            "header 1)"},
        ElfRefusalCase{"AllocatedSectionInNoSegment", WithSection(kElf, 6, 8, kShfAlloc).bytes,
                       "ELF section 6 (.comment) lies in no loadable segment"},
        ElfRefusalCase{"NameTableWithoutItsEnd",
                       [] {
                           ElfFixture elf = GnuElf();
                           elf.bytes[elf.namesOffset + elf.namesSize - 1] = 'x';
                           return elf.bytes;
                       }(),
                       "the ELF section name table has no end (its last byte is not 0)"},
        ElfRefusalCase{"NameTableOutsideTheFile",
                       WithSection(kElf, kNamesIndex, kShSize, 0x01000000).bytes,
                       "the ELF section name table lies outside the file"},
        ElfRefusalCase{"NameTableNotASection",
                       With16(kElf, 50, static_cast<uint32_t>(kSections)).bytes,
                       "the ELF section name table is section 8 of 8 sections"}),
    [](const testing::TestParamInfo<ElfRefusalCase>& info) {
        return std::string(info.param.name);
    });
