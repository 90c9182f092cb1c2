// What the simulated adapter's record shows, for the link's tests.
#pragma once

#include "sim/sim_adapter.h"

#include <string>
#include <vector>

// The names of the calls recorded, in order.
inline std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const SimCall& call : SimRecord()) {
        names.push_back(call.name);
    }
    return names;
}

// The bytes of each FT_Write recorded.
inline std::vector<std::vector<uint8_t>> Writes() {
    std::vector<std::vector<uint8_t>> writes;
    for (const SimCall& call : SimRecord()) {
        if (call.name == "FT_Write") {
            writes.push_back(call.bytes);
        }
    }
    return writes;
}
