// Files written at test time by GNU objcopy and srec_cat from patterned and random binaries:
// the loaded image must equal the binaries at their addresses and be erased elsewhere, and the
// size and the block map must be exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "srec_test_util.h"
#include "tool_files.h"

namespace {

// Selects the command syntax, the program path and the line ending that the test expects.
enum Tool { OBJCOPY, SREC_CAT };

// One run of an external tool: the binaries it gets, its extra options and what the loader must
// make of its output.
struct ToolCase {
    // Also the stem of the files in the work folder, so two cases with the same name would
    // overwrite each other's files.
    const char* name;
    Tool tool;
    std::vector<Piece> pieces; // objcopy takes the first only
    std::string options;
    std::vector<std::string> recordTypes; // types the file must hold, such as "S2"
    // False where the options make lines too long for the loader, so that the scan must refuse the
    // tool's output.
    bool accepted;
};

// Builds the shell command that turns the binaries into one S-record file. The inputs must be in
// the order of the case's pieces, because path i is paired with the address of piece i.
std::string ToolCommand(const ToolCase& c, const std::vector<std::string>& inputs,
                        const std::string& output) {
    std::string command;
    if (c.tool == OBJCOPY) {
        // A raw binary carries no address and would start at 0, so the piece's address is added on
        // the command line.
        command = Quoted(SREC_TEST_OBJCOPY) + " -I binary -O srec --change-addresses " +
                  Hex(c.pieces[0].address) + " " + c.options + " " + Quoted(inputs[0]) + " " +
                  Quoted(output);
    } else {
        command = Quoted(SREC_TEST_SREC_CAT);
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Each input has its own offset, which is how srec_cat joins several pieces, with or
            // without gaps, in one file.
            command += " " + Quoted(inputs[i]) + " -binary -offset " + Hex(c.pieces[i].address);
        }
        command += " -o " + Quoted(output) + " " + c.options;
    }
    return command;
}

bool HasRecordType(const std::string& file, const std::string& type) {
    // The first record has no line feed before it, so the start of the file is tested separately
    // from the later lines.
    return file.compare(0, type.size(), type) == 0 || file.find("\n" + type) != std::string::npos;
}

const char* ToolPath(Tool tool) {
    return tool == OBJCOPY ? SREC_TEST_OBJCOPY : SREC_TEST_SREC_CAT;
}

// Must share a namespace with ToolCase, because GoogleTest finds it by argument-dependent lookup.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class SrecToolTest : public testing::TestWithParam<ToolCase> {};

// The binaries written here are the reference: the tool converts them, the loader reads the
// result, and the image must give back the same bytes at the same addresses.
TEST_P(SrecToolTest, ImageEqualsTheBinaries) {
    const ToolCase& c = GetParam();
    // An empty path means the tool wasn't found at configure time; the case is then skipped
    // instead of failing.
    if (std::string(ToolPath(c.tool)).empty()) {
        GTEST_SKIP() << (c.tool == OBJCOPY ? "objcopy" : "srec_cat")
                     << " was not found when the build was configured";
    }
    std::vector<std::string> inputs;
    uint64_t size = 0;
    // Fills inputs and size as well as returning the spans, so it has to run before the command is
    // built.
    std::vector<Span> spans = WritePieces(c.name, c.pieces, &inputs, &size);
    std::string output = WorkPath(std::string(c.name) + ".srec");
    std::string command = ToolCommand(c, inputs, output);
    // Stops here on failure, since the output could be absent or left over from an earlier run.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::string file = ReadFile(output);
    // Makes sure that the tool really chose the record types the case is about; otherwise it could
    // pass without exercising them.
    for (const std::string& type : c.recordTypes) {
        EXPECT_TRUE(HasRecordType(file, type)) << "the file lacks " << type << " records";
    }
    // objcopy ends its lines with CR LF, srec_cat with LF alone.
    EXPECT_EQ(file.find("\r\n") != std::string::npos, c.tool == OBJCOPY);

    // The tag selects the constructor that reads a file; a string alone would be taken as the
    // file's contents.
    TestInput read(TestInput::FromPath{}, output);
    ASSERT_EQ(read.status, INPUT_READ);
    ImageBuild build;
    BuildImage(read, &build);
    // BuildImage stops after a refused scan, so there are no sizes or image to compare.
    if (!c.accepted) {
        EXPECT_EQ(build.mode, CHECKSUM_UNKNOWN);
        return;
    }
    ASSERT_EQ(build.mode, CHECKSUM_SUM_FF);
    EXPECT_EQ(build.sizePass, size);
    EXPECT_EQ(build.fillPass, size);
    EXPECT_EQ(build.sizeMessages, 0);
    EXPECT_EQ(build.fillMessages, 0);
    ExpectImageEquals(build, spans);
}

