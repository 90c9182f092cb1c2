// Names shown on the console: a crafted file name must not reach the terminal as its own
// escape sequence, and an ordinary name keeps its bytes.
#include "platform/paths_common.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    const char* utf8;  // as POSIX shows it
    const char* cp932; // as Windows shows the code page's bytes
};

const Case kCases[] = {
    {"plain.mot", "plain.mot", "plain.mot"},
    {"C:\\fw\\a b.mot", "C:\\fw\\a b.mot", "C:\\fw\\a b.mot"},
    {"a\x1b]0;pwned\x07"
     "b",
     "a\\x1b]0;pwned\\x07b", "a\\x1b]0;pwned\\x07b"},
    {"\x1b[2J\r\n\t", "\\x1b[2J\\x0d\\x0a\\x09", "\\x1b[2J\\x0d\\x0a\\x09"},
    {"del\x7f", "del\\x7f", "del\\x7f"},
    // UTF-8 letters stay; the C1 controls (CSI is U+009B) and bytes that are no UTF-8 do not.
    {"\xce\xa9\xce\xbc.mot", "\xce\xa9\xce\xbc.mot", "\xce\xa9\xce\xbc.mot"},
    {"nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\xc2\xa0sp"},
    {"csi\xc2\x9b"
     "31m",
     "csi\\xc2\\x9b31m",
     "csi\xc2\x9b"
     "31m"},
    {"bad\xff\xfe", "bad\\xff\\xfe", "bad\xff\xfe"},
    {"overlong\xc0\xaf", "overlong\\xc0\\xaf", "overlong\xc0\xaf"},
    {"lone\x80", "lone\\x80", "lone\x80"},
    {"cut\xe3\x81", "cut\\xe3\\x81", "cut\xe3\x81"},
    {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80", "surrogate\xed\xa0\x80"},
    // Code page 932: 0x81 0x40 (an ideographic space) and 0x83 0x9B lead and trail bytes stay.
    {"\x81\x40\x83\x9b", "\\x81@\\x83\\x9b", "\x81\x40\x83\x9b"},
};

TEST(ShownName, ControlCharactersAreEscapedOrdinaryNamesKept) {
    for (const Case& c : kCases) {
        std::string shown;
        PathEscapeShown(c.text, true, &shown);
        EXPECT_EQ(shown, c.utf8) << c.text;
        PathEscapeShown(c.text, false, &shown);
        EXPECT_EQ(shown, c.cp932) << c.text;
    }
}

#ifndef _WIN32
TEST(ShownName, PosixShowsTheEscapedUtf8Form) {
    for (const Case& c : kCases) {
        EXPECT_STREQ(PlatformShownName(c.text), c.utf8) << c.text;
    }
    const char* plain = "plain.mot";
    EXPECT_EQ(PlatformShownName(plain), plain); // not even copied
}
#endif

} // namespace
