// Decoding of single lines: hex digits, record syntax and the checksum convention.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srec_test_util.h"

TEST(HexValue, DigitsOfBothCasesAndNothingElse) {
    // Covers all 256 byte values; where char is signed, those from 128 up reach HexValue as
    // negative numbers and must still give -1.
    for (int c = 0; c < 256; ++c) {
        const std::string digits = "0123456789abcdef";
        int expected = -1;
        if (c != 0 && digits.find(static_cast<char>(c)) != std::string::npos) {
            // The position in the string is the digit's value: 'b' stands at index 11.
            expected = static_cast<int>(digits.find(static_cast<char>(c)));
        } else if (c >= 'A' && c <= 'F') {
            expected = c - 'A' + 10;
        }
        EXPECT_EQ(HexValue(static_cast<char>(c)), expected) << "character " << c;
    }
}

// One line with the convention in force before it and everything the parser must leave behind.
// Mode -1 means not settled yet, 0 a sum of 0xFF, 1 a sum of 0x00.
struct ParseCase {
    const char* name;
    std::string line;
    ChecksumMode modeBefore;
    // Number of bytes decoded after the type digit, count and checksum included: S1050000DEAD6F
    // gives 6. It is 0 where the line holds no record and -1 where it is rejected.
    int result;
    ChecksumMode modeAfter;
    // Tells the two kinds of -1 apart: a wrong checksum is reported, a syntax error is not.
    bool message;
    std::vector<uint8_t> decoded; // type, then the bytes after the type digit; empty: unchecked
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class SrecParseLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(SrecParseLineTest, ResultModeMessageAndBytes) {
    const ParseCase& c = GetParam();
    SrecRecord record;
    // A copy, because the parser writes the settled convention through the pointer and the
    // parameter is const.
    ChecksumMode mode = c.modeBefore;
    Said said;
    int result = SrecParseLine(&record, c.line.c_str(), &mode);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(mode, c.modeAfter);
    EXPECT_EQ(CountChecksumMessages(said), c.message ? 1 : 0);
    // Counts the lines of any kind, so an unexpected message other than the checksum one fails
    // too.
    EXPECT_EQ(said.Lines().size(), c.message ? 1u : 0u) << said.Output() << said.Errors();
    if (!c.decoded.empty()) {
        // The type takes bytes[0], hence the extra one. A result of -1 becomes 0 here and can't
        // match a filled list, so the test stops before reading a record that was not decoded.
        ASSERT_EQ(c.decoded.size(), static_cast<size_t>(result) + 1);
        EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + c.decoded.size()), c.decoded);
    }
}

const std::string kOverlong = "S1" + std::string(300, 'A') + "\n";

// With the mode unknown, a sum of 0xFF settles 0 and a sum of 0x00 settles 1; any other, such as
// 0x12, returns the byte count and leaves the mode open without a message. Once settled, a sum
// that doesn't fit gives -1 and a message. "S9" has no bytes and so sums to 0, which fits mode 1
// but is reported in mode 0. A carriage return ends the record, whereas a space after the checksum
// makes the line invalid.
INSTANTIATE_TEST_SUITE_P(
    Lines, SrecParseLineTest,
    testing::Values(
        ParseCase{"UsualSumSettlesMode0",
                  "S1050000DEAD6F\n",
                  -1,
                  6,
                  0,
                  false,
                  {1, 0x05, 0x00, 0x00, 0xDE, 0xAD, 0x6F}},
        ParseCase{"ZeroSumSettlesMode1",
                  "S10501001122C7\n",
                  -1,
                  6,
                  1,
                  false,
                  {1, 0x05, 0x01, 0x00, 0x11, 0x22, 0xC7}},
        ParseCase{"OtherSumLeavesModeUnknown", "S104030044C7\n", -1, 5, -1, false, {}},
        ParseCase{"UsualSumInMode0",
                  "S20701234501020389\n",
                  0,
                  8,
                  0,
                  false,
                  {2, 0x07, 0x01, 0x23, 0x45, 0x01, 0x02, 0x03, 0x89}},
        ParseCase{"UsualSumInMode1IsReported", "S1050000DEAD6F\n", 1, -1, 1, true, {}},
        ParseCase{"ZeroSumInMode0IsReported", "S104020033C7\n", 0, -1, 0, true, {}},
        ParseCase{"UnknownModeValueFailsEverySum", "S1050000DEAD6F\n", 7, -1, 7, true, {}},
        ParseCase{"LowerCaseDigits",
                  "S1060020abcdef72\n",
                  0,
                  7,
                  0,
                  false,
                  {1, 0x06, 0x00, 0x20, 0xAB, 0xCD, 0xEF, 0x72}},
        ParseCase{"WithoutLineFeed", "S9030000FC", 0, 4, 0, false, {9, 0x03, 0x00, 0x00, 0xFC}},
        ParseCase{"CarriageReturnEndsRecord", "S9030000FC\r\n", 0, 4, 0, false, {}},
        ParseCase{"PrintableBytesBeforeS", "xy\x80S9030000FC\n", 0, 4, 0, false, {}},
        ParseCase{"EmptyLine", "\n", 0, 0, 0, false, {}},
        ParseCase{"EmptyString", "", -1, 0, -1, false, {}},
        ParseCase{"ControlBeforeS", "\tS9030000FC\n", 0, 0, 0, false, {}},
        ParseCase{"LowerCaseSHoldsNoRecord", "s9030000FC\n", 0, 0, 0, false, {}},
        ParseCase{"TypeAboveNine", "SA030000FC\n", -1, -1, -1, false, {}},
        ParseCase{"TypeBelowZero", "S/030000FC\n", -1, -1, -1, false, {}},
        ParseCase{"SAtEndOfLine", "S\n", -1, -1, -1, false, {}},
        ParseCase{"OddDigitCount", "S9030000F\n", 0, -1, 0, false, {}},
        ParseCase{"SpaceAfterChecksum", "S9030000FC \n", 0, -1, 0, false, {}},
        ParseCase{"NonHexDigit", "S9030G00FC\n", 0, -1, 0, false, {}},
        // A line without bytes has no checksum and must not decide the convention.
        ParseCase{"NoBytesLeavesModeUnknown", "S9\n", -1, 0, -1, false, {}},
        ParseCase{"NoBytesInMode1", "S9\n", 1, 0, 1, false, {}},
        ParseCase{"NoBytesInMode0IsReported", "S9\n", 0, -1, 0, true, {}},
        ParseCase{"LongerThanARecordBuffer", kOverlong, -1, -1, -1, false, {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });
