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
        return 0;
    }
    // A file that cannot be programmed is refused before the chip is touched: the run would
    // erase it first and find out only afterwards.
    if (InputProgrammable(input) && LinkStart(gProgrammerSettings)) {
        ProgramDevice(input);
        LinkStop();
        PrintSkippedRecords();
    }
    InputFileFree(&input);
    return 0;
}
