// TI-TXT: "@ADDR" (hex) opens a section; the lines after it hold hex bytes separated by
// blanks, placed one after another from that address; a line "q" ends the file.
#include "srec/image_fill.h"

namespace {

const size_t ADDRESS_DIGITS = 8;
// Bytes of a line placed at once.
const size_t CHUNK_BYTES = 64;

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// The section address after '@'; false unless it is 1 to 8 hex digits.
bool SectionAddress(const TextLine& line, uint64_t* address) {
    if (line.length < 2 || line.length - 1 > ADDRESS_DIGITS) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 1; i < line.length; ++i) {
        int digit = HexValue(line.chars[i]);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *address = value;
    return true;
}

// Steps over the blanks at *i; then true when a two-digit token starts there.
bool NextToken(const TextLine& line, size_t* i) {
    while (*i < line.length && Blank(line.chars[*i])) {
        ++*i;
    }
    return *i < line.length;
}

bool PairAt(const TextLine& line, size_t i) {
    return i + 1 < line.length && (i + 2 == line.length || Blank(line.chars[i + 2])) &&
           HexValue(line.chars[i]) >= 0 && HexValue(line.chars[i + 1]) >= 0;
}

// True when the line is nothing but two-digit hex bytes separated by blanks.
bool DataLineValid(const TextLine& line) {
    for (size_t i = 0; NextToken(line, &i); i += 2) {
        if (!PairAt(line, i)) {
            return false;
        }
    }
    return true;
}

// Places the bytes of a valid data line from address on; returns how many there were.
uint64_t PlaceDataLine(ImageFill* fill, const TextLine& line, uint64_t address) {
    uint8_t bytes[CHUNK_BYTES];
    size_t count = 0;
    uint64_t placed = 0;
    for (size_t i = 0; NextToken(line, &i); i += 2) {
        HexBytes(line.chars + i, 1, bytes + count);
        if (++count == CHUNK_BYTES) {
            ImageFillPut(fill, address + placed, bytes, count);
            placed += count;
            count = 0;
        }
    }
    ImageFillPut(fill, address + placed, bytes, count);
    return placed + count;
}

bool EndLine(const TextLine& line) {
    return line.length == 1 && (line.chars[0] == 'q' || line.chars[0] == 'Q');
}

} // namespace

bool TitxtSectionLine(const TextLine& line) {
    uint64_t address = 0;
    return line.length > 0 && line.chars[0] == '@' && SectionAddress(line, &address);
}

uint64_t TitxtLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                   LoadStats* stats) {
    ImageFill fill;
    ImageFillStart(&fill, image, blockMap, capacity, stats);
    // Where the next byte goes. A section whose address or a line of which cannot be read has
    // no place for its bytes any more: the rest of it is skipped up to the next '@'.
    bool placed = false;
    uint64_t address = 0;
    TextLine line = {nullptr, 0, 0};
    size_t at = 0;
    while (TextNextLine(input.text, input.textSize, &at, &line)) {
        if (EndLine(line)) {
            ImageFillEnded(&fill);
            break;
        }
        if (line.length == 0) {
            continue;
        }
        if (line.chars[0] == '@') {
            placed = SectionAddress(line, &address);
        } else if (placed && DataLineValid(line)) {
            fill.line = line.number;
            address += PlaceDataLine(&fill, line, address);
            continue;
        } else {
            placed = false;
        }
        if (!placed) {
            ImageFillSkip(&fill, line.number);
        }
    }
    return fill.size;
}
