#include "platform/say.h"

#include "platform/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

SayListener gListener = nullptr;
bool gOutputLineOpen = false;

std::string RenderText(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(&text[0], text.size() + 1, format, args);
    }
    return text;
}

} // namespace

std::string SayRender(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = RenderText(format, args);
    va_end(args);
    return text;
}

void SayFormat(SaySeverity severity, MessageId id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = RenderText(format, args);
    va_end(args);
    const size_t length = text.size();
    if (severity == SAY_OUTPUT && length > 0) {
        gOutputLineOpen = text[length - 1] != '\n';
    }
    if (gListener != nullptr) {
        gListener(severity, id, text.c_str());
        return;
    }
    // Standard output is flushed at once, so that the dots show while the blocks pass and the
    // two streams keep their order on one console. A progress on the terminal makes way first.
    const bool toOutput = severity == SAY_OUTPUT;
    FILE* stream = toOutput ? stdout : stderr;
    ProgressBeforePrint(toOutput);
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    ProgressPrinted(toOutput, text.c_str());
}

bool SayOutputLineOpen() {
    return gOutputLineOpen;
}

void SaySetListener(SayListener listener) {
    gListener = listener;
}
