// The console texts, checked against the programs' documented messages: the UTF-8 text as
// written, and the CP932 bytes read back through iconv (an independent code-page table).
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>

namespace {

// Checks message table entries against literal copies held here, from two sides: the UTF-8 text
// directly, and the CP932 text after iconv has turned it back into UTF-8. The ids split at
// MSG_FIRST_ENGLISH: those before it are expected in kTexts, while those from it up to MSG_COUNT
// must be non-empty ASCII and equal in both encodings. The last two tests pin one CP932 byte
// sequence without iconv's help, and the encoding MessageText picks on POSIX.
struct Expected {
    MessageId id;
    const char* text;
};

// The rows carry their ids, so their order is free, but a message added before MSG_FIRST_ENGLISH
// needs a row here or the count check in EveryTextIsThere fails.
const Expected kTexts[] = {
    {MSG_OPEN_ERROR, "open error\n"},
    {MSG_SET_BAUD_RATE_ERROR, "FT_SetBaudRate error\n"},
    {MSG_SET_BIT_MODE_ERROR, "FT_SetBitMode error\n"},
    {MSG_COUNTERS, "gdwTck=%u, gdwTdo=%u\n"},
    {MSG_USAGE_1, "usage : quillon <infile>"},
    {MSG_USAGE_2, "                  |"},
    {MSG_USAGE_3, "                  +--- 変換元MOTﾌｧｲﾙ"},
    {MSG_UNDEFINED_OPTION, "定義されていないｵﾌﾟｼｮﾝが設定されてます。\n"},
    {MSG_INPUT_TWICE, "入力ﾌｧｲﾙが多重指定されてます。\n"},
    {MSG_NO_INPUT, "入力ﾌｧｲﾙの指定がありません。\n"},
    {MSG_CANNOT_OPEN, "入力ﾌｧｲﾙ[%s]がｵｰﾌﾟﾝできません。\n"},
    {MSG_UNDEFINED_ADAPTER, "定義されていないｱﾀﾞﾌﾟﾀ[%s]が指定されてます。\n"},
    {MSG_CHECKSUM, "ﾁｪｯｸｻﾑに異常があります。\n"},
    {MSG_INITIALIZE_OK, "initialize OK\n"},
    {MSG_GET_DEVICE, "Get Device\n"},
    {MSG_ERASE_START, "Erase Start\n"},
    {MSG_ERASE_CHECK_HIGH, "Erase Check High address\n"},
    {MSG_ERASE_CHECK_LOW, "Erase Check low address\n"},
    {MSG_STATUS, "status = %d, index = %d\n"},
    {MSG_NOT_SREC, "指定されたﾌｧｲﾙはﾓﾄﾛｰﾗSﾌｫｰﾏｯﾄでありません。\n"},
    {MSG_NO_MEMORY, "作業用のﾒﾓﾘが確保できません。\n"},
    {MSG_WRITE, "write "},
    {MSG_DOT, "."},
    {MSG_DONE, " done."},
    {MSG_WRITE_FAILED, " ﾌﾗｯｼｭ･ﾒﾓﾘの書込みに失敗しました。"},
    {MSG_NEWLINE, "\n"},
    {MSG_ABOVE_RANGE, "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0xFFFF)を超えています。\n"},
    {MSG_BELOW_RANGE, "ﾌｧｲﾙのｱﾄﾞﾚｽが書込み範囲(0x1000)を下回っています。\n"},
    {MSG_INPUT_NOT_REGULAR, "通常のﾌｧｲﾙではありません。\n"},
    {MSG_INPUT_TOO_LARGE, "ﾌｧｲﾙが大きすぎます(上限16MiB)。\n"},
    {MSG_INPUT_READ_ERROR, "ﾌｧｲﾙの読込みに失敗しました。\n"},
    {MSG_SKIPPED_RECORDS, "読み飛ばしたﾚｺｰﾄﾞが%u件あります(最初は%u行目)。\n"},
    {MSG_TESTER_USAGE_1, "usage: %s [-on] [-bn] [-tn]\n"},
    {MSG_TESTER_USAGE_2, "            |     |     +--- Latency Timer value (2-255)\n"},
    {MSG_TESTER_USAGE_3, "            |     +--------- Baudrate (300-9216000)\n"},
    {MSG_TESTER_USAGE_4, "            +--------------- operation (0:write, 1:read)\n"},
    {MSG_PAST_TIME, "past time = %d\n"},
};

std::string FromCp932(const char* bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // iconv takes non-const input, hence the copy. Four output bytes for each input byte are
    // enough, since a one-byte half-width katakana grows to three bytes in UTF-8.
    std::string in(bytes), out(in.size() * 4 + 4, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &src, &inLeft, &dst, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts outLeft down by what it wrote. Six katakana bytes get 6 * 4 + 4 = 28 bytes of
    // room and fill 18, so outLeft ends at 10 and out shrinks to 18.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(Messages, EveryTextIsThere) {
    ASSERT_EQ(sizeof kTexts / sizeof kTexts[0], static_cast<size_t>(MSG_FIRST_ENGLISH));
    for (const Expected& e : kTexts) {
        EXPECT_STREQ(kMessages[e.id].utf8, e.text) << e.id;
        EXPECT_EQ(FromCp932(kMessages[e.id].cp932), e.text) << e.id;
    }
}

// The lines added since are English and ASCII, so one text serves every console.
TEST(Messages, EnglishTextsAreAsciiAndTheSameInBothEncodings) {
    for (int id = MSG_FIRST_ENGLISH; id < MSG_COUNT; ++id) {
        const MessageEntry& entry = kMessages[id];
        ASSERT_NE(entry.utf8, nullptr) << id;
        EXPECT_STREQ(entry.cp932, entry.utf8) << id;
        EXPECT_NE(entry.utf8[0], '\0') << id;
        for (const char* c = entry.utf8; *c != '\0'; ++c) {
            // Where char is signed, a byte such as 0x83 is negative and would pass the comparison
            // without the cast.
            EXPECT_TRUE(static_cast<unsigned char>(*c) < 0x80) << id << ": " << entry.utf8;
        }
    }
}

TEST(Messages, HalfWidthKatakanaAreSingleBytesInCp932) {
    // "ﾁｪｯｸｻﾑ" are six one-byte characters of code page 932.
    EXPECT_EQ(std::string(kMessages[MSG_CHECKSUM].cp932).substr(0, 6), "\xC1\xAA\xAF\xB8\xBB\xD1");
}

TEST(Messages, PosixBuildShowsUtf8) {
    EXPECT_STREQ(MessageText(MSG_NO_INPUT), kMessages[MSG_NO_INPUT].utf8);
}

} // namespace
