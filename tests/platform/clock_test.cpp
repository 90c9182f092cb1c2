// The real-time clock the paced simulator keeps: a wait never ends before its time.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformClock, AWaitEndsNoEarlierThanAskedAndTheClockNeverGoesBack) {
    // Short waits, fine-grained ones and one beyond the system's timer tick; only the lower
    // bound is checked, which a busy machine cannot break.
    const uint64_t lengths[] = {0, 1, 150, 2500, 40000};
    uint64_t before = PlatformMicroseconds();
    for (uint64_t length : lengths) {
        const uint64_t until = PlatformMicroseconds() + length;
        PlatformWaitUntil(until);
        const uint64_t now = PlatformMicroseconds();
        EXPECT_GE(now, until) << length;
        EXPECT_GE(now, before);
        before = now;
    }
    PlatformWaitUntil(0); // a time already past returns at once
}

} // namespace
