// Placeholder until the device model lands: nothing is attached to the pins.
#include "sim/sim_adapter.h"

#include <cstdio>

SimPinTarget* SimCreateDevice(const std::vector<std::string>& options, bool* failed) {
    for (const std::string& option : options) {
        if (option != "target=none") {
            std::fprintf(stderr, "sim: unknown option '%s'\n", option.c_str());
            *failed = true;
        }
    }
    return nullptr;
}
