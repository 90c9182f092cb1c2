// Intel HEX, TI-TXT and ELF files through size pass, allocation and fill pass: the image, its
// size and block map, the checksum messages and the records counted as skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "srec_test_util.h"

namespace {

const ImageFormat IHEX = IMAGE_FORMAT_IHEX;
const ImageFormat TITXT = IMAGE_FORMAT_TITXT;
const ImageFormat ELF = IMAGE_FORMAT_ELF;

// The sizes above this limit in the tables are the ones past 4 GiB, such as 0x100000001, where a
// buffer of that size is out of the question. At or below it the image is allocated in full.
const uint64_t kFillLimit = 1 << 20;

// The outcome of size pass, allocation and fill pass of one format, and what they skipped.
struct FormatBuild {
    // The size, messages and buffers of both passes gather in one ImageBuild, which
    // ExpectImageEquals takes for the comparison.
    ImageBuild passes;
    // 99 is a count no case expects, so a pass that returns without setting its stats fails the
    // comparison instead of passing as "nothing skipped".
    LoadStats sizeStats = {99, 99};
    LoadStats fillStats = {99, 99};
};

// Both passes go through this one call and differ only in their arguments: null buffers and
// capacity 0 for the size pass, the allocated buffers and their capacity for the fill pass. The
// return value is the image size either way.
uint64_t LoadPass(ImageFormat format, const InputFile& input, uint8_t* image, uint8_t* map,
                  uint64_t capacity, LoadStats* stats) {
    // A fresh mode for each pass: what the size pass settles about checksums does not reach the
    // fill pass through this variable, so each pass must report the same messages on its own.
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    return FormatLoad(format, input, image, map, capacity, &mode, stats, true);
}

// The result goes out through a pointer because gtest's ASSERT macros need a function that returns
// void. A failed ASSERT ends this function only; the calling test goes on with its own checks.
void BuildFormat(ImageFormat format, const std::string& file, FormatBuild* build) {
    ImageBuild* passes = &build->passes;
    TestInput input(file);
    ASSERT_EQ(input.status, INPUT_READ);
    {
        // The braces end this Said before the fill pass starts its own, so the messages of the two
        // passes are counted apart and a message given in one pass only shows up as a difference.
        Said said;
        passes->sizePass = LoadPass(format, input, nullptr, nullptr, 0, &build->sizeStats);
        passes->sizeMessages = CountChecksumMessages(said);
    }
    // A size far above the target gets buffers for none of it: the fill pass must then leave
    // them as they are.
    uint64_t capacity = passes->sizePass <= kFillLimit ? passes->sizePass : 0;
    // FlashImageAlloc reports success with 0. It is called with capacity 0 too, so the fill pass
    // of an oversized file still runs and must still return the full size.
    passes->allocated = FlashImageAlloc(&passes->image, capacity) == 0;
    if (!passes->allocated) {
        // Without buffers there is no fill pass; fillStats keeps its 99s and the test fails on
        // them.
        return;
    }
    Said said;
    passes->fillPass = LoadPass(format, input, passes->image.bytes, passes->image.map.blocks,
                                capacity, &build->fillStats);
    passes->fillMessages = CountChecksumMessages(said);
}

// One Intel HEX record with its checksum: the bytes of a record sum to 0.
std::string Ihex(int type, uint32_t offset, const std::vector<uint8_t>& data) {
    // The record's layout: byte count, offset with the high byte first, type, then the data. The
    // count is a single byte, so data may hold at most 255 bytes, the length that
    // LongestRecordAcrossBlocks uses.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                  static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The checksum is the two's complement of the sum modulo 256. For type 0, offset 0x1000 and
    // data {1} the sum is 0x01 + 0x10 + 0x00 + 0x00 + 0x01 = 0x12, the checksum 0xEE and the line
    // ":0110000001EE". A sum of 0 gives 0x100, which the cast turns back into 0.
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string line = ":";
    // Two hex digits and the terminating 0 that snprintf writes.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

// Test data in steps of 7, modulo 256: Run(1, 4) is 1, 8, 15, 22. Neighbouring bytes differ, so
// data placed one address off does not compare equal; the pattern repeats only after 256 bytes. A
// count of 0 gives an empty vector.
std::vector<uint8_t> Run(uint8_t first, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i * 7));
    }
    return bytes;
}

