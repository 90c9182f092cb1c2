// The progress text of a long operation: the longest of its forms that fits the room the
// terminal's line has left, down to nothing.
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Text(uint32_t done, uint32_t total, uint64_t elapsedMs, size_t room) {
    char text[160];
    ProgressText(done, total, elapsedMs, room, text, sizeof text);
    EXPECT_LE(std::strlen(text), room);
    return text;
}

TEST(Progress, TheLongestFormThatFits) {
    const struct {
        size_t room;
        const char* text;
    } forms[] = {
        {200, " [#########-----------]  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {67, " [#########-----------]  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {66, " [####------]  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {57, " [####------]  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {56, "  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {44, "  45% 108/239 blocks 0:12 elapsed, 0:15 left"},
        {43, " [####------]  45% 108/239 blocks"},
        {33, " [####------]  45% 108/239 blocks"},
        {32, "  45% 108/239 blocks"},
        {20, "  45% 108/239 blocks"},
        {19, "  45%"},
        {5, "  45%"},
        {4, ""},
        {0, ""},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(Text(108, 239, 12400, f.room), f.text) << f.room;
    }
}

TEST(Progress, TimesAndEnds) {
    // Nothing done yet: no estimate.
    EXPECT_EQ(Text(0, 64, 0, 200),
              " [--------------------]   0% 0/64 blocks 0:00 elapsed, --:-- left");
    EXPECT_EQ(Text(64, 64, 61000, 200),
              " [####################] 100% 64/64 blocks 1:01 elapsed, 0:00 left");
    // A read back of 9 minutes and more, and hours.
    EXPECT_EQ(Text(1, 240, 2300, 200),
              " [--------------------]   0% 1/240 blocks 0:02 elapsed, 9:09 left");
    EXPECT_EQ(Text(1, 3, 3600000, 200),
              " [######--------------]  33% 1/3 blocks 1:00:00 elapsed, 2:00:00 left");
    // More done than the total counts as all of it; no total shows nothing.
    EXPECT_EQ(Text(5, 4, 1000, 200),
              " [####################] 100% 4/4 blocks 0:01 elapsed, 0:00 left");
    EXPECT_EQ(Text(0, 0, 0, 200), "");
}

} // namespace
