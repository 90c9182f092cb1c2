// Replacing a file whole: what a run relies on when it is interrupted.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Folder : public ::testing::Test {
  protected:
    Folder() {
        char name[] = "/tmp/replaceXXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() override { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string File(const char* name) const { return path + "/" + name; }
    static void Put(const std::string& file, const std::string& text) {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    static std::string Get(const std::string& file) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) {
            return "<none>";
        }
        std::string text;
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
            text += static_cast<char>(c);
        }
        std::fclose(f);
        return text;
    }
    // The names in the folder, apart from the ones a test made itself.
    int Entries() const {
        std::string listing = path + "/listing";
        std::system(("ls -A '" + path + "' > '" + listing + "'").c_str());
        std::string text = Get(listing);
        int lines = 0;
        for (char c : text) {
            lines += c == '\n';
        }
        return lines - 1; // the listing itself
    }
    std::string path;
};

TEST_F(Folder, CommitReplacesTheFileWhole) {
    const std::string file = File("chip.mot");
    Put(file, "old\n");
    chmod(file.c_str(), 0640);
    PlatformReplacement out;
    ASSERT_NE(PlatformReplaceBegin(file.c_str(), &out), nullptr);
    std::fputs("new contents\n", out.file);
    EXPECT_EQ(Get(file), "old\n"); // nothing changes before the commit
    ASSERT_TRUE(PlatformReplaceCommit(file.c_str(), &out));
    EXPECT_EQ(Get(file), "new contents\n");
    EXPECT_EQ(Entries(), 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the old file's mode
}

TEST_F(Folder, NewFileGetsTheUsualMode) {
    const std::string file = File("new.mot");
    const mode_t mask = umask(022);
    PlatformReplacement out;
    ASSERT_NE(PlatformReplaceBegin(file.c_str(), &out), nullptr);
    ASSERT_TRUE(PlatformReplaceCommit(file.c_str(), &out));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Folder, AbandonLeavesTheOldFileAndNoTemporary) {
    const std::string file = File("chip.bin");
    Put(file, "old\n");
    PlatformReplacement out;
    ASSERT_NE(PlatformReplaceBegin(file.c_str(), &out), nullptr);
    std::fputs("half", out.file);
    PlatformReplaceAbandon(&out);
    EXPECT_EQ(Get(file), "old\n");
    EXPECT_EQ(Entries(), 1);
}

TEST_F(Folder, RefusedWhereNoFileCanBeWritten) {
    Put(File("readonly"), "x");
    chmod(File("readonly").c_str(), 0444);
    mkdir(File("adir").c_str(), 0755);
    for (const std::string& bad :
         {File("readonly"), File("adir"), File("missing/x.mot"), std::string("")}) {
        PlatformReplacement out;
        EXPECT_EQ(PlatformReplaceBegin(bad.c_str(), &out), nullptr) << bad;
        EXPECT_FALSE(PlatformReplaceable(bad.c_str())) << bad;
    }
    EXPECT_EQ(Get(File("readonly")), "x");
    EXPECT_EQ(Entries(), 2);
    EXPECT_TRUE(PlatformReplaceable(File("fresh").c_str()));
    EXPECT_EQ(Entries(), 2); // the probe leaves nothing
}

} // namespace
