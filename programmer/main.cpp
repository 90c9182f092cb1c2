#include "programmer/programmer.h"

#include "platform/platform.h"

int main(int argc, char** argv) {
    ConsoleInit();
    if (argc <= 1) {
        PrintUsage();
        return 0;
    }
    InputFile input;
    if (ParseArgs(argc, argv, &input) != 0) {
        RunFailed(OUTCOME_USAGE);
        return ProgramExitStatus();
    }
    if (OperationHelp()) {
        return 0;
    }
    WarnFlashClock(gProgrammerSettings.dwBaudRate);
    // A file that cannot be programmed is refused before the chip is touched: the run would
    // erase it first and find out only afterwards.
    if (!OperationTakesInput() || (InputProgrammable(input) && !StrictInputRefused(input))) {
        PlatformStopExitStatus(StrictMode() ? OUTCOME_INTERRUPTED : 0);
        PlatformCatchStops();
        if (LinkStart(gProgrammerSettings)) {
            RunOperation(input);
            LinkStop();
            PrintSkippedRecords();
        } else {
            RunFailed(OUTCOME_NO_ADAPTER);
        }
    }
    InputFileFree(&input);
    return ProgramExitStatus();
}
