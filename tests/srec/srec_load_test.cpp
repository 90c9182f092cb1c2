// Whole files through scan, size pass, allocation and fill pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "srec_test_util.h"

// One input text with what the scan and both passes must make of it. The expected mode is 0 where
// a record's bytes sum to 0xFF in their low eight bits and 1 where they sum to 0x00.
struct LoadCase {
    const char* name;
    std::string text;
    ChecksumMode mode;
    // One past the highest address that a loaded data byte occupies, so not the number of bytes
    // loaded.
    uint64_t size;
    // Lines with a wrong checksum are reported by the size pass and again by the fill pass, so
    // this number is expected from each of them.
    int messagesPerPass;
    // Every byte outside these spans is expected to read 0xFF, and blocks without a span byte must
    // stay unmarked.
    std::vector<Span> spans;
};

// GoogleTest calls this when it prints a parameter; without it a failure would show the struct as
// raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class SrecLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(SrecLoadTest, ImageSizeMapAndMessages) {
    const LoadCase& c = GetParam();
    TestInput input(c.text);
    ASSERT_EQ(input.status, INPUT_READ);
    ImageBuild build;
    BuildImage(input, &build);
    // This has to stop the test on a mismatch: BuildImage returns right after the scan when the
    // mode is unknown, and the counts below would then be mere defaults. Both passes also receive
    // the address of this mode, so the check covers any change they make to it.
    ASSERT_EQ(build.mode, c.mode);
    EXPECT_EQ(build.sizePass, c.size);
    EXPECT_EQ(build.fillPass, c.size);
    EXPECT_EQ(build.sizeMessages, c.messagesPerPass);
    EXPECT_EQ(build.fillMessages, c.messagesPerPass);
    // Compares the whole buffer and the whole block map, so a stray byte written outside the spans
    // fails as well.
    ExpectImageEquals(build, c.spans);
}

// The count byte covers address, data and checksum: 2 + 3 + 1 = 6. The bytes 06 00 00 68 64 72 sum
// to 0x144, and BB brings that to 0x1FF, whose low byte is FF.
const std::string kHeader = "S0060000686472BB\n";  // S0 "hdr"
const std::string kEnd = "S9030000FC\n";           // S9, start address 0
const std::string kTwoAtZero = "S1050000DEAD6F\n"; // DE AD at 0x0000
const std::string kOneAt1100 = "S10411005A90\n";   // 5A at 0x1100, first byte of block 0x11
const std::string kBadSum = "S104030044C7\n";      // sums to 0x12: fits neither convention
const std::string kZeroSum = "S10501001122C7\n";   // 11 22 at 0x0100, sums to 0x00
const std::string kZeroSum2 = "S104020033C7\n";    // 33 at 0x0200, sums to 0x00
// Same record as kZeroSum2 with a checksum one lower: 04 02 00 33 sum to 0x39, so C6 gives 0xFF
// where C7 gives 0x100.
const std::string kUsual200 = "S104020033C6\n";    // 33 at 0x0200, usual checksum
// Count 0x13 is 2 address bytes, 16 data bytes and the checksum. The last byte lands on 0xFFFF,
// which makes the size exactly 0x10000.
const std::string kTopOfTarget = "S113FFF0000102030405060708090A0B0C0D0E0F85\n"; // 0xFFF0..0xFFFF

// Yields 0, 1, 2 and so on up to count - 1, the data that kTopOfTarget carries.
std::vector<uint8_t> Counting(int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(i));
    }
    return bytes;
}

