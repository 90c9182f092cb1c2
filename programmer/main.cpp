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
        return 0;
    }
    WarnFlashClock(gProgrammerSettings.dwBaudRate);
    if (LinkStart(gProgrammerSettings)) {
        ProgramDevice(input);
        LinkStop();
    }
    std::fclose(input);
    return 0;
}
