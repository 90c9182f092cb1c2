// libFuzzer target for the S-record loader. Runs scan, size pass and fill pass on the input as
// a stream and checks them against a reference reading of the same bytes: the checksum mode,
// the size (one past the highest data byte of the accepted records), the image bytes, and a
// map that marks exactly the blocks holding a byte of the file. ASan guards the buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srec/srec.h"

namespace {

// Images above this are only sized, so that each run stays fast.
const uint64_t FILL_LIMIT = 1 << 20;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The pieces one fgets of 255 characters a time yields, each cut at its first NUL.
std::vector<std::string> ReferenceLines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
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
        lines.push_back(piece.substr(0, piece.find('\0')));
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

int ReferenceScan(const std::vector<std::string>& lines) {
    int mode = -1;
    for (const std::string& line : lines) {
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

// The data of the accepted records in file order, and the mode after the pass.
std::vector<Placed> ReferenceRecords(const std::vector<std::string>& lines, int* mode) {
    std::vector<Placed> placed;
    for (const std::string& line : lines) {
        if (line.empty()) {
            break;
        }
        int type = 0;
        std::vector<uint8_t> bytes;
        int n = ReferenceParse(line, mode, &type, &bytes);
        int addressBytes = type >= 1 && type <= 3 ? type + 1 : 0;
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

void CheckFill(FILE* stream, int scanMode, uint64_t size, const std::vector<Placed>& placed) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    if (FlashImageAlloc(&image, size) != 0) {
        Fail("allocation of a small image");
    }
    ChecksumMode mode = scanMode;
    if (SrecLoad(stream, image.bytes, image.map.blocks, IMAGE_BLOCK_SHIFT, &mode) != size) {
        Fail("fill pass size differs from size pass");
    }
    std::vector<uint8_t> expected(FlashImageBytes(size), 0xFF);
    std::vector<bool> fromFile(expected.size(), false);
    for (const Placed& record : placed) {
        for (size_t i = 0; i < record.data.size(); ++i) {
            expected[record.address + i] = record.data[i];
            fromFile[record.address + i] = true;
        }
    }
    if (std::memcmp(image.bytes, expected.data(), expected.size()) != 0) {
        Fail("image bytes");
    }
    if (image.map.count != (size + 255) / 256) {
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The checksum message is expected output; keep it off the fuzzer's console.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr) {
        return 0;
    }
    std::vector<std::string> lines = ReferenceLines(data, size);
    ChecksumMode scanMode = SrecScan(stream);
    if (scanMode != ReferenceScan(lines)) {
        Fail("scan mode");
    }
    // The loads run whatever the scan said, to reach them with every input.
    int referenceMode = scanMode;
    std::vector<Placed> placed = ReferenceRecords(lines, &referenceMode);
    uint64_t expectedSize = ReferenceSize(placed);
    ChecksumMode mode = scanMode;
    uint64_t imageSize = SrecLoad(stream, nullptr, nullptr, 0, &mode);
    if (imageSize != expectedSize) {
        Fail("size is one past the highest data byte");
    }
    if (mode != referenceMode) {
        Fail("mode after the size pass");
    }
    if (std::ftell(stream) != 0) {
        Fail("stream rewound");
    }
    if (imageSize <= FILL_LIMIT) {
        CheckFill(stream, scanMode, imageSize, placed);
    }
    std::fclose(stream);
    return 0;
}
