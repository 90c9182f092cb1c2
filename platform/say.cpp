#include "platform/say.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

SayListener gListener = nullptr;
bool gOutputLineOpen = false;

} // namespace

void SayFormat(SaySeverity severity, MessageId id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (severity == SAY_OUTPUT && format[0] != '\0') {
        gOutputLineOpen = format[std::strlen(format) - 1] != '\n';
    }
    if (gListener == nullptr) {
        // Standard output is flushed at once, so that progress shows while the blocks pass and
        // the two streams keep their order on one console.
        FILE* stream = severity == SAY_OUTPUT ? stdout : stderr;
        std::vfprintf(stream, format, args);
        va_end(args);
        std::fflush(stream);
        return;
    }
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size(), format, args);
    }
    va_end(args);
    gListener(severity, id, text.data());
}

bool SayOutputLineOpen() {
    return gOutputLineOpen;
}

void SaySetListener(SayListener listener) {
    gListener = listener;
}
