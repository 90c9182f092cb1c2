// The input file in memory: read once, bounded, and given the text view a Windows text-mode
// stream would read, on every platform alike.
#include "srec/srec.h"

#include <cstring>

#include "platform/platform.h"

namespace {

const uint8_t CTRL_Z = 0x1A;
// The first read asks for this much; the buffer doubles from there.
const size_t FIRST_READ = 64u * 1024u;

void Clear(InputFile* input) {
    input->raw = nullptr;
    input->rawSize = 0;
    input->text = nullptr;
    input->textSize = 0;
}

uint8_t* Grow(uint8_t* block, size_t used, size_t bytes) {
    uint8_t* grown = static_cast<uint8_t*>(PlatformHeapAlloc(bytes));
    if (grown != nullptr && used > 0) {
        std::memcpy(grown, block, used);
    }
    if (block != nullptr) {
        PlatformHeapFree(block);
    }
    return grown;
}

// CR LF reads as LF, a CR alone stays, and a Ctrl-Z ends the data as the end of the file does.
size_t TextView(const uint8_t* raw, size_t size, char* text) {
    size_t n = 0;
    for (size_t i = 0; i < size && raw[i] != CTRL_Z; ++i) {
        if (raw[i] == '\r' && i + 1 < size && raw[i + 1] == '\n') {
            continue;
        }
        text[n++] = static_cast<char>(raw[i]);
    }
    text[n] = '\0';
    return n;
}

// Makes the text view of input->raw; false when it cannot be had.
bool AddText(InputFile* input) {
    input->text = static_cast<char*>(PlatformHeapAlloc(input->rawSize + 1));
    if (input->text == nullptr) {
        return false;
    }
    input->textSize = TextView(input->raw, input->rawSize, input->text);
    return true;
}

// Reads until the end of the file, never keeping more than INPUT_FILE_LIMIT + 1 bytes: the
// file may grow while it is read, and one byte past the limit is enough to refuse it.
InputStatus ReadAll(PlatformFile* file, InputFile* input) {
    size_t capacity = 0;
    for (;;) {
        if (input->rawSize == capacity) {
            if (capacity > INPUT_FILE_LIMIT) {
                return INPUT_TOO_LARGE;
            }
            size_t next = capacity == 0 ? FIRST_READ : capacity * 2;
            if (next > INPUT_FILE_LIMIT + 1) {
                next = INPUT_FILE_LIMIT + 1;
            }
            // One more for the NUL after the bytes.
            input->raw = Grow(input->raw, input->rawSize, next + 1);
            if (input->raw == nullptr) {
                return INPUT_NO_MEMORY;
            }
            capacity = next;
        }
        long long got =
            PlatformReadInput(file, input->raw + input->rawSize, capacity - input->rawSize);
        if (got < 0) {
            return INPUT_READ_ERROR;
        }
        if (got == 0) {
            input->raw[input->rawSize] = 0;
            return INPUT_READ;
        }
        input->rawSize += static_cast<size_t>(got);
    }
}

} // namespace

InputStatus InputFileRead(const char* path, InputFile* input) {
    Clear(input);
    PlatformFile file;
    PlatformOpenStatus opened = PlatformOpenInput(path, &file);
    if (opened != PLATFORM_OPENED) {
        return opened == PLATFORM_NOT_REGULAR ? INPUT_NOT_REGULAR : INPUT_CANNOT_OPEN;
    }
    if (!PlatformTakeInput(&file)) {
        PlatformCloseInput(&file);
        return INPUT_IS_OUTPUT;
    }
    InputStatus status = ReadAll(&file, input);
    PlatformCloseInput(&file);
    if (status == INPUT_READ && !AddText(input)) {
        status = INPUT_NO_MEMORY;
    }
    if (status != INPUT_READ) {
        InputFileFree(input);
    }
    return status;
}

InputStatus InputFileFromBytes(const uint8_t* bytes, size_t size, InputFile* input) {
    Clear(input);
    if (size > INPUT_FILE_LIMIT) {
        return INPUT_TOO_LARGE;
    }
    input->raw = static_cast<uint8_t*>(PlatformHeapAlloc(size + 1));
    if (input->raw == nullptr) {
        return INPUT_NO_MEMORY;
    }
    if (size > 0) {
        std::memcpy(input->raw, bytes, size);
    }
    input->raw[size] = 0;
    input->rawSize = size;
    if (!AddText(input)) {
        InputFileFree(input);
        return INPUT_NO_MEMORY;
    }
    return INPUT_READ;
}

void InputFileFree(InputFile* input) {
    if (input->raw != nullptr) {
        PlatformHeapFree(input->raw);
    }
    if (input->text != nullptr) {
        PlatformHeapFree(input->text);
    }
    Clear(input);
}

void TextReaderStart(TextReader* reader, const InputFile& input) {
    reader->input = &input;
    reader->at = 0;
    reader->lineNumber = 1;
}

bool TextReadLine(TextReader* reader, char* line, int limit, uint32_t* lineNumber) {
    const InputFile& input = *reader->input;
    if (reader->at >= input.textSize || limit < 2) {
        return false;
    }
    *lineNumber = reader->lineNumber;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(limit) && reader->at < input.textSize) {
        char c = input.text[reader->at++];
        line[n++] = c;
        if (c == '\n') {
            ++reader->lineNumber;
            break;
        }
    }
    line[n] = '\0';
    return true;
}
