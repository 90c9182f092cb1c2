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
