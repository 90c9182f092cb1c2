// libFuzzer target for the S-record loader. Runs scan, size pass and fill pass on the input as
// a file in memory and checks them against a reference reading of the same bytes: the text
// view (CR LF as LF, Ctrl-Z ends it), the checksum mode, the size (one past the highest data
// byte of the accepted records), the records skipped and the line of the first, the image
// bytes, and a map that marks exactly the blocks holding a byte of the file. A fill pass told
// a smaller capacity than the file needs places only the records that fit, and ASan guards the
// buffers made for that capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/say.h"
#include "srec/srec.h"

namespace {

// Images above this are only sized, so that each run stays fast.
const uint64_t FILL_LIMIT = 1 << 20;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// What a Windows text-mode stream reads of the bytes.
std::string ReferenceText(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
        if (!(data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')) {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

struct Piece {
    std::string line;
    uint32_t lineNumber;
};

// The pieces one fgets of 255 characters a time yields, each cut at its first NUL, with the
// number of the text line each belongs to.
std::vector<Piece> ReferenceLines(const std::string& text) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    size_t size = text.size();
    std::vector<Piece> lines;
    uint32_t lineNumber = 1;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && end - at < 255 && data[end] != '\n') {
            ++end;
        }
        if (end < size && end - at < 255 && data[end] == '\n') {
            ++end;
        }
        std::string piece(reinterpret_cast<const char*>(data + at), end - at);
        lines.push_back({piece.substr(0, piece.find('\0')), lineNumber});
        if (data[end - 1] == '\n') {
            ++lineNumber;
        }
        at = end;
    }
    return lines;
}

int Digit(unsigned char c) {
    const char* digits = "0123456789ABCDEF0123456789abcdef";
    const char* hit = c == 0 ? nullptr : std::strchr(digits, c);
    return hit == nullptr ? -1 : static_cast<int>((hit - digits) % 16);
}

// Decodes a line the way the loader's rules describe it. Returns the byte count after the
// type digit, 0 for no record, -1 for an invalid one or a broken convention.
int ReferenceParse(const std::string& line, int* mode, int* type, std::vector<uint8_t>* bytes) {
    size_t s = 0;
    while (s < line.size() && line[s] != 'S') {
        if (static_cast<unsigned char>(line[s]) < 0x20) {
            return 0;
        }
        ++s;
    }
    if (s == line.size()) {
        return 0;
    }
    if (s + 1 >= line.size() || line[s + 1] < '0' || line[s + 1] > '9') {
        return -1;
    }
    *type = line[s + 1] - '0';
    size_t stop = s + 2;
    while (stop < line.size() && static_cast<unsigned char>(line[stop]) >= 0x20) {
        ++stop;
    }
    std::string digits = line.substr(s + 2, stop - (s + 2));
    if (digits.size() % 2 != 0) {
        return -1;
    }
    bytes->clear();
    unsigned sum = 0;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = Digit(static_cast<unsigned char>(digits[i]));
        int low = Digit(static_cast<unsigned char>(digits[i + 1]));
        if (high < 0 || low < 0) {
            return -1;
        }
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
        sum += static_cast<unsigned>(high * 16 + low);
    }
    if (bytes->size() > 127) {
        return -1;
    }
    sum %= 256;
    int count = static_cast<int>(bytes->size());
    if (*mode == -1) {
        if (count > 0 && sum == 0xFF) {
            *mode = 0;
        } else if (count > 0 && sum == 0) {
            *mode = 1;
        }
        return count;
    }
    if ((*mode == 0 && sum == 0xFF) || (*mode == 1 && sum == 0)) {
        return count;
    }
    return -1;
}

int ReferenceScan(const std::vector<Piece>& pieces) {
    int mode = -1;
    for (const Piece& piece : pieces) {
        const std::string& line = piece.line;
        if (line.empty()) {
            break;
        }
        if (line[0] == 'S') {
            int type;
            std::vector<uint8_t> bytes;
            if (mode == -1) {
                ReferenceParse(line, &mode, &type, &bytes);
            }
        } else if (line[0] != '\n') {
            return -1;
        }
    }
    return mode;
}

struct Placed {
    uint64_t address;
    std::vector<uint8_t> data;
};