// An S1 line with n data bytes has 2 + 2 + 4 + 2n + 2 characters before its line ending: 254 for n
// = 122, but 256 for 123, which no longer fits one read of 255. S3 has four more address digits,
// so its limit is 120. SrecCatAcross16Bits runs from 0xFF00 to 0x100FF and needs S2 for its upper
// half. In SrecCatTwoPiecesWithGap the first piece ends at 0x812B, and everything up to 0x9F0F
// must read as erased.
INSTANTIATE_TEST_SUITE_P(
    Files, SrecToolTest,
    testing::Values(
        ToolCase{
            "ObjcopyS1Pattern", OBJCOPY, {{0x8000, 4096, PATTERN}}, "", {"S0", "S1", "S9"}, true},
        ToolCase{"ObjcopyS1WholeMainMemory", OBJCOPY, {{0x8000, 0x8000, RANDOM}}, "", {"S1"}, true},
        // The last record starts in block 0x13 and ends in block 0x14.
        ToolCase{"ObjcopyS1RecordsAcrossBlocks",
                 OBJCOPY,
                 {{0x1003, 1026, RANDOM}},
                 "--srec-len=100",
                 {"S1"},
                 true},
        ToolCase{"ObjcopyS1OneByteLines",
                 OBJCOPY,
                 {{0x1003, 1000, RANDOM}},
                 "--srec-len=1",
                 {"S1"},
                 true},
        // 254 characters: the longest S1 line that one read of 255 holds whole.
        ToolCase{"ObjcopyS1LongestLines",
                 OBJCOPY,
                 {{0x4000, 3000, RANDOM}},
                 "--srec-len=122",
                 {"S1"},
                 true},
        ToolCase{"ObjcopyS1LinesTooLong",
                 OBJCOPY,
                 {{0x4000, 3000, RANDOM}},
                 "--srec-len=123",
                 {"S1"},
                 false},
        ToolCase{
            "ObjcopyS2", OBJCOPY, {{0x01FF85, 5000, RANDOM}}, "--srec-len=32", {"S2", "S8"}, true},
        ToolCase{"ObjcopyForcedS3",
                 OBJCOPY,
                 {{0xF000, 4096, RANDOM}},
                 "--srec-forceS3",
                 {"S3", "S7"},
                 true},
        ToolCase{"ObjcopyForcedS3LongestLines",
                 OBJCOPY,
                 {{0x0100, 2000, PATTERN}},
                 "--srec-forceS3 --srec-len=120",
                 {"S3"},
                 true},
        ToolCase{"ObjcopyForcedS3LinesTooLong",
                 OBJCOPY,
                 {{0x0100, 2000, PATTERN}},
                 "--srec-forceS3 --srec-len=121",
                 {"S3"},
                 false},
        ToolCase{"ObjcopyS3Above24Bits", OBJCOPY, {{0x01000000, 600, PATTERN}}, "", {"S3"}, true},
        ToolCase{"SrecCatTwoPiecesWithGap",
                 SREC_CAT,
                 {{0x8000, 300, PATTERN}, {0x9F10, 777, RANDOM}},
                 "",
                 {"S0", "S1", "S5"},
                 true},
        ToolCase{"SrecCatAcross16Bits", SREC_CAT, {{0xFF00, 512, RANDOM}}, "", {"S1", "S2"}, true},
        ToolCase{"SrecCatS2", SREC_CAT, {{0x23456, 2000, RANDOM}}, "", {"S2", "S5"}, true},
        ToolCase{"SrecCatS3LongLines",
                 SREC_CAT,
                 {{0x8000, 1000, RANDOM}, {0xC001, 1, RANDOM}},
                 "-address-length=4 -obs=100",
                 {"S3", "S5"},
                 true},
        ToolCase{"SrecCatAdjacentPieces",
                 SREC_CAT,
                 {{0x1000, 0x100, PATTERN}, {0x1100, 50, RANDOM}},
                 "",
                 {"S1"},
                 true}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// The same limit as the hand-written S3 record, here with a real tool's file: 256 bytes from
// 0xFFFFFF00 end exactly at 0x100000000.
TEST(SrecTools, ObjcopyImageEndingAtTopOf32BitsSizesAbove32Bits) {
    if (std::string(SREC_TEST_OBJCOPY).empty()) {
        GTEST_SKIP() << "objcopy was not found when the build was configured";
    }
    std::string input = WorkPath("TopOf32Bits.bin");
    std::string output = WorkPath("TopOf32Bits.srec");
    // MakeBytes ignores the piece's address, so 0 will do; the real one is given to objcopy below.
    // The contents are not compared, only the size is.
    WriteFile(input, MakeBytes({0, 256, RANDOM}, 7));
    std::string command = Quoted(SREC_TEST_OBJCOPY) +
                          " -I binary -O srec --change-addresses 0xFFFFFF00 " + Quoted(input) +
                          " " + Quoted(output);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TestInput read(TestInput::FromPath{}, output);
    ASSERT_EQ(read.status, INPUT_READ);
    ChecksumMode mode = SrecScan(read);
    ASSERT_EQ(mode, CHECKSUM_SUM_FF);
    // Only the size pass runs, because an image of this size would take more than 4 GiB.
    uint64_t size = SrecLoad(read, nullptr, nullptr, 0, 0, &mode, nullptr);
    EXPECT_EQ(size, uint64_t{0x100000000});
    EXPECT_FALSE(FlashImageInTargetRange(size));
}
