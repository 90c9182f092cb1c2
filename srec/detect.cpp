#include "srec/image_fill.h"

namespace {

// The first line that is not blank, or false when there is none.
bool FirstLine(const InputFile& input, TextLine* line) {
    size_t at = 0;
    *line = TextLine{nullptr, 0, 0};
    while (TextNextLine(input.text, input.textSize, &at, line)) {
        if (line->length != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace {

// TI's COFF object files begin with the version id 0x00C1 or 0x00C2 (little-endian), the
// target id 0x00A0 of the MSP430 at byte 20; the oldest form has that target id first.
bool TiCoff(const InputFile& input) {
    const uint8_t* raw = input.raw;
    const size_t size = input.rawSize;
    const bool version = size >= 22 && (raw[0] == 0xC1 || raw[0] == 0xC2) && raw[1] == 0;
    return version || (size >= 20 && raw[0] == 0xA0 && raw[1] == 0);
}

// A byte no text file of these formats holds: a control character other than the tab, the
// line ends, the form feed and the Ctrl-Z that ends a Windows text.
bool Binary(const InputFile& input) {
    for (size_t i = 0; i < input.rawSize; ++i) {
        const uint8_t c = input.raw[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) {
            return true;
        }
    }
    return false;
}

} // namespace

MessageId FormatLookalike(const InputFile& input) {
    if (input.rawSize == 0) {
        return MSG_LOOKS_EMPTY;
    }
    if (TiCoff(input)) {
        return MSG_LOOKS_TI_COFF;
    }
    if (Binary(input)) {
        return MSG_LOOKS_BINARY;
    }
    TextLine first;
    if (!FirstLine(input, &first)) {
        return MSG_LOOKS_BLANK;
    }
    switch (first.chars[0]) {
    case '/':
        return MSG_LOOKS_TEKTRONIX;
    case '%':
        return MSG_LOOKS_TEKTRONIX_EXTENDED;
    case 'S':
        return MSG_LOOKS_BROKEN_SREC;
    case ':':
        return MSG_LOOKS_BROKEN_IHEX;
    case '@':
        return MSG_LOOKS_BROKEN_TITXT;
    default:
        return MSG_LOOKS_TEXT;
    }
}

ImageFormat FormatDetect(const InputFile& input) {
    if (ElfMagic(input) && ElfRefusal(input) == MSG_COUNT) {
        return IMAGE_FORMAT_ELF;
    }
    TextLine first;
    if (!FirstLine(input, &first)) {
        return IMAGE_FORMAT_SREC;
    }
    if (first.chars[0] == ':' && IhexHasRecord(input)) {
        return IMAGE_FORMAT_IHEX;
    }
    if (first.chars[0] == '@' && TitxtSectionLine(first)) {
        return IMAGE_FORMAT_TITXT;
    }
    return IMAGE_FORMAT_SREC;
}

uint64_t FormatLoad(ImageFormat format, const InputFile& input, uint8_t* image, uint8_t* blockMap,
                    uint64_t capacity, ChecksumMode* mode, LoadStats* stats, bool report) {
    switch (format) {
    case IMAGE_FORMAT_IHEX:
        return IhexLoad(input, image, blockMap, capacity, stats, report);
    case IMAGE_FORMAT_TITXT:
        return TitxtLoad(input, image, blockMap, capacity, stats);
    case IMAGE_FORMAT_ELF:
        return ElfLoad(input, image, blockMap, capacity, stats);
    case IMAGE_FORMAT_SREC:
        break;
    }
    const int shift = image != nullptr ? IMAGE_BLOCK_SHIFT : 0;
    return report ? SrecLoad(input, image, blockMap, capacity, shift, mode, stats)
                  : SrecLoadQuiet(input, image, blockMap, capacity, shift, mode, stats);
}
