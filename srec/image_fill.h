// What every loader pass shares: placing data into the image and its block map, counting the
// records it skips, and walking a text line by line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "srec/srec.h"

// The addresses of the 16-bit target a fill pass has placed a byte at, for telling one the file
// gives two different values.
struct PlacedBytes {
    uint8_t placed[0x10000 / 8];
    uint8_t conflicting[0x10000 / 8];
};
void PlacedStart(PlacedBytes* placed);
// Before the bytes are copied into image at address: counts in stats (may be null) each address
// placed before with another value, once.
void PlacedNote(PlacedBytes* placed, LoadStats* stats, const uint8_t* image, uint64_t address,
                const uint8_t* data, size_t length);

// One pass. image and blockMap are null in the size pass.
struct ImageFill {
    uint8_t* image;
    uint8_t* blockMap;
    uint64_t capacity; // the size the buffers were allocated for
    uint64_t size;     // one past the highest address placed so far
    LoadStats* stats;
    uint32_t line; // of the record being placed, set by the loader
    PlacedBytes placed;
};

void ImageFillStart(ImageFill* fill, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                    LoadStats* stats);

// Grows the size to cover the bytes; in the fill pass also copies them and marks their
// blocks, unless they would end above the capacity.
void ImageFillPut(ImageFill* fill, uint64_t address, const uint8_t* data, size_t length);

// Counts a skipped record, keeping the number of the first.
void ImageFillSkip(ImageFill* fill, uint32_t line);
// The pass read the file's end record.
void ImageFillEnded(ImageFill* fill);

// One line of a text, without its line feed and without trailing blanks (space, tab, CR).
struct TextLine {
    const char* chars;
    size_t length;
    uint32_t number; // 1-based
};

// Starts with line->number 0 and at 0; false after the last line.
bool TextNextLine(const char* text, size_t size, size_t* at, TextLine* line);

// Decodes count hex pairs; false at the first character that is not a hex digit.
bool HexBytes(const char* chars, size_t count, uint8_t* bytes);

// What tells a text format from the rest: a line that decodes as an Intel HEX record with a
// good checksum; a TI-TXT section line with a readable address.
bool IhexHasRecord(const InputFile& input);
bool TitxtSectionLine(const TextLine& line);
