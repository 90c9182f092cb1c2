// Intel HEX, TI-TXT and ELF files written at test time by GNU objcopy, srec_cat and GNU ld
// from patterned and random binaries: the format is told by content, and the loaded image must
// equal the binaries at their addresses and be erased elsewhere, with exact size and block map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "srec_test_util.h"
#include "tool_files.h"

namespace {

enum FormatTool { OBJCOPY_IHEX, SREC_CAT_INTEL, SREC_CAT_TITXT, LD_ELF };

struct FormatToolCase {
    const char* name;
    FormatTool tool;
    std::vector<Piece> pieces; // objcopy takes the first only
    std::string options;
    std::vector<std::string> marks; // texts the file must hold, such as a record type
};

const char* ToolPath(FormatTool tool) {
    switch (tool) {
    case OBJCOPY_IHEX:
        return SREC_TEST_OBJCOPY;
    case SREC_CAT_INTEL:
    case SREC_CAT_TITXT:
        return SREC_TEST_SREC_CAT;
    case LD_ELF:
        return SREC_TEST_LD;
    }
    return "";
}

std::string Shell(const std::string& command) {
    return std::system(command.c_str()) == 0 ? "" : command;
}

// GNU ld makes an executable in which each binary is the file image of a segment loaded at
// the piece's address while it runs at another (the physical and virtual addresses differ);
// the first segment carries memory beyond its file bytes, as bss. Only the machine field is
// then set to the MSP430's, since ld knows no MSP430 here.
std::string LinkElf(const FormatToolCase& c, const std::vector<std::string>& inputs,
                    const std::string& output) {
    std::string ld = Quoted(SREC_TEST_LD) + " -m elf_i386 ";
    // One segment a piece: left to itself ld would join near pieces into one segment, the gap
    // between them written out as zeros.
    std::string phdrs = "PHDRS {\n";
    std::string script = "SECTIONS {\n";
    std::string objects;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string object = inputs[i] + ".o";
        std::string failed =
            Shell(ld + "-r -b binary " + Quoted(inputs[i]) + " -o " + Quoted(object));
        if (!failed.empty()) {
            return failed;
        }
        std::string segment = "p" + std::to_string(i);
        phdrs += "  " + segment + " PT_LOAD;\n";
        script += "  .piece" + std::to_string(i) + " " + Hex(0x20000000 + c.pieces[i].address) +
                  " : AT(" + Hex(c.pieces[i].address) + ") { " + Quoted(object) +
                  "(.data) } :" + segment + "\n";
        if (i == 0) {
            script += "  .bss0 (NOLOAD) : { . += 0x80; } :p0\n";
        }
        objects += " " + Quoted(object);
    }
    script = phdrs + "}\n" + script + "  /DISCARD/ : { *(*) }\n}\n";
    std::string scriptPath = output + ".ld";
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    std::string failed = Shell(ld + "-T " + Quoted(scriptPath) + " -o " + Quoted(output) + objects);
    if (!failed.empty()) {
        return failed;
    }
    std::string elf = ReadFile(output);
    elf[18] = 105; // e_machine, little-endian
    elf[19] = 0;
    WriteFile(output, std::vector<uint8_t>(elf.begin(), elf.end()));
    return "";
}

// Returns the command that failed, or an empty string.
std::string MakeFile(const FormatToolCase& c, const std::vector<std::string>& inputs,
                     const std::string& output) {
    if (c.tool == LD_ELF) {
        return LinkElf(c, inputs, output);
    }
    if (c.tool == OBJCOPY_IHEX) {
        return Shell(Quoted(SREC_TEST_OBJCOPY) + " -I binary -O ihex --change-addresses " +
                     Hex(c.pieces[0].address) + " " + c.options + " " + Quoted(inputs[0]) + " " +
                     Quoted(output));
    }
    std::string command = Quoted(SREC_TEST_SREC_CAT);
    for (size_t i = 0; i < inputs.size(); ++i) {
        command += " " + Quoted(inputs[i]) + " -binary -offset " + Hex(c.pieces[i].address);
    }
    command += " -o " + Quoted(output) +
               (c.tool == SREC_CAT_INTEL ? " -intel " : " -texas_instruments_text ") + c.options;
    return Shell(command);
}

ImageFormat Expected(FormatTool tool) {
    switch (tool) {
    case OBJCOPY_IHEX:
    case SREC_CAT_INTEL:
        return IMAGE_FORMAT_IHEX;
    case SREC_CAT_TITXT:
        return IMAGE_FORMAT_TITXT;
    case LD_ELF:
        return IMAGE_FORMAT_ELF;
    }
    return IMAGE_FORMAT_SREC;
}

uint64_t Load(ImageFormat format, const InputFile& file, uint8_t* image, uint8_t* map,
              uint64_t capacity, LoadStats* stats) {
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    return FormatLoad(format, file, image, map, capacity, &mode, stats, true);
}

