// The input file reads as a Windows text-mode stream does: CR LF arrives as LF.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// fgets hands over at most 255 characters at a time, so a longer line arrives in pieces that are
// joined here. Each piece is appended as a C string, which drops whatever follows a NUL in it.
std::string ReadAll(FILE* f) {
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        text += buffer;
    }
    return text;
}

// mkstemp overwrites the six X's in place, so name must be a writable array. The caller unlinks
// the file.
std::string WriteTemp(const std::string& bytes) {
    char name[] = "/tmp/textfileXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

TEST(PlatformOpenText, FoldsCrLfAndKeepsOtherBytes) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"S1\r\nS9\r\n", "S1\nS9\n"},
        {"a\rb\r\r\n", "a\rb\r\n"}, // a CR alone stays
        {"no end\r", "no end\r"},
        {"", ""},
        {std::string("x\0y\r\n", 5), std::string("x\0y\n", 4)},
    };
    for (const Case& c : cases) {
        std::string path = WriteTemp(c.bytes);
        FILE* f = PlatformOpenText(path.c_str());
        ASSERT_NE(f, nullptr);
        std::string got;
        int ch;
        while ((ch = std::fgetc(f)) != EOF) {
            got += static_cast<char>(ch);
        }
        EXPECT_EQ(got, c.text);
        // Rewinding starts over, as the loader's three passes need.
        std::rewind(f);
        // ReadAll would return just "x" for "x\0y\n", so that text is compared by fgetc alone.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(ReadAll(f), c.text);
        }
        std::fclose(f);
        unlink(path.c_str());
    }
}

TEST(PlatformOpenText, RefusesWhatIsNotAReadableFile) {
    // On Linux fopen for reading succeeds on a directory, so null here takes more than passing on
    // its result.
    EXPECT_EQ(PlatformOpenText("/tmp"), nullptr);
    EXPECT_EQ(PlatformOpenText("/nonexistent/file.mot"), nullptr);
    EXPECT_EQ(PlatformOpenText(""), nullptr);
}

} // namespace
