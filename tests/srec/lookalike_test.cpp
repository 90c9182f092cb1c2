// What a file of none of the formats is taken for, in the line that refuses it.
#include <gtest/gtest.h>

#include <string>

#include "srec_test_util.h"

namespace {

// The contents are a std::string so that a row can hold NUL bytes; such a row passes its length,
// since a bare literal would end at the first NUL. NulFirst counts 1 NUL, 10 characters and the
// newline: 12.
struct LookalikeCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and a valid
    // identifier part.
    const char* name;
    std::string file;
    MessageId lookalike;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type.
void PrintTo(const LookalikeCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class LookalikeTest : public testing::TestWithParam<LookalikeCase> {};

TEST_P(LookalikeTest, NamedForWhatItIs) {
    const LookalikeCase& c = GetParam();
    TestInput input(c.file);
    ASSERT_EQ(input.status, INPUT_READ);
    // S-records are the answer when no other format fits, even for an empty input, so this result
    // alone does not show that records were found.
    EXPECT_EQ(FormatDetect(input), IMAGE_FORMAT_SREC);
    EXPECT_EQ(SrecScan(input), CHECKSUM_UNKNOWN);
    EXPECT_EQ(FormatLookalike(input), c.lookalike) << MessageText(FormatLookalike(input));
}

// TiCoff2 has its bytes A0 00 at offset 20 (2 + 18), TiCoff0 at offset 0. In
// IhexWithoutGoodChecksum 01+00+10+00+41 is 52, which needs AE, not AF.
INSTANTIATE_TEST_SUITE_P(
    Files, LookalikeTest,
    testing::Values(
        LookalikeCase{"Empty", "", MSG_LOOKS_EMPTY},
        LookalikeCase{"BlankLines", "\n\r\n \t\n", MSG_LOOKS_BLANK},
        // A Ctrl-Z ends a text: nothing before it is no line.
        LookalikeCase{"CtrlZFirst",
                      "\x1A"
                      "S1030000FC\n",
                      MSG_LOOKS_BLANK},
        LookalikeCase{"TiCoff2",
                      std::string("\xC2\x00", 2) + std::string(18, '\x01') +
                          std::string("\xA0\x00", 2) + "rest",
                      MSG_LOOKS_TI_COFF},
        LookalikeCase{"TiCoff0", std::string("\xA0\x00", 2) + std::string(20, '\x02'),
                      MSG_LOOKS_TI_COFF},
        LookalikeCase{"NulFirst", std::string("\0S1030000FC\n", 12), MSG_LOOKS_BINARY},
        LookalikeCase{"ControlByte", "hello\x02world\n", MSG_LOOKS_BINARY},
        LookalikeCase{"Tektronix", "/0000100F0102030405060708090A0B0C0D0E0F1000\n",
                      MSG_LOOKS_TEKTRONIX},
        LookalikeCase{"TektronixExtended", "\n%4E6E280000000000000000\n",
                      MSG_LOOKS_TEKTRONIX_EXTENDED},
        LookalikeCase{"SrecordsThenOther", "S1030000FC\nx\n", MSG_LOOKS_BROKEN_SREC},
        LookalikeCase{"SrecordsAllBroken", "S1030000FA\nS1030000F9\n", MSG_LOOKS_BROKEN_SREC},
        LookalikeCase{"IhexWithoutGoodChecksum", ":0100100041AF\n", MSG_LOOKS_BROKEN_IHEX},
        LookalikeCase{"TitxtWithoutAddress", "@X100\n01 02\nq\n", MSG_LOOKS_BROKEN_TITXT},
        LookalikeCase{"OtherText", "int main(void) { return 0; }\n", MSG_LOOKS_TEXT}),
    [](const testing::TestParamInfo<LookalikeCase>& info) { return std::string(info.param.name); });