void PrintTo(const FormatToolCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class FormatToolTest : public testing::TestWithParam<FormatToolCase> {};

TEST_P(FormatToolTest, ImageEqualsTheBinaries) {
    const FormatToolCase& c = GetParam();
    if (std::string(ToolPath(c.tool)).empty()) {
        GTEST_SKIP() << "the tool was not found when the build was configured";
    }
    std::vector<std::string> inputs;
    uint64_t size = 0;
    std::vector<Span> spans = WritePieces(c.name, c.pieces, &inputs, &size);
    std::string output = WorkPath(std::string(c.name) + ".out");
    ASSERT_EQ(MakeFile(c, inputs, output), "");

    const std::string bytes = ReadFile(output);
    for (const std::string& mark : c.marks) {
        EXPECT_NE(bytes.find(mark), std::string::npos) << "the file lacks " << mark;
    }
    // Read as the programmer reads it: from the path, with both views.
    TestInput file(TestInput::FromPath{}, output);
    ASSERT_EQ(file.status, INPUT_READ);
    ImageFormat format = FormatDetect(file);
    ASSERT_EQ(format, Expected(c.tool));
    ImageBuild build;
    LoadStats stats = {99, 99};
    Said said;
    build.sizePass = Load(format, file, nullptr, nullptr, 0, &stats);
    build.allocated = FlashImageAlloc(&build.image, build.sizePass) == 0;
    ASSERT_TRUE(build.allocated);
    build.fillPass =
        Load(format, file, build.image.bytes, build.image.map.blocks, build.sizePass, &stats);
    EXPECT_TRUE(said.Lines().empty()) << said.Output() << said.Errors();
    EXPECT_EQ(stats.skipped, 0u);
    EXPECT_EQ(build.sizePass, size);
    EXPECT_EQ(build.fillPass, size);
    ExpectImageEquals(build, spans);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FormatToolTest,
    testing::Values(
        // objcopy writes 16 data bytes a record, CR LF, and a start address (type 03).
        FormatToolCase{"ObjcopyIhexPattern",
                       OBJCOPY_IHEX,
                       {{0x8000, 4096, PATTERN}},
                       "",
                       {":10800000", "\r\n", ":00000001FF"}},
        FormatToolCase{
            "ObjcopyIhexWholeMainMemory", OBJCOPY_IHEX, {{0x8000, 0x8000, RANDOM}}, "", {}},
        FormatToolCase{
            "ObjcopyIhexOddStartAcrossBlocks", OBJCOPY_IHEX, {{0x1003, 1026, RANDOM}}, "", {}},
        // Past 0xFFFF objcopy goes on with a segment base record (type 02).
        FormatToolCase{"ObjcopyIhexAcross16Bits",
                       OBJCOPY_IHEX,
                       {{0xFF00, 600, RANDOM}},
                       "",
                       {":020000021000EC"}},
        // srec_cat writes 32 data bytes a record, LF, and linear base records (type 04).
        FormatToolCase{"SrecCatIntelTwoPiecesWithGap",
                       SREC_CAT_INTEL,
                       {{0x8000, 300, PATTERN}, {0x9F10, 777, RANDOM}},
                       "",
                       {":020000040000FA"}},
        FormatToolCase{"SrecCatIntelLongestRecords",
                       SREC_CAT_INTEL,
                       {{0x4001, 3000, RANDOM}},
                       "-obs=255",
                       {":FF4001"}},
        FormatToolCase{"SrecCatIntelAcross16Bits",
                       SREC_CAT_INTEL,
                       {{0xFF00, 512, RANDOM}},
                       "",
                       {":020000040001F9"}},
        FormatToolCase{"SrecCatIntelAbove24Bits",
                       SREC_CAT_INTEL,
                       {{0x01000000, 600, PATTERN}},
                       "",
                       {":020000040100F9"}},
        FormatToolCase{"SrecCatIntel16BitAddresses",
                       SREC_CAT_INTEL,
                       {{0xF000, 0xF00, RANDOM}, {0xFFFE, 2, RANDOM}},
                       "-address-length=2",
                       {}},
        FormatToolCase{"SrecCatTitxtTwoPiecesWithGap",
                       SREC_CAT_TITXT,
                       {{0x1000, 0x80, RANDOM}, {0xC123, 77, RANDOM}},
                       "",
                       {"@1000\n", "@C123\n", "\nq\n"}},
        FormatToolCase{"SrecCatTitxtAdjacentPieces",
                       SREC_CAT_TITXT,
                       {{0x1000, 0x100, PATTERN}, {0x1100, 50, RANDOM}},
                       "",
                       {}},
        FormatToolCase{
            "SrecCatTitxtWholeMainMemory", SREC_CAT_TITXT, {{0x8000, 0x8000, RANDOM}}, "", {}},
        FormatToolCase{"SrecCatTitxtAcross16Bits", SREC_CAT_TITXT, {{0xFF00, 512, RANDOM}}, "", {}},
        FormatToolCase{"LdElfTwoSegmentsWithBss",
                       LD_ELF,
                       {{0x8000, 300, PATTERN}, {0x9F10, 777, RANDOM}},
                       "",
                       {}},
        FormatToolCase{"LdElfInformationMainAndVectors",
                       LD_ELF,
                       {{0x1000, 0x100, RANDOM}, {0xC000, 0x3000, RANDOM}, {0xFFE0, 32, RANDOM}},
                       "",
                       {}},
        FormatToolCase{"LdElfWholeMainMemory", LD_ELF, {{0x8000, 0x8000, RANDOM}}, "", {}}),
    [](const testing::TestParamInfo<FormatToolCase>& info) {
        return std::string(info.param.name);
    });
