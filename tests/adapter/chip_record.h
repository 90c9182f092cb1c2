// The emulated chip's own record of what it served, for tests that ask in which order things
// happened on the chip rather than how long the host took: a pin read served while written
// bytes still waited in the FIFO ends in "behind N".
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

inline void RemoveChipRecord();

// The record of this process, asked of the emulation before its first call makes the devices.
inline const std::string& ChipRecordPath() {
    // Kept to the very end: the record is removed at exit, after the statics are gone.
    static const std::string* const path = new std::string([] {
        std::string file = ::testing::TempDir() + "chip-record-" + std::to_string(getpid());
        const char* options = std::getenv("QUILLON_FTDI_EMULATION");
        std::string value = options != nullptr && *options != '\0' ? options : "";
        value += (value.empty() ? "" : ",") + std::string("record=") + file + ".txt";
        setenv("QUILLON_FTDI_EMULATION", value.c_str(), 1);
        std::atexit(RemoveChipRecord);
        return file + ".txt";
    }());
    return *path;
}

inline void RemoveChipRecord() {
    std::remove(ChipRecordPath().c_str());
}

// The pin reads the chip has served since the record was last taken, one line each.
// The chip appends to its record as long as the process lives: each take starts after the
// lines of the last one.
inline std::vector<std::string> TakePinReads() {
    static size_t taken = 0;
    std::vector<std::string> reads;
    std::ifstream in(ChipRecordPath());
    size_t number = 0;
    for (std::string line; std::getline(in, line); ++number) {
        if (number >= taken && line.compare(0, 5, "pins ") == 0) {
            reads.push_back(line);
        }
    }
    taken = number;
    return reads;
}

inline size_t ServedBehind(const std::vector<std::string>& reads) {
    size_t behind = 0;
    for (const std::string& line : reads) {
        behind += line.find(" behind ") != std::string::npos ? 1 : 0;
    }
    return behind;
}

// Asked at the loading of the test program, before any test makes the devices.
const bool kChipRecorded = !ChipRecordPath().empty();
