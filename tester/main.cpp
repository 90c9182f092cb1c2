#include "tester/tester.h"

#include "platform/platform.h"
#include "sim/sim_adapter.h"

int main(int argc, char** argv) {
    ConsoleInit();
    PlatformArguments(&argc, &argv);
    // The in-memory call record serves in-process tests; a measuring run on the simulated
    // adapter has no end and would grow it without bound (record=FILE still works).
    SimKeepRecord(false);
    return TesterMain(argc, argv);
}
