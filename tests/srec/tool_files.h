// Binaries for tools nobody here wrote to turn into input files: patterned and random bytes
// placed at an address, written into the tests' work folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "srec_test_util.h"

enum Fill { PATTERN, RANDOM };

// One binary placed at an address.
struct Piece {
    uint64_t address;
    size_t length;
    Fill fill;
};

inline std::vector<uint8_t> MakeBytes(const Piece& piece, unsigned seed) {
    std::vector<uint8_t> bytes(piece.length);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern runs through every byte value, 0xFF included.
        bytes[i] = piece.fill == PATTERN ? static_cast<uint8_t>(i * 37 + 11)
                                         : static_cast<uint8_t>(random() >> 24);
    }
    return bytes;
}

inline std::string WorkPath(const std::string& name) {
    return std::string(SREC_TEST_WORK_DIR) + "/" + name;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

inline std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Writes each piece as a binary of its own, named after the case; returns the spans the pieces
// fill and their paths, and sets size to one past the highest byte.
inline std::vector<Span> WritePieces(const std::string& name, const std::vector<Piece>& pieces,
                                     std::vector<std::string>* inputs, uint64_t* size) {
    std::vector<Span> spans;
    *size = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        spans.push_back({pieces[i].address, MakeBytes(pieces[i], 1000 + unsigned(i))});
        inputs->push_back(WorkPath(name + "-" + std::to_string(i) + ".bin"));
        WriteFile(inputs->back(), spans.back().bytes);
        if (pieces[i].address + pieces[i].length > *size) {
            *size = pieces[i].address + pieces[i].length;
        }
    }
    return spans;
}
