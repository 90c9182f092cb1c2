// The pieces of the production log and counter that can be checked alone: the SHA-256 against
// the standard's vectors and against coreutils' sha256sum, the CSV quoting, the counter's text.
#include "programmer/programmer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// hex holds 64 digits and the terminating NUL. The return reads it as a C string, so Sha256Hex has
// to write that NUL.
std::string Sha(const std::string& text) {
    char hex[65];
    Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), hex);
    return hex;
}

TEST(Sha256, StandardVectors) {
    EXPECT_EQ(Sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(Sha(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The lengths where the padding takes one block or two, and a file of several blocks.
TEST(Sha256, AgreesWithSha256sum) {
    if (std::system("sha256sum --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sha256sum not installed";
    }
    // The command given to popen spells this name out again, so the two must change together.
    const char* path = "sha256_probe.bin";
    // Padding adds at least 9 bytes: 55 + 9 = 64 fits one block and 56 needs two; 119 + 9 = 128
    // fits two and 120 needs three.
    for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 4099u}) {
        std::string data;
        for (size_t i = 0; i < length; ++i) {
            data += static_cast<char>((i * 131 + length) & 0xFF);
        }
        FILE* file = std::fopen(path, "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(data.data(), 1, data.size(), file);
        // Closing flushes the buffered bytes; without it sha256sum could read a short file.
        std::fclose(file);
        FILE* sum = popen("sha256sum sha256_probe.bin", "r");
        ASSERT_NE(sum, nullptr);
        char digest[65] = "";
        ASSERT_EQ(std::fscanf(sum, "%64s", digest), 1);
        pclose(sum);
        EXPECT_EQ(Sha(data), digest) << "length " << length;
    }
    std::remove(path);
}

TEST(Csv, QuotesOnlyWhatNeedsIt) {
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"", ""},
        {"blink.mot", "blink.mot"},
        {"a,b.mot", "\"a,b.mot\""},
        {"say \"hi\".mot", "\"say \"\"hi\"\".mot\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"\"", "\"\"\"\""},
        {"semi;colon 'single'", "semi;colon 'single'"},
    };
    for (const auto& c : cases) {
        // Starting from "x," shows that the field goes behind what the line already holds, and
        // that this stays unquoted.
        std::string line = "x,";
        CsvAppendField(&line, c.field);
        EXPECT_EQ(line, std::string("x,") + c.written) << c.field;
    }
}

// The result is 1 for a number that can be used, 0 for text that is not one, and -1 for a number
// above 4294967294.
TEST(Counter, TextIsOneDecimalNumber) {
    const struct {
        const char* text;
        int result;
        uint32_t next;
    } cases[] = {
        {"1", 1, 1},
        {"17\n", 1, 17},
        {"17\r\n", 1, 17},
        {"0042 \t\n\n", 1, 42},
        {"0", 1, 0},
        {"4294967294\n", 1, 4294967294u},
        {"4294967295\n", -1, 0}, // erased flash's value: never handed out
        {"99999999999999999999", -1, 0},
        {"", 0, 0},
        {"\n", 0, 0},
        {" 17", 0, 0},
        {"-1", 0, 0},
        {"+1", 0, 0},
        {"17 18", 0, 0},
        {"0x11", 0, 0},
        {"17a", 0, 0},
    };
    for (const auto& c : cases) {
        // 12345 is no case's number, so finding it afterwards shows that a refused text left next
        // untouched.
        uint32_t next = 12345;
        EXPECT_EQ(SerialParseCounter(c.text, std::strlen(c.text), &next), c.result) << c.text;
        EXPECT_EQ(next, c.result == 1 ? c.next : 12345u) << c.text;
    }
    // A NUL is no blank.
    uint32_t next = 0;
    // The length 2 takes in the NUL; strlen would stop before it and leave a valid "5".
    EXPECT_EQ(SerialParseCounter("5\0", 2, &next), 0);
}

} // namespace
