// The run's input and outputs told apart by identity. The platform layer keeps them for the
// whole process, so this test has a program of its own.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Put(const std::string& file, const std::string& text) {
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// The run's outputs by identity: the input file, and one file named by two outputs.
TEST(Outputs, TheInputAndAnotherOutputAreRefused) {
    char name[] = "/tmp/identityXXXXXX";
    const std::string folder = mkdtemp(name);
    auto File = [&](const char* leaf) { return folder + "/" + leaf; };
    Put(File("in.mot"), "S9030000FC\n");
    Put(File("other"), "x");
    symlink(File("in.mot").c_str(), File("alias").c_str());
    EXPECT_EQ(PlatformOutputClaim(File("other").c_str(), "vcd="), PLATFORM_OUTPUT_OK);
    EXPECT_EQ(PlatformOutputClaim(File("other").c_str(), "vcd="), PLATFORM_OUTPUT_OK); // again
    EXPECT_EQ(PlatformOutputCheck(File("other").c_str(), "record="), PLATFORM_OUTPUT_TAKEN);
    EXPECT_STREQ(PlatformOutputConflict(), "vcd=");
    PlatformFile other;
    ASSERT_EQ(PlatformOpenInput(File("other").c_str(), &other), PLATFORM_OPENED);
    EXPECT_FALSE(PlatformTakeInput(&other)); // an output of the run is no input
    PlatformCloseInput(&other);
    PlatformFile input;
    ASSERT_EQ(PlatformOpenInput(File("in.mot").c_str(), &input), PLATFORM_OPENED);
    EXPECT_TRUE(PlatformTakeInput(&input));
    PlatformCloseInput(&input);
    EXPECT_EQ(PlatformOutputCheck(File("in.mot").c_str(), "state="), PLATFORM_OUTPUT_IS_INPUT);
    EXPECT_EQ(PlatformOutputCheck(File("alias").c_str(), "state="), PLATFORM_OUTPUT_IS_INPUT);
    EXPECT_STRNE(PlatformOutputReason(PLATFORM_OUTPUT_IS_INPUT), "");
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
