// The input in memory: read once, bounded, with a Windows text-mode stream's view of its bytes;
// the loader's passes over it, what they skip, and that the fill pass keeps to its buffers.
#include "srec_test_util.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---- The text view ----

struct TextCase {
    const char* name;
    std::string raw, text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class InputTextTest : public testing::TestWithParam<TextCase> {};

std::string WorkFile(const std::string& name, const std::string& bytes) {
    std::string path = std::string(SREC_TEST_WORK_DIR) + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_P(InputTextTest, FromBytesAndFromTheFileAlike) {
    const TextCase& c = GetParam();
    TestInput memory(c.raw);
    ASSERT_EQ(memory.status, INPUT_READ);
    EXPECT_EQ(memory.Text(), c.text);
    EXPECT_EQ(memory.input.text[memory.input.textSize], '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.input.raw), memory.input.rawSize), c.raw)
        << "the raw bytes stay as they were";

    TestInput file(TestInput::FromPath{}, WorkFile(std::string(c.name) + ".txt", c.raw));
    ASSERT_EQ(file.status, INPUT_READ);
    EXPECT_EQ(file.Text(), c.text);
    EXPECT_EQ(file.input.rawSize, c.raw.size());
}

INSTANTIATE_TEST_SUITE_P(
    Views, InputTextTest,
    testing::Values(TextCase{"CrLfIsLf", "S1\r\nS9\r\n", "S1\nS9\n"},
                    TextCase{"LoneCrStays", "a\rb\r\r\n", "a\rb\r\n"},
                    TextCase{"CrAtTheEndStays", "no end\r", "no end\r"}, TextCase{"Empty", "", ""},
                    TextCase{"NulsStay", std::string("x\0y\r\n", 5), std::string("x\0y\n", 4)},
                    TextCase{"CtrlZEndsTheData", "S1\r\n\x1AS9 after\r\n", "S1\n"},
                    TextCase{"CtrlZFirstIsAnEmptyFile", "\x1AS1\n", ""},
                    TextCase{"CrBeforeCtrlZStays", "S1\r\x1A\n", "S1\r"},
                    TextCase{"BytesAbove7FStay", "\xFF\x80\r\n", "\xFF\x80\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A file written by a Windows tool that ends it with Ctrl-Z programs as the same file without.
TEST(InputFile, TrailingCtrlZLoadsLikeTheFileWithout) {
    const std::string records = "S1050000DEAD6F\r\nS9030000FC\r\n";
    for (const std::string& tail : {std::string("\x1A"), std::string("\x1A\x1A\x1A"),
                                    std::string("\x1Anot a record at all\r\n")}) {
        TestInput input(records + tail);
        ImageBuild build;
        BuildImage(input, &build);
        ASSERT_EQ(build.mode, CHECKSUM_SUM_FF);
        EXPECT_EQ(build.fillPass, uint64_t{2});
        ExpectImageEquals(build, {{0, {0xDE, 0xAD}}});
    }
}

// ---- Reading the file ----

std::string SizedFile(const std::string& name, size_t size) {
    std::string path = WorkFile(name, "");
    if (size > 0) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('\n');
    }
    return path;
}

TEST(InputFile, RefusesAFileAboveTheLimitAndTakesOneAtIt) {
    TestInput at(TestInput::FromPath{}, SizedFile("AtLimit.bin", INPUT_FILE_LIMIT));
    EXPECT_EQ(at.status, INPUT_READ);
    EXPECT_EQ(at.input.rawSize, INPUT_FILE_LIMIT);
    TestInput above(TestInput::FromPath{}, SizedFile("AboveLimit.bin", INPUT_FILE_LIMIT + 1));
    EXPECT_EQ(above.status, INPUT_TOO_LARGE);
    EXPECT_EQ(above.input.raw, nullptr);
    EXPECT_EQ(above.input.text, nullptr);

    std::string bytes(INPUT_FILE_LIMIT + 1, '\n');
    TestInput memory(bytes);
    EXPECT_EQ(memory.status, INPUT_TOO_LARGE);
}

TEST(InputFile, TellsWhyAFileCannotBeRead) {
    TestInput missing(TestInput::FromPath{}, std::string(SREC_TEST_WORK_DIR) + "/missing.mot");
    EXPECT_EQ(missing.status, INPUT_CANNOT_OPEN);
    TestInput folder(TestInput::FromPath{}, SREC_TEST_WORK_DIR);
    EXPECT_EQ(folder.status, INPUT_NOT_REGULAR);
    EXPECT_EQ(folder.input.raw, nullptr);
}

// ---- What the passes skip ----

struct SkipCase {
    const char* name;
    std::string text;
    uint32_t skipped;
    uint32_t firstLine;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class SrecSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(SrecSkipTest, CountsTheRecordsSkippedAndTheFirstLine) {
    const SkipCase& c = GetParam();
    TestInput input(c.text);
    ImageBuild build;
    BuildImage(input, &build);
    ASSERT_NE(build.mode, CHECKSUM_UNKNOWN);
    EXPECT_EQ(build.sizeStats.skipped, c.skipped);
    EXPECT_EQ(build.sizeStats.firstSkippedLine, c.firstLine);
    EXPECT_EQ(build.fillStats.skipped, c.skipped) << "both passes see the same bytes";
    EXPECT_EQ(build.fillStats.firstSkippedLine, c.firstLine);
}

const std::string kGood = "S1050000DEAD6F\n";
const std::string kHeader = "S00600004844521B\n";
const std::string kEnd = "S9030000FC\n";

INSTANTIATE_TEST_SUITE_P(
    Files, SrecSkipTest,
    testing::Values(
        SkipCase{"NothingSkipped", kHeader + kGood + "\n" + kEnd, 0, 0},
        SkipCase{"BadChecksum", kHeader + kGood + "S1050002DEAD6E\n" + kEnd, 1, 3},
        SkipCase{"OddDigitCount", kGood + "S1050002DEAD6\n" + kEnd, 1, 2},
        SkipCase{"NotAHexDigit", kGood + kGood + "S10500G2DEAD6D\n" + kEnd, 1, 3},
        // Count byte 06 claims one more byte than the line holds.
        SkipCase{"CountByteTooLarge", kGood + "S1060002DEAD6C\n", 1, 2},
        SkipCase{"CountByteTooSmall", kGood + "S1040002DEAD6E\n", 1, 2},
        // Empty lines are lines: the record after them is on line 4.
        SkipCase{"EmptyLinesCount", kGood + "\n\nS1050002DEAD6E\n" + kGood + "S1XX\n", 2, 4},
        SkipCase{"CrLfLinesCountOnce", "S1050000DEAD6F\r\n\r\nS1050002DEAD6E\r\n", 1, 3},
        // A data record without data bytes loses nothing.
        SkipCase{"DataRecordOfLengthZero", kGood + "S1030000FC\n", 0, 0},
        // Past a line that begins with NUL nothing is read.
        SkipCase{"NothingAfterANulLine", kGood + std::string("\0\n", 2) + "S1XX\n", 0, 0},
        // A line of 270 characters arrives in two pieces: 255 characters that do not decode,
        // then a record of its own, both on line 2.
        SkipCase{"LongLineIsOneLine", kGood + "S1" + std::string(253, 'A') + kGood + "S1XX\n", 2,
                 2}),
    [](const testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// ---- The fill pass keeps to its buffers ----

// The image and map of a capacity, with guard bytes after each that no pass may touch.
struct GuardedImage {
    static constexpr size_t GUARD = 512;
    static constexpr uint8_t PATTERN = 0xA5;
    std::vector<uint8_t> bytes, map;
    size_t imageBytes, mapBytes;

    explicit GuardedImage(uint64_t capacity)
        : imageBytes(FlashImageBytes(capacity)), mapBytes(BlockMapBytes(capacity)) {
        bytes.assign(imageBytes + GUARD, PATTERN);
        std::memset(bytes.data(), 0xFF, imageBytes);
        map.assign(mapBytes + GUARD, PATTERN);
        std::memset(map.data(), 0, mapBytes);
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < GUARD; ++i) {
            if (bytes[imageBytes + i] != PATTERN || map[mapBytes + i] != PATTERN) {
                return false;
            }
        }
        return true;
    }
};

struct CapacityCase {
    const char* name;
    uint64_t capacity;
    std::vector<Span> placed; // what must be in the image: the records that end within it
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

class SrecCapacityTest : public testing::TestWithParam<CapacityCase> {};

// The file the sizing pass saw was smaller than the one the fill pass reads, as when a file
// grows between two reads of it: records at 0x0100, 0x1FFE and 0x30F0 (16 bytes each).
TEST_P(SrecCapacityTest, RecordsBeyondTheCapacityAreNotPlaced) {
    const CapacityCase& c = GetParam();
    const std::string text = "S1130100000102030405060708090A0B0C0D0E0F73\n"
                             "S1131FFE101112131415161718191A1B1C1D1E1F57\n"
                             "S11330F0202122232425262728292A2B2C2D2E2F54\n";
    TestInput input(text);
    ChecksumMode mode = SrecScan(input);
    ASSERT_EQ(mode, CHECKSUM_SUM_FF);
    GuardedImage image(c.capacity);
    uint64_t size = SrecLoad(input, image.bytes.data(), image.map.data(), c.capacity,
                             IMAGE_BLOCK_SHIFT, &mode, nullptr);
    EXPECT_EQ(size, uint64_t{0x3100}) << "the size is what the file says";
    EXPECT_TRUE(image.GuardsIntact());
    std::vector<uint8_t> want = ExpectedImage(c.capacity, c.placed);
    EXPECT_EQ(FirstDifference(image.bytes.data(), image.imageBytes, want), -1);
    std::vector<uint8_t> wantMap = ExpectedMap(c.capacity, c.placed);
    EXPECT_EQ(FirstDifference(image.map.data(), image.mapBytes, wantMap), -1);
}

std::vector<uint8_t> Counting(uint8_t first) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, SrecCapacityTest,
    testing::Values(
        CapacityCase{"Nothing", 0, {}},
        CapacityCase{"FirstRecordOnly", 0x0110, {{0x0100, Counting(0x00)}}},
        // The second record would reach one byte past the buffer.
        CapacityCase{"OneByteShort", 0x200D, {{0x0100, Counting(0x00)}}},
        CapacityCase{"AllButTheLast", 0x200E, {{0x0100, Counting(0x00)}, {0x1FFE, Counting(0x10)}}},
        CapacityCase{
            "All",
            0x3100,
            {{0x0100, Counting(0x00)}, {0x1FFE, Counting(0x10)}, {0x30F0, Counting(0x20)}}}),
    [](const testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });

// ---- Addresses that are not flash ----

struct FlashCase {
    const char* name;
    std::string text;
    bool inFlash;
};

void PrintTo(const FlashCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashImageInFlashTest : public testing::TestWithParam<FlashCase> {};

TEST_P(FlashImageInFlashTest, DataBelow0x1000IsNotFlash) {
    TestInput input(GetParam().text);
    ImageBuild build;
    BuildImage(input, &build);
    ASSERT_TRUE(build.allocated);
    EXPECT_EQ(FlashImageInFlash(build.image), GetParam().inFlash);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FlashImageInFlashTest,
    testing::Values(FlashCase{"NoData", kHeader + kEnd, true},
                    FlashCase{"InformationMemory", "S1041000AA41\n", true},
                    FlashCase{"MainMemory", "S104FFFE00FE\n", true},
                    FlashCase{"RamAt0x0200", "S1040200AA4F\n" + std::string("S104FFFE00FE\n"),
                              false},
                    FlashCase{"LastByteBelowFlash", "S1040FFFAA43\n", false},
                    FlashCase{"RecordAcrossTheBoundary", "S1050FFFAABB87\n", false},
                    FlashCase{"Peripherals", "S1040128A52D\n", false},
                    FlashCase{"BootRom", "S1040C00AA45\n", false}),
    [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

} // namespace
