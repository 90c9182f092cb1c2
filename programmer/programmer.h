// The programmer application: command line, entry and the programming run.
#pragma once

#include "link/link.h"

#include <cstdint>
#include <cstdio>

// The programmer's link settings; the options overwrite the baud rate and the latency.
extern LinkSettings gProgrammerSettings;

void PrintUsage();
int ParseArgs(int argc, char** argv, FILE** input);