// The data of the accepted records in file order, the mode after the pass, and the records
// skipped: those that do not decode or break the convention, and data records whose count byte
// disagrees with the bytes on the line.
std::vector<Placed> ReferenceRecords(const std::vector<Piece>& pieces, int* mode,
                                     LoadStats* stats) {
    std::vector<Placed> placed;
    *stats = {0, 0};
    for (const Piece& piece : pieces) {
        const std::string& line = piece.line;
        if (line.empty()) {
            break;
        }
        int type = 0;
        std::vector<uint8_t> bytes;
        int n = ReferenceParse(line, mode, &type, &bytes);
        int addressBytes = n > 0 && type >= 1 && type <= 3 ? type + 1 : 0;
        if (n < 0 || (addressBytes != 0 && bytes[0] != n - 1)) {
            if (stats->skipped++ == 0) {
                stats->firstSkippedLine = piece.lineNumber;
            }
            continue;
        }
        if (n < 5 || addressBytes == 0 || bytes[0] != n - 1 || n - 2 - addressBytes <= 0) {
            continue;
        }
        Placed record = {0, {}};
        for (int i = 0; i < addressBytes; ++i) {
            record.address = record.address * 256 + bytes[1 + i];
        }
        record.data.assign(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
        placed.push_back(record);
    }
    return placed;
}

uint64_t ReferenceSize(const std::vector<Placed>& placed) {
    uint64_t size = 0;
    for (const Placed& record : placed) {
        if (record.address + record.data.size() > size) {
            size = record.address + record.data.size();
        }
    }
    return size;
}

// Fills buffers made for capacity (the size, or less, as if the file had grown since it was
// sized) and checks that exactly the records ending within it are in them.
void CheckFill(const InputFile& input, int scanMode, uint64_t size, uint64_t capacity,
               const std::vector<Placed>& placed) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    if (FlashImageAlloc(&image, capacity) != 0) {
        Fail("allocation of a small image");
    }
    ChecksumMode mode = scanMode;
    if (SrecLoad(input, image.bytes, image.map.blocks, capacity, IMAGE_BLOCK_SHIFT, &mode,
                 nullptr) != size) {
        Fail("fill pass size differs from size pass");
    }
    std::vector<uint8_t> expected(FlashImageBytes(capacity), 0xFF);
    std::vector<bool> fromFile(expected.size(), false);
    for (const Placed& record : placed) {
        if (record.address + record.data.size() > capacity) {
            continue;
        }
        for (size_t i = 0; i < record.data.size(); ++i) {
            expected[record.address + i] = record.data[i];
            fromFile[record.address + i] = true;
        }
    }
    if (std::memcmp(image.bytes, expected.data(), expected.size()) != 0) {
        Fail("image bytes");
    }
    if (image.map.count != (capacity + 255) / 256) {
        Fail("map length");
    }
    for (size_t block = 0; block < image.map.count; ++block) {
        bool holdsFileByte = false;
        for (size_t i = block * 256; i < block * 256 + 256; ++i) {
            holdsFileByte = holdsFileByte || fromFile[i];
        }
        if (image.map.blocks[block] != (holdsFileByte ? 1 : 0)) {
            Fail("a block is marked exactly when it holds a byte of the file");
        }
    }
    FlashImageFree(&image);
}

} // namespace

static void Quiet(SaySeverity, MessageId, const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The checksum message is expected output; keep it off the fuzzer's console.
    SaySetListener(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input;
    if (InputFileFromBytes(data, size, &input) != INPUT_READ) {
        return 0;
    }
    std::string text = ReferenceText(data, size);
    if (std::string(input.text, input.textSize) != text || input.text[input.textSize] != '\0') {
        Fail("text view");
    }
    std::vector<Piece> lines = ReferenceLines(text);
    ChecksumMode scanMode = SrecScan(input);
    if (scanMode != ReferenceScan(lines)) {
        Fail("scan mode");
    }
    // The loads run whatever the scan said, to reach them with every input.
    int referenceMode = scanMode;
    LoadStats referenceStats;
    std::vector<Placed> placed = ReferenceRecords(lines, &referenceMode, &referenceStats);
    uint64_t expectedSize = ReferenceSize(placed);
    ChecksumMode mode = scanMode;
    LoadStats stats = {0xFFFF, 0xFFFF};
    uint64_t imageSize = SrecLoad(input, nullptr, nullptr, 0, 0, &mode, &stats);
    if (imageSize != expectedSize) {
        Fail("size is one past the highest data byte");
    }
    if (mode != referenceMode) {
        Fail("mode after the size pass");
    }
    if (stats.skipped != referenceStats.skipped ||
        stats.firstSkippedLine != referenceStats.firstSkippedLine) {
        Fail("records skipped and the line of the first");
    }
    ChecksumMode quietMode = scanMode;
    if (SrecLoadQuiet(input, nullptr, nullptr, 0, 0, &quietMode, nullptr) != imageSize ||
        quietMode != mode) {
        Fail("the quiet pass reads the file alike");
    }
    if (imageSize <= FILL_LIMIT) {
        CheckFill(input, scanMode, imageSize, imageSize, placed);
    }
    // A capacity the file outgrew: cut somewhere inside the image, picked by the input.
    uint64_t capacity = imageSize == 0 ? 0 : (size * 2654435761u) % imageSize;
    if (capacity <= FILL_LIMIT) {
        CheckFill(input, scanMode, imageSize, capacity, placed);
    }
    InputFileFree(&input);
    return 0;
}
