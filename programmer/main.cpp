#include "programmer/programmer.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"
#include "sim/sim_driver.h"

#include <cstdio>

namespace {

// A reader of the output that went away (quillon file.mot | head -1) does not end the run, which
// finishes the chip; the write errors it got instead are told here, where they can be seen.
void ReportLostOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Say(SAY_ERROR, MSG_OUTPUT_LOST);
    }
}

void WarnRates() {
    WarnFlashClock(gProgrammerSettings.dwBaudRate);
    if (gProgrammerSettings.fFast && OperationClocksFlash()) {
        WarnFastBusRate(gProgrammerSettings.dwBaudRate);
    }
}

// For the summary of a run of several adapters: the device identified.
void ReportDevice() {
    const uint16_t id = TargetConnectReport().identifier;
    if (id != 0) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", id);
        AdapterRunReport("device", text);
    }
}

// One board: the adapter opened, the operation, the adapter closed; the board's log line.
void RunBoard(const InputFile& input) {
    PlatformStopExitStatus(StrictMode() || AdapterRunIsChild() ? OUTCOME_INTERRUPTED : 0);
    PlatformCatchStops(PLATFORM_STOPS_EXIT_STATUS);
    if (!HandsFree()) {
        BoardBegin();
    }
    NoteChip(CHIP_UNCHANGED, BlockPassCounts{0, 0, 0});
    LinkSetQuickEnd(TellChipAtQuickEnd);
    if (LinkStart(gProgrammerSettings)) {
        if (HandsFree()) {
            RunHandsFree(input); // a log line for each board
        } else {
            RunOperation(input);
        }
        LinkStop();
        if (LinkImageNotSaved()) {
            RunFailed(OUTCOME_IMAGE_NOT_SAVED);
        }
        if (LinkAdapterLost() && !LinkLostAtClose()) {
            RunFailed(OUTCOME_NOT_RELEASED); // a loss before the end failed its step already
        }
        ReportDevice();
        PrintSkippedRecords();
        ReportLostOutput();
    } else {
        RunFailed(OUTCOME_NO_ADAPTER);
    }
    if (!HandsFree()) {
        BoardEnd();
    }
}

} // namespace

int main(int argc, char** argv) {
    AdapterRegister(kSimDriver); // -Asim: the simulated adapter and MSP430
    ConsoleInit();
    PlatformArguments(&argc, &argv);
    AdapterRunInit();
    if (argc <= 1) {
        PrintUsage();
        return 0;
    }
    switch (LinkHelpAsked(argc, argv)) {
    case HELP_FULL:
        PrintHelp();
        return 0;
    case HELP_VERSION:
        PrintVersion();
        return 0;
    case HELP_NONE:
        break;
    }
    InputFile input;
    if (ParseArgs(argc, argv, &input) != 0) {
        RunFailed(OUTCOME_USAGE);
        return ProgramExitStatus();
    }
    if (AdapterListAsked()) {
        return ListExitStatus(AdapterList()); // and the end of the run: no pins are touched
    }
    if (OperationHelp()) {
        return 0;
    }
    // With several adapters each run says so itself.
    if (!SeveralAdaptersNamed()) {
        WarnRates();
    }
    // A file that cannot be programmed is refused before the chip is touched: the run would
    // erase it first and find out only afterwards.
    int adapters = 0;
    if (!OperationTakesInput() || (InputProgrammable(input) && !StrictInputRefused(input))) {
        if (!ProductionPrepare(input) || (adapters = PlanAdapters()) < 0) {
            RunFailed(OUTCOME_USAGE);
        } else if (adapters > 1) {
            ProductionClose(); // each adapter's run opens the counter and the log itself
            const int status = RunAdapters(argc, argv);
            InputFileFree(&input);
            return status;
        } else {
            if (SeveralAdaptersNamed()) {
                WarnRates(); // "all" found one adapter
            }
            RunBoard(input);
        }
        ProductionClose();
    }
    InputFileFree(&input);
    return ProgramExitStatus();
}