// The end record: no data, offset 0, type 1, and 0x01 + 0xFF sums to 0 modulo 256.
const std::string kEof = ":00000001FF\n";

// One input file and what both passes must make of it. The tables fill the fields by position, so
// a new field or another order means changing every case.
struct FormatCase {
    const char* name;
    ImageFormat format;
    std::string file;
    // One past the highest loaded address, not a count of bytes: two bytes at 0xFFFE give 0x10000.
    // It takes 64 bits because data that ends at the top of the 32-bit range gives 0x100000000 or
    // more.
    uint64_t size;
    // Expected of the size pass and of the fill pass separately, not of the two together.
    int messagesPerPass;
    uint32_t skipped;
    // Counted from 1, with 0 for nothing skipped. For the text formats it is a line of the file,
    // empty lines included; for ELF it is the position of the program header in its table.
    uint32_t firstSkippedLine;
    // The loaded bytes by address, after later records have replaced earlier ones. Left empty when
    // size is above kFillLimit, as no buffer exists then.
    std::vector<Span> spans;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FormatCase.
// Without it a failure would print the raw bytes of the struct instead of the case's name.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// One test body for all three formats: the IntelHex, TiTxt and Elf tables below each instantiate
// it, and the case itself names the loader to run.
class FormatLoadTest : public testing::TestWithParam<FormatCase> {};

// Size and fill pass are held to the same expectations, since the caller allocates by what the
// first returns and the second must then fill exactly that. The image is compared last, from the
// buffers the fill pass wrote.
TEST_P(FormatLoadTest, ImageSizeMapMessagesAndSkips) {
    const FormatCase& c = GetParam();
    FormatBuild build;
    BuildFormat(c.format, c.file, &build);
    EXPECT_EQ(build.passes.sizePass, c.size);
    EXPECT_EQ(build.passes.fillPass, c.size);
    EXPECT_EQ(build.passes.sizeMessages, c.messagesPerPass);
    EXPECT_EQ(build.passes.fillMessages, c.messagesPerPass);
    for (const LoadStats& stats : {build.sizeStats, build.fillStats}) {
        EXPECT_EQ(stats.skipped, c.skipped);
        EXPECT_EQ(stats.firstSkippedLine, c.firstSkippedLine);
    }
    // An oversized case was given buffers for nothing, so it is compared with an empty image even
    // if its table entry were to list spans.
    ExpectImageEquals(build.passes, c.size <= kFillLimit ? c.spans : std::vector<Span>{});
}

INSTANTIATE_TEST_SUITE_P(
    IntelHex, FormatLoadTest,
    testing::Values(
        FormatCase{"DataAndEnd",
                   IHEX,
                   Ihex(0, 0xF000, Run(1, 16)) + Ihex(0, 0xFFFE, {0x00, 0xF0}) + kEof,
                   0x10000,
                   0,
                   0,
                   0,
                   {{0xF000, Run(1, 16)}, {0xFFFE, {0x00, 0xF0}}}},
        // From objcopy: a data record and the start address record it writes.
        FormatCase{"LowerCaseCrLfAndStartAddresses",
                   IHEX,
                   ":0100100041ae\r\n:040000030000F00009\r\n:040000050000800077\r\n" + kEof,
                   0x11,
                   0,
                   0,
                   0,
                   {{0x10, {0x41}}}},
        FormatCase{"BlanksAfterTheChecksumAndEmptyLines",
                   IHEX,
                   "\n" + Ihex(0, 0x1000, {1, 2}).insert(15, " \t") + "\n\n" + kEof,
                   0x1002,
                   0,
                   0,
                   0,
                   {{0x1000, {1, 2}}}},
        FormatCase{"BadChecksumReportedAndSkipped",
                   IHEX,
                   Ihex(0, 0x1000, {1, 2}) + ":02101000030410\n" + Ihex(0, 0x1020, {5}) + kEof,
                   0x1021,
                   1,
                   1,
                   2,
                   {{0x1000, {1, 2}}, {0x1020, {5}}}},
        FormatCase{"MalformedRecordsSkippedQuietly",
                   IHEX,
                   Ihex(0, 0x1000, {1}) +
                       ":031000000102EA\n"     // count 3, but two data bytes
                       ":011001000\n"          // odd digit count
                       ":01100200G1EC\n"       // not a hex digit
                       "01100300AA33\n"        // no colon
                       ":0000\n"               // too short
                       + Ihex(6, 0x1004, {1})  // no such type
                       + Ihex(2, 0, {1, 0, 0}) // a base of three bytes
                       + Ihex(5, 0, {1, 2})    // a start address of two bytes
                       + Ihex(0, 0x2000, {9}) + kEof,
                   0x2001,
                   0,
                   8,
                   2,
                   {{0x1000, {1}}, {0x2000, {9}}}},
        FormatCase{"NothingReadAfterTheEnd",
                   IHEX,
                   Ihex(0, 0x1000, {1}) + kEof + Ihex(0, 0x3000, {2}) + "garbage\n",
                   0x1001,
                   0,
                   0,
                   0,
                   {{0x1000, {1}}}},
        FormatCase{"AnEndRecordWithDataIsNoEnd",
                   IHEX,
                   Ihex(1, 0, {1}) + Ihex(0, 0x1000, {1}) + kEof,
                   0x1001,
                   0,
                   1,
                   1,
                   {{0x1000, {1}}}},
        FormatCase{"NoEndRecord", IHEX, Ihex(0, 0x1000, {7}), 0x1001, 0, 0, 0, {{0x1000, {7}}}},
        FormatCase{"EmptyDataRecordAndNoData", IHEX, Ihex(0, 0x8000, {}) + kEof, 0, 0, 0, 0, {}},
        FormatCase{"LaterRecordWins",
                   IHEX,
                   Ihex(0, 0x1000, {1, 2, 3}) + Ihex(0, 0x1001, {9}) + kEof,
                   0x1003,
                   0,
                   0,
                   0,
                   {{0x1000, {1, 9, 3}}}},
        FormatCase{"LongestRecordAcrossBlocks",
                   IHEX,
                   Ihex(0, 0x10F0, Run(3, 255)) + kEof,
                   0x11EF,
                   0,
                   0,
                   0,
                   {{0x10F0, Run(3, 255)}}},
        FormatCase{"SegmentBase",
                   IHEX,
                   Ihex(2, 0, {0x0F, 0x00}) + Ihex(0, 0x0010, {4, 5}) + kEof,
                   0xF012,
                   0,
                   0,
                   0,
                   {{0xF010, {4, 5}}}},
        // Inside a segment the offset wraps at 64 KiB, back to the segment's start.
        FormatCase{"SegmentOffsetWraps",
                   IHEX,
                   Ihex(2, 0, {0x01, 0x00}) + Ihex(0, 0xFFFE, {1, 2, 3, 4}) + kEof,
                   0x1000 + 0xFFFF + 1,
                   0,
                   0,
                   0,
                   {{0x1000, {3, 4}}, {0x10FFE, {1, 2}}}},
        FormatCase{"LinearBaseReachesAbove16Bits",
                   IHEX,
                   Ihex(4, 0, {0x00, 0x01}) + Ihex(0, 0x0000, {1}) + kEof,
                   0x10001,
                   0,
                   0,
                   0,
                   {{0x10000, {1}}}},
        // Without a segment base a record crossing 0xFFFF goes on above it.
        FormatCase{"LinearRecordCrosses16Bits",
                   IHEX,
                   Ihex(0, 0xFFFF, {1, 2}) + kEof,
                   0x10001,
                   0,
                   0,
                   0,
                   {{0xFFFF, {1, 2}}}},
        FormatCase{"LinearBaseBackToZero",
                   IHEX,
                   Ihex(4, 0, {0x00, 0x02}) + Ihex(4, 0, {0x00, 0x00}) + Ihex(0, 0x1100, {1}) +
                       kEof,
                   0x1101,
                   0,
                   0,
                   0,
                   {{0x1100, {1}}}},
        FormatCase{"LinearBaseNearTopOf32Bits",
                   IHEX,
                   Ihex(4, 0, {0xFF, 0xFF}) + Ihex(0, 0xFFFF, {1, 2}) + kEof,
                   0x100000001,
                   0,
                   0,
                   0,
                   {}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Skips are counted by line, and a bad address line counts along with the data lines under it:
// BadAddressesSkipTheirSections has four such pairs, and "qq", which is not the end line, makes
// nine. In BadLineSkipsTheRestOfItsSection the line "33 4G" is dropped whole, its good 33
// included, and 55 and 66 follow it because their addresses are no longer known; the next "@" line
// starts afresh. In MalformedTokens a byte must be exactly two digits set apart by blanks, so
// "123", "1" and "11,22" each cost a line.
INSTANTIATE_TEST_SUITE_P(
    TiTxt, FormatLoadTest,
    testing::Values(
        FormatCase{"TwoSections",
                   TITXT,
                   "@F000\n01 02 03 04\n05 06\n@FFFE\n00 F0\nq\n",
                   0x10000,
                   0,
                   0,
                   0,
                   {{0xF000, {1, 2, 3, 4, 5, 6}}, {0xFFFE, {0x00, 0xF0}}}},
        FormatCase{"LowerCaseTabsBlanksAndCrLf",
                   TITXT,
                   "\r\n@1a0\r\n\tab  cd \r\n\r\n ef\r\nQ\r\n",
                   0x1A3,
                   0,
                   0,
                   0,
                   {{0x1A0, {0xAB, 0xCD, 0xEF}}}},
        FormatCase{"NoEndLine", TITXT, "@1000\n11 22", 0x1002, 0, 0, 0, {{0x1000, {0x11, 0x22}}}},
        FormatCase{"NothingReadAfterTheEnd",
                   TITXT,
                   "@1000\n11\nq\n@2000\n22\n",
                   0x1001,
                   0,
                   0,
                   0,
                   {{0x1000, {0x11}}}},
        // A line that cannot be read leaves the rest of its section without an address.
        FormatCase{"BadLineSkipsTheRestOfItsSection",
                   TITXT,
                   "@1000\n11 22\n33 4G\n55\n66\n@1100\n77\nq\n",
                   0x1101,
                   0,
                   3,
                   3,
                   {{0x1000, {0x11, 0x22}}, {0x1100, {0x77}}}},
        FormatCase{"MalformedTokens",
                   TITXT,
                   "@1000\n123\n@1010\n1\n@1020\n11,22\n@1030\nAA\n",
                   0x1031,
                   0,
                   3,
                   2,
                   {{0x1030, {0xAA}}}},
        FormatCase{"DataBeforeAnyAddress",
                   TITXT,
                   "11 22\n@1000\n33\nq\n",
                   0x1001,
                   0,
                   1,
                   1,
                   {{0x1000, {0x33}}}},
        FormatCase{"BadAddressesSkipTheirSections",
                   TITXT,
                   "@\n11\n@123456789\n22\n@12G4\n33\n@ 1000\n44\n@1040\n55\nqq\n",
                   0x1041,
                   0,
                   9,
                   1,
                   {{0x1040, {0x55}}}},
        FormatCase{"SectionAcrossManyBlocks", TITXT,
                   "@10F0\n" +
                       [] {
                           // 40 lines of 16 bytes make 640 bytes, from 0x10F0 up to 0x1370
                           // exclusive, as one section under a single address line.
                           std::string lines;
                           for (int i = 0; i < 40; ++i) {
                               lines += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n";
                           }
                           return lines;
                       }(),
                   0x10F0 + 640, 0, 0, 0,
                   [] {
                       std::vector<Span> spans;
                       for (int i = 0; i < 40; ++i) {
                           // One span for each text line; Run(0, 0) is just an empty vector for
                           // the inner loop to fill.
                           spans.push_back({uint64_t(0x10F0 + 16 * i), Run(0, 0)});
                           for (int b = 0; b < 16; ++b) {
                               // Multiples of 0x11 give 00, 11, 22 up to FF, the same bytes as the
                               // text line above.
                               spans.back().bytes.push_back(static_cast<uint8_t>(b * 0x11));
                           }
                       }
                       return spans;
                   }()},
        FormatCase{"LaterSectionWins",
                   TITXT,
                   "@1000\n01 02 03\n@1001\nFF\n",
                   0x1003,
                   0,
                   0,
                   0,
                   {{0x1000, {1, 0xFF, 3}}}},
        FormatCase{"AboveTheTarget", TITXT, "@FFFFFFFF\n01 02\n", 0x100000001, 0, 0, 0, {}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

namespace {

// A program header as the test writes it; the file image of a segment follows the table.
struct TestSegment {
    uint32_t type;
    // The load address, p_paddr, where the expected image has the data.
    uint32_t paddr;
    // Its length becomes p_filesz. Empty data makes a segment with memory only, which loads
    // nothing and is not counted as skipped.
    std::vector<uint8_t> data;
    uint32_t bss; // memory bytes beyond the file image
};

// PT_LOAD in the ELF standard, the type whose bytes belong in memory. kNote is PT_NOTE, there to
// show that another type is passed over without counting as skipped.
const uint32_t kLoad = 1;
const uint32_t kNote = 4;

void Put32(std::string* file, size_t at, uint32_t value) {
    ElfPut32(file, at, value);
}

// An ELF32 little-endian executable for the MSP430 with the program header table right after
// the file header. Virtual addresses are set apart from physical ones, as for initialised data
// that runs in RAM but is loaded from flash.
std::string ElfFile(const std::vector<TestSegment>& segments) {
    // The header comes with room for the whole program header table, so the loop fills entries in
    // place and file.size() is the offset at which the next segment's data lands.
    std::string file = ElfFileHeader(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const TestSegment& segment = segments[i];
        // An ELF32 file header takes 52 bytes and a program header 32, so entry 2 starts at 116.
        size_t header = 52 + 32 * i;
        Put32(&file, header, segment.type);
        // p_offset, taken before the data is appended below; the other way round it would point to
        // the data's end. For kProgram the three offsets are 148, 448 and 456.
        Put32(&file, header + 4, static_cast<uint32_t>(file.size()));
        // p_vaddr: 0x0200, 0x0300 and so on, unlike the load addresses in the tables, so a loader
        // that went by it would put the data in the wrong place.
        Put32(&file, header + 8, 0x0200 + 0x100 * static_cast<uint32_t>(i));
        Put32(&file, header + 12, segment.paddr);
        Put32(&file, header + 16, static_cast<uint32_t>(segment.data.size()));
        // p_memsz: the file bytes and the memory beyond them. The second segment of kProgram has 8
        // in the file and 0x48 in memory.
        Put32(&file, header + 20, static_cast<uint32_t>(segment.data.size()) + segment.bss);
        file.append(segment.data.begin(), segment.data.end());
    }
    return file;
}

// The file with a 32-bit field of program header index changed.
std::string WithHeaderField(std::string file, size_t index, size_t field, uint32_t value) {
    // The index counts from 0, while firstSkippedLine counts from 1: spoiling index 1 is expected
    // as 2. The field is a byte offset within the header, such as 4 for p_offset, 16 for p_filesz
    // and 20 for p_memsz.
    Put32(&file, 52 + 32 * index + field, value);
    return file;
}

// The first segment ends at 0xF000 + 300 = 0xF12C, just where the second starts; the second's file
// bytes end at 0xF134 and the third ends at 0x10000. The sizes and cut points expected in the
// tests below follow from these numbers, so a change here means working them out again.
const std::vector<TestSegment> kProgram = {{kLoad, 0xF000, Run(1, 300), 0},
                                           {kLoad, 0xF12C, Run(5, 8), 0x40},
                                           {kLoad, 0xFFFE, {0x00, 0xF0}, 0}};

} // namespace

// Unlike the text formats, where later data wins, an ELF segment that overlaps an earlier one is
// skipped. With 0x1000 to 0x100F taken, four bytes at 0x100F hit the last of it and two at 0x0FFF
// hit the first, so headers 2 and 4 go, while those ending at 0x0FFF or starting at 0x1010 only
// touch it and stay. In MoreFileThanMemoryBytesSkipped p_memsz is 299 against 300 file bytes. The
// size covers kept segments only: without its third segment kProgram ends at 0xF134.
INSTANTIATE_TEST_SUITE_P(
    Elf, FormatLoadTest,
    testing::Values(
        FormatCase{"SegmentsAtPhysicalAddressesWithoutBss",
                   ELF,
                   ElfFile(kProgram),
                   0x10000,
                   0,
                   0,
                   0,
                   {{0xF000, Run(1, 300)}, {0xF12C, Run(5, 8)}, {0xFFFE, {0x00, 0xF0}}}},
        FormatCase{"OnlyLoadSegmentsWithFileBytes",
                   ELF,
                   ElfFile({{kNote, 0x1000, {1, 2}, 0},
                            {kLoad, 0x2000, {}, 0x100},
                            {kLoad, 0x1100, {3}, 0}}),
                   0x1101,
                   0,
                   0,
                   0,
                   {{0x1100, {3}}}},
        FormatCase{"NoProgramHeaders", ELF, ElfFile({}), 0, 0, 0, 0, {}},
        FormatCase{"SegmentOutsideTheFileSkipped",
                   ELF,
                   WithHeaderField(ElfFile(kProgram), 1, 4, 0xFFFFFFF0),
                   0x10000,
                   0,
                   1,
                   2,
                   {{0xF000, Run(1, 300)}, {0xFFFE, {0x00, 0xF0}}}},
        FormatCase{"SegmentOneByteBeyondTheEndSkipped",
                   ELF,
                   WithHeaderField(ElfFile(kProgram), 2, 16, 3),
                   0xF134,
                   0,
                   1,
                   3,
                   {{0xF000, Run(1, 300)}, {0xF12C, Run(5, 8)}}},
        FormatCase{"MoreFileThanMemoryBytesSkipped",
                   ELF,
                   WithHeaderField(ElfFile(kProgram), 0, 20, 299),
                   0x10000,
                   0,
                   1,
                   1,
                   {{0xF12C, Run(5, 8)}, {0xFFFE, {0x00, 0xF0}}}},
        FormatCase{"OverlappingSegmentSkippedAdjacentKept",
                   ELF,
                   ElfFile({{kLoad, 0x1000, Run(1, 16), 0},
                            {kLoad, 0x100F, Run(2, 4), 0},
                            {kLoad, 0x0FF0, Run(3, 16), 0},
                            {kLoad, 0x0FFF, Run(4, 2), 0},
                            {kLoad, 0x1010, Run(5, 1), 0}}),
                   0x1011,
                   0,
                   2,
                   2,
                   {{0x0FF0, Run(3, 16)}, {0x1000, Run(1, 16)}, {0x1010, Run(5, 1)}}},
        FormatCase{"SegmentNearTopOf32Bits",
                   ELF,
                   ElfFile({{kLoad, 0xFFFFFF00, Run(1, 0x200), 0}}),
                   0x100000100,
                   0,
                   0,
                   0,
                   {}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string file;
    // Concerns the headers only. A file whose segments' data is missing is still accepted here;
    // ElfLoad then skips those segments.
    bool refused;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ElfRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The three functions must agree on a refused file: ElfRefusal gives a reason, where MSG_COUNT
// stands for none, FormatDetect falls back to S-records, and ElfLoad yields size 0 even if called
// directly.
TEST_P(ElfRefusalTest, HeaderCheckedBeforeAnySegment) {
    const RefusalCase& c = GetParam();
    TestInput input(c.file);
    EXPECT_EQ(ElfRefusal(input) != MSG_COUNT, c.refused);
    EXPECT_EQ(FormatDetect(input), c.refused ? IMAGE_FORMAT_SREC : IMAGE_FORMAT_ELF);
    if (c.refused) {
        // Callers that do not want the counts may pass null for the stats, as here.
        EXPECT_EQ(ElfLoad(input, nullptr, nullptr, 0, nullptr), 0u);
    }
}

// Overwrites as many bytes as are given, so the file keeps its length and its offsets stay right.
// A value with a zero byte needs the std::string constructor with a length: a plain literal would
// end at the 0 and change fewer bytes.
std::string WithFileHeader(std::string file, size_t at, std::string bytes) {
    return file.replace(at, bytes.size(), bytes);
}

// For shortening only; a size beyond the end would make resize pad the file with zeros.
std::string Cut(std::string file, size_t size) {
    file.resize(size);
    return file;
}

// Must stay below kProgram: objects at namespace scope are initialised in the order they are
// defined in a file, and above it this would be built from an empty vector.
const std::string kElf = ElfFile(kProgram);

// The boundaries lie at 52 bytes for the file header and 52 + 3 * 32 = 148 for the end of the
// table. 51 and 147 bytes are refused; exactly 148 are accepted though no segment data is left. A
// program header size of 0x1F is one short of the 32 bytes needed, and 0xFFFF entries would reach
// far past the end of the file. With a count of 0 the 52 bytes of the header are enough.
INSTANTIATE_TEST_SUITE_P(
    Headers, ElfRefusalTest,
    testing::Values(
        RefusalCase{"Sound", kElf, false},
        RefusalCase{"MagicOnly",
                    "\x7F"
                    "ELF",
                    true},
        RefusalCase{"HeaderCutShort", Cut(kElf, 51), true},
        RefusalCase{"TableCutShortByOneByte", Cut(kElf, 52 + 3 * 32 - 1), true},
        RefusalCase{"TableEndsAtTheEndOfTheFile", Cut(kElf, 52 + 3 * 32), false},
        RefusalCase{"SixtyFourBit", WithFileHeader(kElf, 4, "\x02"), true},
        RefusalCase{"BigEndian", WithFileHeader(kElf, 5, "\x02"), true},
        RefusalCase{"OtherMachine", WithFileHeader(kElf, 18, std::string("\x28\x00", 2)), true},
        RefusalCase{"ShortProgramHeaders", WithFileHeader(kElf, 42, std::string("\x1F\x00", 2)),
                    true},
        RefusalCase{"TableOffsetFarOutside", WithFileHeader(kElf, 28, "\xF0\xFF\xFF\xFF"), true},
        RefusalCase{"AbsurdSegmentCount", WithFileHeader(kElf, 44, "\xFF\xFF"), true},
        RefusalCase{"NoTableAtAll", WithFileHeader(Cut(kElf, 52), 44, std::string("\x00\x00", 2)),
                    false}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A segment cut short by the end of the file is skipped, so no pass reads past the file.
TEST(ElfLoad, TruncatedSegmentsAreSkipped) {
    const size_t data = 52 + 3 * 32; // the segments' file images follow the table
    // Inside this test the name hides the function Cut, which is why the loop shortens the file
    // with substr.
    struct Cut {
        size_t size;
        uint32_t skipped;
        uint64_t imageSize;
    };
    // The segments hold 300, 8 and 2 bytes, so their data ends at 300, 308 and 310 past the table.
    // One byte less loses the whole segment: at 299 nothing is loaded, at 300 the first is and the
    // size is 0xF12C, at 308 the second too, giving 0xF134. No cut goes below the table's end, as
    // the file would then be refused altogether.
    const Cut cuts[] = {{data, 3, 0},
                        {data + 299, 3, 0},
                        {data + 300, 2, 0xF12C},
                        {data + 307, 2, 0xF12C},
                        {data + 308, 1, 0xF134},
                        {data + 309, 1, 0xF134},
                        {data + 310, 0, 0x10000}};
    for (const Cut& cut : cuts) {
        TestInput file(kElf.substr(0, cut.size));
        LoadStats stats;
        uint64_t imageSize = ElfLoad(file, nullptr, nullptr, 0, &stats);
        // The cut size is added to the message since all cuts share one test and the line alone
        // would not tell which failed.
        EXPECT_EQ(stats.skipped, cut.skipped) << cut.size;
        EXPECT_EQ(imageSize, cut.imageSize) << cut.size;
    }
}

// The format by content: ELF by its header, the text formats by their first line that is not
// blank and a record or address that can be read; everything else goes the S-record way.
class FormatDetectTest : public testing::TestWithParam<std::pair<std::string, ImageFormat>> {};

// Detection works on the bytes alone; no file name is involved.
TEST_P(FormatDetectTest, ByContent) {
    TestInput input(GetParam().first);
    EXPECT_EQ(FormatDetect(input), GetParam().second) << input.Text();
}

// ":0100100041AF" sums to 0x101 instead of 0x100, so it does not decide by itself: the case with
// the sound kEof after it is Intel HEX, the one with the short ":0000" is not. A blank before the
// colon or a zero byte at the start rules the format out. The length 13 in that last case keeps
// the string from ending at its leading 0. "q" before an address is a line that is not blank, so
// the "@F000" after it comes too late.
INSTANTIATE_TEST_SUITE_P(
    Files, FormatDetectTest,
    testing::Values(std::make_pair(std::string(":00000001FF\n"), IHEX),
                    std::make_pair(std::string("\n \t\r\n:"), IMAGE_FORMAT_SREC),
                    std::make_pair("\n \t\r\n" + Ihex(0, 0x1000, {1}), IHEX),
                    // Only a record with a good checksum makes it Intel HEX.
                    std::make_pair(std::string(":0100100041AF\n:0000\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(":0100100041AF\n" + kEof, IHEX),
                    std::make_pair(std::string(":0100100041AE\r\nS9030000FC\r\n"), IHEX),
                    std::make_pair(std::string("@F000\n"), TITXT),
                    std::make_pair(std::string("\n\n@f00\r\n"), TITXT),
                    std::make_pair(std::string("\n\n@"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string("@F00G\n11\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string(" :00000001FF\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string("S9030000FC\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string("q\n@F000\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string("\n\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string(""), IMAGE_FORMAT_SREC),
                    std::make_pair(std::string("\0:00000001FF\n", 13), IMAGE_FORMAT_SREC),
                    // A Ctrl-Z ends the text before its first line.
                    std::make_pair(std::string("\x1A:00000001FF\n"), IMAGE_FORMAT_SREC),
                    std::make_pair(ElfFile(kProgram), ELF),
                    std::make_pair(std::string("\x7F"
                                               "ELF"),
                                   IMAGE_FORMAT_SREC)));

TEST(ElfMagic, FourBytes) {
    // The literal is split because E is a hex digit: "\x7FELF" would read as the escape \x7FE, too
    // large for a char.
    TestInput elf(std::string("\x7F"
                              "ELF"));
    TestInput cut(std::string("\x7F"
                              "EL"));
    TestInput other(std::string("\x7F"
                                "ELG"));
    // The magic alone is enough for ElfMagic, while FormatDetect sends the same four bytes the
    // S-record way because the rest of the header is absent.
    EXPECT_TRUE(ElfMagic(elf));
    // Three bytes must give false, so the length counts as well as the bytes that are there.
    EXPECT_FALSE(ElfMagic(cut));
    EXPECT_FALSE(ElfMagic(other));
}
