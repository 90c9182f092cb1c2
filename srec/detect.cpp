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
