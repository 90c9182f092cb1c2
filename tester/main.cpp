/*
 * Prepares the process, then exits with TesterMain's result.
 */
#include "tester/tester.h"

#include "platform/platform.h"
#include "sim/sim_driver.h"

int main(int argc, char** argv) {
    AdapterRegister(kSimDriver); // -Asim: the simulated adapter
    ConsoleInit();
    // Can replace both values, so it precedes TesterMain.
    PlatformArguments(&argc, &argv);
    return TesterMain(argc, argv);
}
