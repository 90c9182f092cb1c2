// The programmer's operations (identify, erase only, verify only, read back, and the full run
// beside them) on the simulated adapter and MSP430, each in a fresh process of the benchmark:
// the program keeps the operation it was given in module state, for its one run.
#pragma once

#include "bench/wire_model.h"

#include <cstdint>
#include <string>
#include <vector>

struct OperationFigures {
    bool ok = false;
    std::string failure;
    double cpuNs = 0, wallNs = 0, modelNs = 0, pairNs = 0;
    uint64_t timedCalls = 0, bytes = 0, samples = 0, writes = 0;
};

struct OperationCase {
    std::string name;
    uint64_t blocks;  // blocks the operation takes (written, verified or read)
    WireCount expect; // the traffic the layers' byte costs imply
};

// The operations measured, in the order of the table.
std::vector<OperationCase> OperationCases();

// One run of case index in a fresh process (this program with --operation).
OperationFigures MeasureOperation(size_t index);

// The child's side: "--operation <index> <figures file>". Returns the exit status.
int OperationChild(int argc, char** argv);
