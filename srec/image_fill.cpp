/*
 * Collects decoded data into a flash image and its block map, and splits text into lines and hex
 * pairs for the loaders. ImageFillStart resets the state of a pass, then each ImageFillPut extends
 * the size, notes data below flash and, if it fits the capacity, copies it. The loader sets
 * fill->line before placing data, since the statistics take it from there.
 */
#include "srec/image_fill.h"

#include <cstring>

void PlacedStart(PlacedBytes* placed) {
    std::memset(placed, 0, sizeof *placed);
}

void PlacedNote(PlacedBytes* placed, LoadStats* stats, const uint8_t* image, uint64_t address,
                const uint8_t* data, size_t length) {
    // The bit arrays cover 16-bit addresses only, so bytes from 0x10000 up go unchecked. Address
    // 0x1003 uses bit 3 of element 0x200.
    for (size_t i = 0; i < length && address + i < 0x10000; ++i) {
        const size_t at = static_cast<size_t>(address + i);
        const uint8_t bit = static_cast<uint8_t>(1u << (at & 7));
        if ((placed->placed[at >> 3] & bit) == 0) {
            // Compares with the value placed last, so this must run before the copy overwrites it.
            // An address given 1, 2, 3 counts once.
            placed->placed[at >> 3] |= bit;
        } else if (image[at] != data[i] && (placed->conflicting[at >> 3] & bit) == 0) {
            placed->conflicting[at >> 3] |= bit;
            if (stats != nullptr && stats->conflicts++ == 0) {
                stats->firstConflict = static_cast<uint32_t>(at);
            }
        }
    }
}

void ImageFillStart(ImageFill* fill, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                    LoadStats* stats) {
    if (stats != nullptr) {
        *stats = LoadStats{0, 0, 0, 0, false, 0, 0};
    }
    fill->image = image;
    fill->blockMap = blockMap;
    fill->capacity = capacity;
    fill->size = 0;
    fill->stats = stats;
    fill->line = 0;
    if (image != nullptr) {
        PlacedStart(&fill->placed);
    }
}

void ImageFillEnded(ImageFill* fill) {
    if (fill->stats != nullptr) {
        fill->stats->ended = true;
    }
}

void ImageFillPut(ImageFill* fill, uint64_t address, const uint8_t* data, size_t length) {
    if (length == 0) {
        return;
    }
    uint64_t end = address + length;
    // Grows before the capacity check, so the size also covers data that is not copied.
    if (end > fill->size) {
        fill->size = end;
    }
    LoadStats* stats = fill->stats;
    if (address < TARGET_FLASH_START && stats != nullptr && stats->belowFlashLine == 0) {
        stats->belowFlashLine = fill->line;
        stats->belowFlashAddress = address;
    }
    // Buffers sized for less than this pass finds are never written past their end.
    if (end > fill->capacity) {
        return;
    }
    if (fill->image != nullptr) {
        PlacedNote(&fill->placed, fill->stats, fill->image, address, data, length);
        std::memcpy(fill->image + address, data, length);
    }
    if (fill->blockMap != nullptr) {
        // The last block comes from end - 1: 0x20 bytes at 0x10F0 mark blocks 0x10 and 0x11, while
        // data ending at 0x1100 leaves 0x11 unmarked.
        for (uint64_t block = address >> IMAGE_BLOCK_SHIFT; block <= (end - 1) >> IMAGE_BLOCK_SHIFT;
             ++block) {
            fill->blockMap[block] = 1;
        }
    }
}

void ImageFillSkip(ImageFill* fill, uint32_t line) {
    if (fill->stats == nullptr) {
        return;
    }
    if (fill->stats->skipped == 0) {
        fill->stats->firstSkippedLine = line;
    }
    ++fill->stats->skipped;
}

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

bool TextNextLine(const char* text, size_t size, size_t* at, TextLine* line) {
    if (*at >= size) {
        return false;
    }
    const char* start = text + *at;
    const void* feed = std::memchr(start, '\n', size - *at);
    size_t length =
        feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start) : size - *at;
    *at += length + (feed != nullptr ? 1 : 0);
    // The position has already moved past the untrimmed line, so trimming loses nothing; a blank
    // line returns true with length 0.
    while (length > 0 && Blank(start[length - 1])) {
        --length;
    }
    line->chars = start;
    line->length = length;
    ++line->number;
    return true;
}

// Reads 2 * count characters, which the caller must have checked are there. On failure the pairs
// before the bad one are already in bytes.
bool HexBytes(const char* chars, size_t count, uint8_t* bytes) {
    for (size_t i = 0; i < count; ++i) {
        int high = HexValue(chars[2 * i]);
        int low = HexValue(chars[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}
