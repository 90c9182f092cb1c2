#include "tester/tester.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <cstdio>
#include <cstdlib>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "unknown"
#endif

LinkSettings gTesterSettings = {921600, 0, 0xAC, true};
int gTesterOperation = 0;

namespace {

// The byte of the write test; kept across passes, so the stream alternates without a break.
uint8_t gPattern = 0xAC;
bool gHelp = false; // -H: the usage, and nothing run

// Returns false after reporting an undefined switch.
bool TakeSwitch(const char* argument) {
    // A bare switch character has no letter and no value; never read past its end.
    const char* value = argument[1] != '\0' ? argument + 2 : argument + 1;
    const int letter = static_cast<unsigned char>(argument[1]) & 0xDF;
    if (letter == 'O') {
        gTesterOperation = LinkSwitchValue(value);
        return true;
    }
    if (letter == 'H' && *value == '\0') {
        gHelp = true;
        return true;
    }
    const int taken = LinkSwitch(letter, value, &gTesterSettings);
    if (taken < 0) {
        Say(SAY_ERROR, MSG_UNDEFINED_OPTION);
        LinkSayUndefined("pinrate", argument);
    }
    return taken == 1;
}

void WritePass() {
    for (int i = 0; i < TESTER_WRITE_COUNT; ++i) {
        LinkPut(gPattern);
        gPattern = static_cast<uint8_t>(gPattern ^ 0xAC);
    }
}

void ReadPass() {
    for (int i = 0; i < TESTER_READ_COUNT; ++i) {
        LinkReadTdo();
    }
}

} // namespace

int ParseTesterArgs(int argc, char** argv) {
    bool error = false;
    for (int i = 1; i < argc; ++i) {
        if (IsSwitchArgument(argv[i]) && !TakeSwitch(argv[i])) {
            error = true;
        }
        if (AdapterListAsked()) {
            return 0; // the program lists the adapters and ends; the rest is not read
        }
        if (IsSwitchArgument(argv[i])) {
            LinkSayValueApart("pinrate", argv[i], i + 1 < argc ? argv[i + 1] : nullptr, "BTAO");
        }
    }
    return error ? -1 : 0;
}

void PrintTesterUsage(const char* program) {
    Say(SAY_OUTPUT, MSG_TESTER_USAGE_1, PlatformShownName(program));
    const MessageId lines[] = {MSG_TESTER_USAGE_2, MSG_TESTER_USAGE_3, MSG_TESTER_USAGE_4};
    for (MessageId line : lines) {
        Say(SAY_OUTPUT, line);
    }
}

void TesterPasses() {
    for (;;) {
        // The look at the start of each pass: the keyboard's first, which also serves a Ctrl-Z
        // that came meanwhile; then a stop request or Escape ends the passes.
        const bool key = KeyAvailable();
        if (PlatformStopRequested() || (key && KeyRead() == KEY_ESCAPE)) {
            return;
        }
        uint32_t start = PlatformTickCount();
        if (gTesterOperation == 0) {
            WritePass();
        } else {
            ReadPass();
        }
        uint32_t elapsed = PlatformTickCount() - start;
        // Each figure is shown as its pass ends (the sink flushes), also when standard output
        // is not a terminal.
        Say(SAY_OUTPUT, MSG_PAST_TIME, static_cast<int>(elapsed));
        if (LinkAdapterLost()) {
            return; // the close says so; more passes would only time calls that fail
        }
    }
}

void TesterRun() {
    if (!LinkOpen(gTesterSettings)) {
        return; // the link has told why; no counter line
    }
    PlatformCatchStops(PLATFORM_STOPS_RAISE_SIGNAL);
    KeyboardBegin();
    TesterPasses();
    KeyboardEnd();
    LinkClose();
    // A signal that ended the passes ends the process now, with the adapter closed and its
    // latency timer restored.
    PlatformEndByStopSignal();
}

int TesterMain(int argc, char** argv) {
    switch (LinkHelpAsked(argc, argv)) {
    case HELP_FULL:
        PrintTesterUsage(argv[0]);
        return 0;
    case HELP_VERSION:
        Say(SAY_OUTPUT, MSG_VERSION, "pinrate", QUILLON_VERSION,
            "FTDI adapter bit-bang pin-rate tester");
        return 0;
    case HELP_NONE:
        break;
    }
    if (ParseTesterArgs(argc, argv) != 0 || gHelp) {
        PrintTesterUsage(argv[0]);
        return 0;
    }
    if (AdapterListAsked()) {
        AdapterList(); // and the end of the run: no pins are touched
        return 0;
    }
    TesterRun();
    return 0;
}
