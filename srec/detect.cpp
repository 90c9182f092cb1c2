#include "srec/image_fill.h"

ImageFormat TextFormatDetect(const char* text, size_t size) {
    TextLine line = {nullptr, 0, 0};
    size_t at = 0;
    while (TextNextLine(text, size, &at, &line)) {
        if (line.length == 0) {
            continue;
        }
        if (line.chars[0] == ':') {
            return IMAGE_FORMAT_IHEX;
        }
        if (line.chars[0] == '@') {
            return IMAGE_FORMAT_TITXT;
        }
        return IMAGE_FORMAT_UNKNOWN;
    }
    return IMAGE_FORMAT_UNKNOWN;
}

ImageFormat FormatDetect(const uint8_t* raw, size_t rawSize, const char* text, size_t textSize) {
    return ElfMagic(raw, rawSize) ? IMAGE_FORMAT_ELF : TextFormatDetect(text, textSize);
}

uint64_t FormatLoad(ImageFormat format, const uint8_t* raw, size_t rawSize, const char* text,
                    size_t textSize, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                    LoadStats* stats) {
    switch (format) {
    case IMAGE_FORMAT_IHEX:
        return IhexLoad(text, textSize, image, blockMap, capacity, stats);
    case IMAGE_FORMAT_TITXT:
        return TitxtLoad(text, textSize, image, blockMap, capacity, stats);
    case IMAGE_FORMAT_ELF:
        return ElfLoad(raw, rawSize, image, blockMap, capacity, stats);
    default:
        return 0;
    }
}
