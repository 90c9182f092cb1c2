// -W, hands-free: on one adapter, wait for a board, run the operation on it, report, wait for
// it to be taken out, and again, until a stop request.
#include "programmer/production.h"
#include "programmer/programmer.h"

#include "platform/platform.h"
#include "platform/say.h"

#include <string>

namespace {

bool gHandsFree = false;

// A board is looked for every half second; it has left after 2 s without an answer, so that a
// loose contact does not count it twice.
const uint64_t PROBE_US = 500000;
const uint64_t LEFT_AFTER_US = 2000000;

// Something answers on TDO: an MSP430 (0x89), or a device that the run then reports as the
// wrong one. A line that stays high (the pull-up, nothing there) or low answers nothing.
bool BoardAnswers() {
    const uint8_t identity = TargetProbe();
    return identity != 0xFF && identity != 0x00;
}

// Real time, which no simulated adapter takes over: the wait must cost the host nothing.
void WaitProbe() {
    PlatformWaitUntil(PlatformMicroseconds() + PROBE_US);
}

// False when a stop was requested first.
bool WaitForBoard() {
    while (!PlatformStopRequested()) {
        if (BoardAnswers()) {
            return true;
        }
        WaitProbe();
    }
    return false;
}

bool WaitUntilLeft() {
    uint64_t lastAnswer = PlatformMicroseconds();
    while (!PlatformStopRequested()) {
        const uint64_t now = PlatformMicroseconds();
        if (BoardAnswers()) {
            lastAnswer = now;
        } else if (now - lastAnswer >= LEFT_AFTER_US) {
            return true;
        }
        WaitProbe();
    }
    return false;
}

} // namespace

int HandsFreeSwitch(int letter, const char* value) {
    if (letter != 'W') {
        return -1;
    }
    if (*value != '\0') {
        Say(SAY_ERROR, MSG_HANDSFREE_VALUE, PlatformShownName(value));
        return 0;
    }
    gHandsFree = true;
    return 1;
}

bool HandsFree() {
    return gHandsFree;
}

void RunHandsFree(const InputFile& input) {
    Say(SAY_NOTE, MSG_HANDSFREE_WAITING);
    unsigned boards = 0, good = 0;
    while (!ProductionFailed() && WaitForBoard()) {
        ++boards;
        const uint64_t start = PlatformMicroseconds();
        BoardBegin();
        BoardOutcomeBegin();
        NoteChip(CHIP_UNCHANGED, BlockPassCounts{0, 0, 0});
        RunOperation(input);
        BoardEnd();
        const int outcome = BoardOutcomeNow();
        good += outcome == OUTCOME_OK ? 1 : 0;
        const uint16_t id = TargetConnectReport().identifier;
        char device[8] = "-";
        if (id != 0) {
            std::snprintf(device, sizeof device, "0x%04X", id);
        }
        Say(SAY_OUTPUT, MSG_HANDSFREE_BOARD, boards, OutcomeText(outcome), device,
            static_cast<double>(PlatformMicroseconds() - start) / 1e6);
        std::fflush(stdout);
        if (PlatformStopRequested() || LinkAdapterLost() || !WaitUntilLeft()) {
            break;
        }
    }
    const std::string tally = std::to_string(boards) + ", " + std::to_string(good) + " ok, " +
                              std::to_string(boards - good) + " failed";
    Say(SAY_OUTPUT, MSG_HANDSFREE_BOARDS, tally.c_str());
    std::fflush(stdout);
    AdapterRunReport("boards", tally.c_str());
}
