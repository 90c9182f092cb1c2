// The programmer application: command line, entry and the programming run.
#pragma once

#include "link/link.h"

#include <cstdint>
#include <cstdio>

// The programmer's link settings; the options overwrite the baud rate and the latency.
extern LinkSettings gProgrammerSettings;

void PrintUsage();
int ParseArgs(int argc, char** argv, FILE** input);

// The programming run: identify, erase, check the erase, write and verify the image block by
// block, release the device. Reports every stage on standard output.
void ProgramDevice(FILE* input);
void ProgramImage(FILE* input);
void PrintStatus(uint16_t status, uint16_t index);
