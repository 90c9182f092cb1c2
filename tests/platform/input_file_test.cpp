// The input file is opened only when it is a regular file, and never waits for a writer.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a uniquely named file holding exactly these bytes and returns its path; the caller has
// to unlink it. mkstemp fills in the X's of name in place, and the returned string is a copy that
// outlives the array.
std::string WriteTemp(const std::string& bytes) {
    char name[] = "/tmp/inputfileXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

// Asks for piece bytes at a time until a read gives no more; piece must not exceed the 64 bytes of
// buffer.
std::string ReadAll(PlatformFile* file, size_t piece) {
    std::string got;
    char buffer[64];
    long long n;
    while ((n = PlatformReadInput(file, buffer, piece)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    // The loop also ends on a negative result, so this tells a failed read from the end of the
    // file.
    EXPECT_EQ(n, 0);
    return got;
}

TEST(PlatformInput, ReadsTheBytesOfARegularFileAsTheyAre) {
    // The explicit length keeps the bytes after the embedded NUL; 11 counts the ten written here
    // and the literal's terminating NUL.
    const std::string bytes("S1\r\nx\0y\r\x1A\xFF", 11);
    std::string path = WriteTemp(bytes);
    // Against 11 bytes, 3 leaves a last piece of 2, and 64 asks for more than the file has.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
        PlatformFile file;
        ASSERT_EQ(PlatformOpenInput(path.c_str(), &file), PLATFORM_OPENED);
        EXPECT_EQ(ReadAll(&file, piece), bytes) << "pieces of " << piece;
        PlatformCloseInput(&file);
    }
    unlink(path.c_str());
}

TEST(PlatformInput, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char* path;
        PlatformOpenStatus status;
    } cases[] = {
        {"/tmp", PLATFORM_NOT_REGULAR},
        {"/dev/null", PLATFORM_NOT_REGULAR},
        {"/nonexistent/file.mot", PLATFORM_CANNOT_OPEN},
        {"", PLATFORM_CANNOT_OPEN},
    };
    for (const Case& c : cases) {
        PlatformFile file;
        EXPECT_EQ(PlatformOpenInput(c.path, &file), c.status) << c.path;
    }
}

// A FIFO without a writer would block a plain open for good; here it is refused at once.
TEST(PlatformInput, RefusesAFifoWithoutWaitingForAWriter) {
    char folder[] = "/tmp/inputfifoXXXXXX";
    // A fresh folder ensures the name is free, since mkfifo fails on an existing path.
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/pipe.mot";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    PlatformFile file;
    EXPECT_EQ(PlatformOpenInput(path.c_str(), &file), PLATFORM_NOT_REGULAR);
    // The FIFO goes first because rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