// In FirstZeroSumSettlesMode1 the first line sums to 0x00 and settles mode 1, so the DE AD line,
// summing to 0xFF, is reported once per pass and left out of the image; the size is 0x200 + 1. A
// count byte that disagrees with the line drops the record without a message as long as the
// checksum fits. Records without data don't raise the size, even at address 0x050000. In
// RecordAcrossTwoBlocks four bytes from 0x01FE end at 0x0201, so blocks 1 and 2 are both marked.
INSTANTIATE_TEST_SUITE_P(
    Files, SrecLoadTest,
    testing::Values(
        LoadCase{"EndsAtTopOfTarget",
                 kHeader + kTopOfTarget + kEnd,
                 0,
                 0x10000,
                 0,
                 {{0xFFF0, Counting(16)}}},
        LoadCase{"HighestByteFirstOfItsBlock",
                 kTwoAtZero + kOneAt1100,
                 0,
                 0x1101,
                 0,
                 {{0x0000, {0xDE, 0xAD}}, {0x1100, {0x5A}}}},
        LoadCase{"HeaderCountAndTerminationOnly", kHeader + "S5030003F9\n" + kEnd, 0, 0, 0, {}},
        LoadCase{"EmptyLinesAnywhere",
                 "\n\n" + kHeader + "\n" + kTwoAtZero + "\n\n" + kEnd + "\n",
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}},
        LoadCase{
            "LowerCaseDigits", "S1060020abcdef72\n", 0, 0x23, 0, {{0x0020, {0xAB, 0xCD, 0xEF}}}},
        LoadCase{"Types2And3AtFullAddress",
                 "S20701234501020389\nS3090002001009080706C6\nS804000000FB\nS70500000000FA\n",
                 0,
                 0x020014,
                 0,
                 {{0x012345, {1, 2, 3}}, {0x020010, {9, 8, 7, 6}}}},
        LoadCase{"FirstZeroSumSettlesMode1",
                 kZeroSum + kTwoAtZero + kZeroSum2,
                 1,
                 0x201,
                 1,
                 {{0x0100, {0x11, 0x22}}, {0x0200, {0x33}}}},
        LoadCase{"WrongChecksumReportedEachPass",
                 kTwoAtZero + kBadSum + kOneAt1100,
                 0,
                 0x1101,
                 1,
                 {{0x0000, {0xDE, 0xAD}}, {0x1100, {0x5A}}}},
        LoadCase{"LinesBeforeTheSettlingOne",
                 "S1050000DEAD6\n" + kBadSum + kUsual200,
                 0,
                 0x201,
                 1,
                 {{0x0200, {0x33}}}},
        LoadCase{"LineBeginningWithNulEndsFile",
                 kTwoAtZero + std::string("\0", 1) + kOneAt1100 + kOneAt1100,
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}},
        LoadCase{"CountByteAboveBytesPresent",
                 kTwoAtZero + "S113040001020304DE\n",
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}},
        LoadCase{"CountByteBelowBytesPresent",
                 kTwoAtZero + "S105040001020304EC\n",
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}},
        // Its checksum is tested all the same.
        LoadCase{"CountByteWrongAndChecksumWrong",
                 kTwoAtZero + "S113040001020304DF\n",
                 0,
                 2,
                 1,
                 {{0x0000, {0xDE, 0xAD}}}},
        LoadCase{"DataRecordsWithoutData",
                 kTwoAtZero + "S204050000F6\nS30500000600F4\n",
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}},
        LoadCase{"LaterRecordWins",
                 "S107001001020304DE\nS10500120A0BD3\n",
                 0,
                 0x14,
                 0,
                 {{0x0010, {1, 2, 0x0A, 0x0B}}}},
        LoadCase{"RecordAcrossTwoBlocks",
                 "S10701FEC1C2C3C4EF\n",
                 0,
                 0x202,
                 0,
                 {{0x01FE, {0xC1, 0xC2, 0xC3, 0xC4}}}},
        LoadCase{"CarriageReturnsLeftInLines",
                 "S1050000DEAD6F\r\nS9030000FC\r\n",
                 0,
                 2,
                 0,
                 {{0x0000, {0xDE, 0xAD}}}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A text that the scan must turn down as a whole, before a size pass or an allocation takes place.
struct RefusedCase {
    const char* name;
    std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class SrecRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(SrecRefusedTest, ScanSaysNotAnSrecFile) {
    TestInput input(GetParam().text);
    // Has to exist before the scan runs, so that it collects whatever the scan says; refusing a
    // file must produce no message.
    Said said;
    EXPECT_EQ(SrecScan(input), CHECKSUM_UNKNOWN);
    EXPECT_TRUE(said.Lines().empty()) << said.Output() << said.Errors();
}

// One unfit line is enough: LowerCaseSLine starts with a record that would settle mode 0 and is
// still refused, so the scan may not stop at the first good line. It is also stricter than
// SrecParseLine, which returns 0 for that lower-case line instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Files, SrecRefusedTest,
    testing::Values(RefusedCase{"Empty", ""}, RefusedCase{"OnlyEmptyLines", "\n\n\n"},
                    RefusedCase{"SpaceAfterEveryChecksum", "S1050000DEAD6F \nS9030000FC \n"},
                    RefusedCase{"LowerCaseSLine", kTwoAtZero + "s9030000FC\n"},
                    RefusedCase{"LeadingSpace", " " + kTwoAtZero},
                    RefusedCase{"IntelHexLineAfterRecords", kTwoAtZero + ":00000001FF\n"},
                    RefusedCase{"NoSumFitsAConvention", kBadSum + kBadSum},
                    RefusedCase{"NulLineBeforeAnyRecord", std::string("\0", 1) + kTwoAtZero},
                    // Its second piece of 255 characters begins with a hex digit.
                    RefusedCase{"LineLongerThan255",
                                kTwoAtZero + "S1" + std::string(300, 'A') + "\n"},
                    // Lines without bytes carry no checksum to settle the convention with.
                    RefusedCase{"OnlyRecordsWithoutBytes", "S9\nS5\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The 16 bytes start at 0xFFFFFFF0, so one past the last is 0x100000000, which would wrap to 0 in
// 32 bits. Sizes therefore have to stay uint64_t from the loader through the range check.
TEST(SrecLoad, TypeThreeRecordAtTopOf32BitsSizesAbove32Bits) {
    TestInput input("S315FFFFFFF0000102030405060708090A0B0C0D0E0F85\n");
    ChecksumMode mode = SrecScan(input);
    ASSERT_EQ(mode, CHECKSUM_SUM_FF);
    // Null image and map pointers make this a pure size pass, so no 4 GiB buffer is needed; the
    // statistics pointer may be null too.
    uint64_t size = SrecLoad(input, nullptr, nullptr, 0, 0, &mode, nullptr);
    EXPECT_EQ(size, uint64_t{0x100000000});
    EXPECT_FALSE(FlashImageInTargetRange(size));
    EXPECT_EQ(BlockMapBytes(size), size_t{0x1000000});
    // Never a short buffer: the length is exact where size_t holds it, saturated where not.
    EXPECT_GT(uint64_t{FlashImageBytes(size)}, size);
    if (sizeof(size_t) > 4) {
        EXPECT_EQ(uint64_t{FlashImageBytes(size)}, uint64_t{0x1000000FF});
    } else {
        EXPECT_EQ(FlashImageBytes(size), SIZE_MAX);
    }
}

// An image size with the map length and range verdict derived from it; nothing is allocated for
// these.
struct SizeCase {
    uint64_t size;
    size_t mapBytes;
    bool inTargetRange;
};

class FlashImageSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(FlashImageSizeTest, MapLengthAndTargetRange) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(BlockMapBytes(c.size), c.mapBytes);
    EXPECT_EQ(FlashImageInTargetRange(c.size), c.inTargetRange);
    // The 255 spare bytes let the last block be read whole. For size 0x1101 that block covers
    // 0x1100 to 0x11FF, and the buffer ends at 0x1101 + 0xFF = 0x1200.
    EXPECT_EQ(uint64_t{FlashImageBytes(c.size)}, c.size + 255);
}

// Map lengths round up to blocks of 256: 0x100 still needs one entry, 0x101 needs two. Size
// 0x10000 is the last one within the target range and 0x10001 the first beyond it.
INSTANTIATE_TEST_SUITE_P(Sizes, FlashImageSizeTest,
                         testing::Values(SizeCase{0, 0, true}, SizeCase{1, 1, true},
                                         SizeCase{0x100, 1, true}, SizeCase{0x101, 2, true},
                                         SizeCase{0x1101, 0x12, true},
                                         SizeCase{0x10000, 0x100, true},
                                         SizeCase{0x10001, 0x101, false}));

TEST(FlashImageAlloc, EmptyImageIsValidAndHugeOneFailsCleanly) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    // Size 0 still gets a buffer, since the spare 255 bytes remain; the map has no entries but its
    // pointer must not be null either.
    ASSERT_EQ(FlashImageAlloc(&image, 0), 0);
    EXPECT_NE(image.bytes, nullptr);
    EXPECT_NE(image.map.blocks, nullptr);
    EXPECT_EQ(image.map.count, size_t{0});
    // Released here because the same struct is reused for the failing allocation below.
    FlashImageFree(&image);

    // Adding 255 to this size would wrap around to 254, a tiny buffer for a huge image, hence the
    // saturated length.
    EXPECT_EQ(FlashImageBytes(UINT64_MAX), SIZE_MAX);
    EXPECT_EQ(FlashImageAlloc(&image, UINT64_MAX), -1);
    // A failed allocation must leave neither pointer set, so the test has nothing to release
    // afterwards.
    EXPECT_EQ(image.bytes, nullptr);
    EXPECT_EQ(image.map.blocks, nullptr);
}
