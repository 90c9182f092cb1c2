#include "programmer/programmer.h"

#include "platform/platform.h"

int main(int argc, char** argv) {
    ConsoleInit();
    if (argc <= 1) {
        PrintUsage();
        return 0;
    }
    FILE* input = nullptr;
    if (ParseArgs(argc, argv, &input) != 0) {
        RunFailed(OUTCOME_USAGE);
        return ProgramExitStatus();
    }
    if (OperationHelp()) {
        return 0;
    }
    if (!StrictInputRefused(input)) {
        PlatformStopExitStatus(StrictMode() ? OUTCOME_INTERRUPTED : 0);
        PlatformCatchStops();
        if (LinkStart(gProgrammerSettings)) {
            RunOperation(input);
            LinkStop();
        } else {
            RunFailed(OUTCOME_NO_ADAPTER);
        }
    }
    if (input != nullptr) {
        std::fclose(input);
    }
    return ProgramExitStatus();
}
