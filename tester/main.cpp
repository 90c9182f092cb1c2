#include "tester/tester.h"

#include "platform/platform.h"

int main(int argc, char** argv) {
    ConsoleInit();
    PlatformArguments(&argc, &argv);
    return TesterMain(argc, argv);
}
