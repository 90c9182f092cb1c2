#include "platform/say.h"

#include "platform/progress.h"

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
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size(), format, args);
    }
    va_end(args);
    if (severity == SAY_OUTPUT && length > 0) {
        gOutputLineOpen = text[static_cast<size_t>(length) - 1] != '\n';
    }
    if (gListener != nullptr) {
        gListener(severity, id, text.data());
        return;
    }
    // Standard output is flushed at once, so that the dots show while the blocks pass and the
    // two streams keep their order on one console. A progress on the terminal makes way first.
    const bool toOutput = severity == SAY_OUTPUT;
    FILE* stream = toOutput ? stdout : stderr;
    ProgressBeforePrint(toOutput);
    std::fputs(text.data(), stream);
    std::fflush(stream);
    ProgressPrinted(toOutput, text.data());
}

bool SayOutputLineOpen() {
    return gOutputLineOpen;
}

void SaySetListener(SayListener listener) {
    gListener = listener;
}
