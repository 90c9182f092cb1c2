// Replacing a file whole: what a run relies on when it is interrupted.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the platform's file replacement against real files in a temporary folder, made fresh for
// each test and removed afterwards. A replacement starts with PlatformReplaceBegin, takes its
// contents through the FILE that opens, and ends in PlatformReplaceCommit or
// PlatformReplaceAbandon. The tests then look at contents, modes, kinds of file and the number of
// names in the folder, where a leftover temporary would show. The Outputs tests reuse the fixture
// for the rule on which paths may be written, the second check at the commit, writing in place and
// the lock file.
class Folder : public ::testing::Test {
  protected:
    Folder() {
        char name[] = "/tmp/replaceXXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // pointer to a literal.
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
            // Keeps a missing file apart from an empty one, which reads as "".
            return "<none>";
        }
        std::string text;
        // c is an int so that a 0xFF byte in the file is not taken for EOF.
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
            text += static_cast<char>(c);
        }
        std::fclose(f);
        return text;
    }
    // The names in the folder, apart from the ones a test made itself.
    int Entries() const {
        std::string listing = path + "/listing";
        // The shell creates the listing before ls runs, so the listing names itself on the first
        // call as on later ones. With -A, names starting with a dot are listed too, so a hidden
        // temporary would be counted.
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
    // 0640 is neither the 0600 that mkstemp gives nor the 0644 of a new file under umask 022, so
    // finding it after the commit means the old mode was carried over.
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
    // The mask decides the mode expected below: 0666 without the bits of 022 is 0644. It belongs
    // to the whole process, so it is put back, but only after the commit, to cover both steps of
    // the replacement.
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
    // The one name is chip.bin; a temporary left behind would make it two.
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

// ---- The output rule: what may be written, and what never is ----
namespace {

// Adds nothing to Folder; it gives the tests below a suite name of their own.
class Outputs : public Folder {};

TEST_F(Outputs, OnlyAMissingOrRegularWritableFileIsTaken) {
    Put(File("plain"), "x");
    Put(File("readonly"), "x");
    chmod(File("readonly").c_str(), 0444);
    mkdir(File("adir").c_str(), 0755);
    // Nobody has this FIFO open for reading, so a plain blocking open for writing would hang the
    // test. The check has to recognise it without waiting.
    mkfifo(File("fifo").c_str(), 0600);
    symlink(File("plain").c_str(), File("tofile").c_str());
    symlink(File("gone").c_str(), File("dangling").c_str());
    symlink("/dev/null", File("tonull").c_str());
    symlink(File("fifo").c_str(), File("tofifo").c_str());
    const struct {
        std::string path;
        PlatformOutputFault fault;
    } cases[] = {
        {File("fresh"), PLATFORM_OUTPUT_OK},
        {File("plain"), PLATFORM_OUTPUT_OK},
        {File("tofile"), PLATFORM_OUTPUT_OK},
        {"", PLATFORM_OUTPUT_NO_NAME},
        {File("adir"), PLATFORM_OUTPUT_FOLDER},
        {File("fifo"), PLATFORM_OUTPUT_FIFO},
        {File("tofifo"), PLATFORM_OUTPUT_FIFO},
        {"/dev/null", PLATFORM_OUTPUT_DEVICE},
        {File("tonull"), PLATFORM_OUTPUT_DEVICE},
        {File("dangling"), PLATFORM_OUTPUT_DANGLING_LINK},
        {File("readonly"), PLATFORM_OUTPUT_READ_ONLY},
        {File("missing/x.mot"), PLATFORM_OUTPUT_NO_FOLDER},
        {File("plain/x.mot"), PLATFORM_OUTPUT_NO_FOLDER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformOutputCheck(c.path.c_str(), "test"), c.fault) << c.path;
        PlatformReplacement out;
        // Begin must come to the same verdict as the check alone, for each path and with the same
        // fault.
        const bool begun = PlatformReplaceBegin(c.path.c_str(), &out, "test") != nullptr;
        EXPECT_EQ(begun, c.fault == PLATFORM_OUTPUT_OK) << c.path;
        if (begun) {
            // A replacement that has begun must be ended, or its temporary would upset the count
            // at the end.
            PlatformReplaceAbandon(&out);
        } else {
            EXPECT_EQ(out.fault, c.fault) << c.path;
            EXPECT_STRNE(PlatformReplaceReason(&out), "") << c.path;
        }
    }
    struct stat st;
    // A rename onto /dev/null would have left a regular file there; lstat looks at the name
    // itself.
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The eight are plain, readonly, adir, fifo and the four links. Neither fresh nor gone, the
    // target of the dangling link, may have appeared.
    EXPECT_EQ(Entries(), 8); // nothing made, nothing left
}

// The link stays a link: the file it leads to takes the new contents.
TEST_F(Outputs, ALinkIsFollowedAndStaysALink) {
    mkdir(File("real").c_str(), 0755);
    Put(File("real/chip.mot"), "old\n");
    // A relative target counts from the folder the link is in, not from the working directory, so
    // following it takes joining the two.
    symlink("real/chip.mot", File("link.mot").c_str());
    PlatformReplacement out;
    ASSERT_NE(PlatformReplaceBegin(File("link.mot").c_str(), &out, "test"), nullptr);
    std::fputs("new\n", out.file);
    ASSERT_TRUE(PlatformReplaceCommit(File("link.mot").c_str(), &out));
    struct stat st;
    // stat would follow the link and report a regular file whether or not the link had survived.
    ASSERT_EQ(lstat(File("link.mot").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Get(File("real/chip.mot")), "new\n");
    EXPECT_EQ(Entries(), 2);
}

// What the path became during a long run is looked at again just before the rename.
TEST_F(Outputs, TheCommitChecksThePathAgain) {
    Put(File("a"), "a\n");
    Put(File("b"), "b\n");
    const struct {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; the paths they
        // work on come in as arguments.
        void (*change)(const std::string& path, const std::string& other);
        PlatformOutputFault fault;
    } cases[] = {
        {"became a FIFO",
         [](const std::string& path, const std::string&) {
             unlink(path.c_str());
             mkfifo(path.c_str(), 0600);
         },
         PLATFORM_OUTPUT_FIFO},
        {"became a link elsewhere",
         [](const std::string& path, const std::string& other) {
             unlink(path.c_str());
             symlink(other.c_str(), path.c_str());
         },
         PLATFORM_OUTPUT_CHANGED},
    };
    for (const auto& c : cases) {
        const std::string path = File("target");
        // The first case leaves a FIFO at target, and without this Put would wait there for a
        // reader in the second. In the first round there is nothing to remove, and the failed
        // unlink does not matter.
        unlink(path.c_str());
        Put(path, "old\n");
        PlatformReplacement out;
        ASSERT_NE(PlatformReplaceBegin(path.c_str(), &out, "test"), nullptr);
        std::fputs("new\n", out.file);
        c.change(path, File("b"));
        EXPECT_FALSE(PlatformReplaceCommit(path.c_str(), &out)) << c.what;
        EXPECT_EQ(out.fault, c.fault) << c.what;
    }
    // A commit that followed the new link would have put the new text into b.
    EXPECT_EQ(Get(File("b")), "b\n");
    EXPECT_EQ(Entries(), 3); // a, b, target: no temporary left
}

// A file written in place never waits on a FIFO and truncates only a file that passed.
TEST_F(Outputs, WrittenInPlaceOnlyOnceChecked) {
    mkfifo(File("fifo").c_str(), 0600);
    Put(File("plain"), "old contents\n");
    PlatformOutputFault fault;
    int error = 0;
    EXPECT_EQ(PlatformOpenOutput(File("fifo").c_str(), "test", false, &fault, &error), nullptr);
    EXPECT_EQ(fault, PLATFORM_OUTPUT_FIFO);
    FILE* f = PlatformOpenOutput(File("plain").c_str(), "test", false, &fault, &error);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    // The new text is shorter than the old, so an exact match shows the truncation: without it the
    // file would read "new\ncontents\n".
    EXPECT_EQ(Get(File("plain")), "new\n");
}

// The lock beside a file: one holder at a time, the lock file never replaced.
TEST_F(Outputs, TheLockBesideAFileHasOneHolder) {
    const std::string image = File("chip.bin");
    PlatformLock first = {-1}, second = {-1};
    ASSERT_EQ(PlatformTryLockBeside(image.c_str(), false, &first), PLATFORM_LOCK_HELD);
    // Both attempts come from the same process, and the second must still be refused. POSIX record
    // locks taken with fcntl belong to the process and would not conflict here.
    EXPECT_EQ(PlatformTryLockBeside(image.c_str(), false, &second), PLATFORM_LOCK_BUSY);
    EXPECT_EQ(Get(image), "<none>"); // the lock makes no image
    PlatformUnlock(&first);
    ASSERT_EQ(PlatformTryLockBeside(image.c_str(), true, &second), PLATFORM_LOCK_HELD);
    PlatformUnlock(&second);
    EXPECT_EQ(Get(image + ".lock"), ""); // left in place, empty
    PlatformUnlock(&second);             // twice is harmless
    unlink((image + ".lock").c_str());
    mkfifo((image + ".lock").c_str(), 0600);
    // Something other than a usable lock file in its place is a failure, not a busy lock, and the
    // call must not wait on the FIFO.
    EXPECT_EQ(PlatformTryLockBeside(image.c_str(), false, &first), PLATFORM_LOCK_FAILED);
}

} // namespace
