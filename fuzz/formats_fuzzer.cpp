// libFuzzer target for the Intel HEX, TI-TXT and ELF loaders. Each input goes through all
// three (the ELF loader a second time with a sound file header laid over the input's first
// bytes, so that the program header table is reached) and each is checked against a reference
// reading of the same bytes: the size, the records skipped and the first of them, the image
// bytes, a map that marks exactly the blocks holding a byte of the file, and a fill pass into
// buffers too small that leaves everything from their capacity on untouched; and the format
// told by content against those readings. The text formats are read, as by the programmer,
// from the text view of the input in memory. ASan guards the buffers.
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

// What a reading of the file yields: bytes in the order they are placed, and the skips.
struct Reference {
    std::vector<std::pair<uint64_t, uint8_t>> bytes;
    uint64_t size = 0;
    uint32_t skipped = 0;
    uint32_t firstSkipped = 0;

    void Place(uint64_t address, uint8_t value) {
        bytes.push_back({address, value});
        size = address + 1 > size ? address + 1 : size;
    }
    void Skip(uint32_t line) {
        firstSkipped = skipped == 0 ? line : firstSkipped;
        ++skipped;
    }
};

// The lines of a text split at line feeds, trailing spaces, tabs and CRs removed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t feed = text.find('\n', at);
        std::string line =
            text.substr(at, feed == std::string::npos ? std::string::npos : feed - at);
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
        at = feed == std::string::npos ? text.size() : feed + 1;
    }
    return lines;
}

int Digit(char c) {
    const char* digits = "0123456789ABCDEF0123456789abcdef";
    const char* hit = c == 0 ? nullptr : std::strchr(digits, c);
    return hit == nullptr ? -1 : static_cast<int>((hit - digits) % 16);
}

bool AllHex(const std::string& digits) {
    for (char c : digits) {
        if (Digit(c) < 0) {
            return false;
        }
    }
    return true;
}

Reference ReadIhex(const std::string& text) {
    Reference ref;
    uint64_t base = 0;
    bool segment = false;
    std::vector<std::string> lines = Lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        uint32_t number = static_cast<uint32_t>(n + 1);
        if (line.empty()) {
            continue;
        }
        std::string digits = line.substr(1);
        if (line[0] != ':' || digits.size() % 2 != 0 || !AllHex(digits) || digits.size() < 10 ||
            digits.size() > 520) {
            ref.Skip(number);
            continue;
        }
        std::vector<unsigned> b;
        unsigned sum = 0;
        for (size_t i = 0; i < digits.size(); i += 2) {
            b.push_back(static_cast<unsigned>(Digit(digits[i]) * 16 + Digit(digits[i + 1])));
            sum += b.back();
        }
        if (sum % 256 != 0 || b[0] != b.size() - 5) {
            ref.Skip(number);
            continue;
        }
        unsigned count = b[0];
        unsigned offset = b[1] * 256 + b[2];
        unsigned type = b[3];
        if (type == 0) {
            for (unsigned i = 0; i < count; ++i) {
                uint64_t address = segment ? base + ((offset + i) % 0x10000) : base + offset + i;
                ref.Place(address, static_cast<uint8_t>(b[4 + i]));
            }
        } else if (type == 1 && count == 0) {
            break;
        } else if ((type == 2 || type == 4) && count == 2) {
            segment = type == 2;
            base = uint64_t{b[4] * 256 + b[5]} * (segment ? 16 : 65536);
        } else if (!((type == 3 || type == 5) && count == 4)) {
            ref.Skip(number);
        }
    }
    return ref;
}

// The text with the last byte of every ':' line that is all hex pairs set so that the record
// sums to 0: random bytes rarely do, and without it few records would get past the checksum.
std::string WithIhexChecksums(const std::string& text) {
    std::string fixed;
    for (const std::string& line : Lines(text)) {
        std::string digits = line.empty() ? "" : line.substr(1);
        if (line[0] == ':' && digits.size() >= 10 && digits.size() % 2 == 0 && AllHex(digits)) {
            unsigned sum = 0;
            for (size_t i = 0; i + 2 < digits.size(); i += 2) {
                sum += static_cast<unsigned>(Digit(digits[i]) * 16 + Digit(digits[i + 1]));
            }
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", (256 - sum % 256) % 256);
            fixed += ":" + digits.substr(0, digits.size() - 2) + pair + "\n";
        } else {
            fixed += line + "\n";
        }
    }
    return fixed;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : line + " ") {
        if (c == ' ' || c == '\t') {
            if (!token.empty()) {
                tokens.push_back(token);
            }
            token.clear();
        } else {
            token += c;
        }
    }
    return tokens;
}

Reference ReadTitxt(const std::string& text) {
    Reference ref;
    bool placed = false;
    uint64_t address = 0;
    std::vector<std::string> lines = Lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        uint32_t number = static_cast<uint32_t>(n + 1);
        if (line == "q" || line == "Q") {
            break;
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] == '@') {
            std::string digits = line.substr(1);
            placed = !digits.empty() && digits.size() <= 8 && AllHex(digits);
            if (placed) {
                address = std::strtoull(digits.c_str(), nullptr, 16);
            } else {
                ref.Skip(number);
            }
            continue;
        }
        std::vector<std::string> tokens = Tokens(line);
        bool valid = placed;
        for (const std::string& token : tokens) {
            valid = valid && token.size() == 2 && AllHex(token);
        }
        if (!valid) {
            placed = false;
            ref.Skip(number);
            continue;
        }
        for (const std::string& token : tokens) {
            ref.Place(address++, static_cast<uint8_t>(std::strtoul(token.c_str(), nullptr, 16)));
        }
    }
    return ref;
}

uint64_t Field(const std::string& file, uint64_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value * 256 + static_cast<uint8_t>(file[at + static_cast<uint64_t>(i)]);
    }
    return value;
}

bool ElfHeaderRefused(const std::string& file) {
    if (file.size() < 52 ||
        file.compare(0, 4,
                     "\x7F"
                     "ELF") != 0 ||
        file[4] != 1 || file[5] != 1 || Field(file, 18, 2) != 105) {
        return true;
    }
    uint64_t count = Field(file, 44, 2);
    uint64_t entry = Field(file, 42, 2);
    return count > 0 && (count > 1024 || entry < 32 ||
                         Field(file, 28, 4) + (count - 1) * entry + 32 > file.size());
}

struct ElfSegment {
    uint64_t type, offset, address, length, memory;
};

ElfSegment SegmentOf(const std::string& file, uint64_t i) {
    uint64_t at = Field(file, 28, 4) + i * Field(file, 42, 2);
    return ElfSegment{Field(file, at, 4), Field(file, at + 4, 4), Field(file, at + 12, 4),
                      Field(file, at + 16, 4), Field(file, at + 20, 4)};
}

// An allocated section with contents where its segment loads it.
struct ElfPlaced {
    uint64_t address, offset, length, segment;
    bool sound;
};

// The section header table read by the rules of the format: null when the file has none, else
// the sections to load; refused when the table, its name table or a section's place in its
// segment cannot be read, or two sections are for the same address.
struct ElfSections {
    bool present = false;
    bool refused = false;
    std::vector<ElfPlaced> placed;
};

ElfSections ReadSections(const std::string& file) {
    ElfSections result;
    uint64_t table = Field(file, 32, 4);
    uint64_t entry = Field(file, 46, 2);
    uint64_t count = Field(file, 48, 2);
    uint64_t names = Field(file, 50, 2);
    if (table == 0) {
        return result;
    }
    result.refused = true;
    if (entry < 40) {
        return result;
    }
    if (count == 0 || names == 0xFFFF) {
        if (table + 40 > file.size()) {
            return result;
        }
        count = count == 0 ? Field(file, table + 20, 4) : count;
        names = names == 0xFFFF ? Field(file, table + 24, 4) : names;
    }
    if (count == 0) {
        result.refused = false;
        return result;
    }
    if (table + count * entry > file.size()) {
        return result;
    }
    if (names != 0) {
        uint64_t at = table + names * entry;
        if (names >= count || Field(file, at + 16, 4) + Field(file, at + 20, 4) > file.size() ||
            Field(file, at + 20, 4) == 0 ||
            file[Field(file, at + 16, 4) + Field(file, at + 20, 4) - 1] != 0) {
            return result;
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = table + i * entry;
        uint64_t type = Field(file, at + 4, 4);
        uint64_t offset = Field(file, at + 16, 4);
        uint64_t length = Field(file, at + 20, 4);
        if ((Field(file, at + 8, 4) & 2) == 0 || type == 0 || type == 8 || length == 0) {
            continue;
        }
        uint64_t k = 0;
        uint64_t segments = Field(file, 44, 2);
        ElfSegment segment{};
        for (; k < segments; ++k) {
            segment = SegmentOf(file, k);
            if (segment.type == 1 && segment.offset <= offset &&
                offset < segment.offset + segment.length) {
                break;
            }
        }
        if (k == segments || offset + length > segment.offset + segment.length) {
            return result;
        }
        bool sound =
            segment.offset + segment.length <= file.size() && segment.length <= segment.memory;
        result.placed.push_back(
            {segment.address + offset - segment.offset, offset, length, k, sound});
    }
    for (size_t a = 0; a < result.placed.size(); ++a) {
        for (size_t b = 0; b < a; ++b) {
            const ElfPlaced& x = result.placed[a];
            const ElfPlaced& y = result.placed[b];
            if (x.sound && y.sound && x.address < y.address + y.length &&
                y.address < x.address + x.length) {
                return result;
            }
        }
    }
    result.present = true;
    result.refused = false;
    return result;
}

bool ElfRefused(const std::string& file) {
    return ElfHeaderRefused(file) || ReadSections(file).refused;
}

// The bytes at file offset k of a segment belong to the ELF header or the program header table.
bool InHeaders(const std::string& file, uint64_t k) {
    uint64_t table = Field(file, 28, 4);
    return k < 52 || (table <= k && k < table + Field(file, 44, 2) * Field(file, 42, 2));
}

void PlaceElfBytes(Reference* ref, const std::string& file, uint64_t address, uint64_t offset,
                   uint64_t length, bool headersOut) {
    if (address + length > FILL_LIMIT) {
        uint64_t end = length;
        while (end > 0 && headersOut && InHeaders(file, offset + end - 1)) {
            --end;
        }
        ref->size = end > 0 && address + end > ref->size ? address + end : ref->size;
        return;
    }
    for (uint64_t k = 0; k < length; ++k) {
        if (!headersOut || !InHeaders(file, offset + k)) {
            ref->Place(address + k, static_cast<uint8_t>(file[offset + k]));
        }
    }
}

Reference ReadElf(const std::string& file) {
    Reference ref;
    if (ElfRefused(file)) {
        return ref;
    }
    ElfSections sections = ReadSections(file);
    if (sections.present) {
        for (const ElfPlaced& p : sections.placed) {
            if (!p.sound) {
                ref.Skip(static_cast<uint32_t>(p.segment + 1));
            } else {
                PlaceElfBytes(&ref, file, p.address, p.offset, p.length, false);
            }
        }
        return ref;
    }
    struct Range {
        uint64_t start, end;
    };
    std::vector<Range> placed;
    uint64_t count = Field(file, 44, 2);
    for (uint64_t i = 0; i < count; ++i) {
        ElfSegment s = SegmentOf(file, i);
        if (s.type != 1 || s.length == 0) {
            continue;
        }
        bool overlaps = false;
        for (const Range& range : placed) {
            overlaps = overlaps || (s.address < range.end && range.start < s.address + s.length);
        }
        if (s.offset + s.length > file.size() || s.length > s.memory || overlaps) {
            ref.Skip(static_cast<uint32_t>(i + 1));
            continue;
        }
        placed.push_back({s.address, s.address + s.length});
        PlaceElfBytes(&ref, file, s.address, s.offset, s.length, true);
    }
    return ref;
}

uint64_t Pass(ImageFormat format, const InputFile& file, uint8_t* image, uint8_t* map,
              uint64_t capacity, LoadStats* stats) {
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    return FormatLoad(format, file, image, map, capacity, &mode, stats, true);
}

void CheckStats(const LoadStats& stats, const Reference& ref) {
    if (stats.skipped != ref.skipped || stats.firstSkippedLine != ref.firstSkipped) {
        Fail("records skipped and the first of them");
    }
}

// A fill pass into buffers for less than the size writes nothing from the capacity on.
void CheckShortFill(ImageFormat format, const InputFile& file, uint64_t capacity) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    if (FlashImageAlloc(&image, capacity) != 0) {
        Fail("allocation of a small image");
    }
    Pass(format, file, image.bytes, image.map.blocks, capacity, nullptr);
    for (size_t i = static_cast<size_t>(capacity); i < FlashImageBytes(capacity); ++i) {
        if (image.bytes[i] != 0xFF) {
            Fail("a byte written at or above the capacity");
        }
    }
    FlashImageFree(&image);
}

void CheckFill(ImageFormat format, const InputFile& file, const Reference& ref) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    if (FlashImageAlloc(&image, ref.size) != 0) {
        Fail("allocation of a small image");
    }
    LoadStats stats;
    if (Pass(format, file, image.bytes, image.map.blocks, ref.size, &stats) != ref.size) {
        Fail("fill pass size differs from size pass");
    }
    CheckStats(stats, ref);
    std::vector<uint8_t> expected(FlashImageBytes(ref.size), 0xFF);
    std::vector<uint8_t> map(BlockMapBytes(ref.size), 0);
    for (const auto& placed : ref.bytes) {
        expected[placed.first] = placed.second;
        map[placed.first / 256] = 1;
    }
    if (std::memcmp(image.bytes, expected.data(), expected.size()) != 0) {
        Fail("image bytes");
    }
    if (image.map.count != map.size() ||
        (!map.empty() && std::memcmp(image.map.blocks, map.data(), map.size()) != 0)) {
        Fail("a block is marked exactly when it holds a byte of the file");
    }
    FlashImageFree(&image);
}

void Check(ImageFormat format, const InputFile& file, const Reference& ref) {
    LoadStats stats;
    if (Pass(format, file, nullptr, nullptr, 0, &stats) != ref.size) {
        Fail("size is one past the highest byte placed");
    }
    CheckStats(stats, ref);
    if (ref.size <= FILL_LIMIT) {
        CheckFill(format, file, ref);
        CheckShortFill(format, file, ref.size / 2);
    }
}

// The input in memory as the programmer reads it: the text formats are read from its text
// view (CR LF as LF, a Ctrl-Z ending it), ELF from the raw bytes.
struct Input {
    InputFile file = {nullptr, 0, nullptr, 0};
    explicit Input(const std::string& bytes) {
        if (InputFileFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               &file) != INPUT_READ) {
            Fail("input in memory");
        }
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { InputFileFree(&file); }
    std::string Text() const { return std::string(file.text, file.textSize); }
    std::string Raw() const {
        return std::string(reinterpret_cast<const char*>(file.raw), file.rawSize);
    }
};

// The format told by content agrees with what the readings find in the file.
void CheckDetect(const Input& input) {
    ImageFormat format = FormatDetect(input.file);
    if ((format == IMAGE_FORMAT_ELF) != !ElfRefused(input.Raw())) {
        Fail("ELF told by a sound header");
    }
    std::vector<std::string> lines = Lines(input.Text());
    size_t first = 0;
    while (first < lines.size() && lines[first].empty()) {
        ++first;
    }
    char lead = first < lines.size() ? lines[first][0] : '\0';
    if ((format == IMAGE_FORMAT_IHEX && lead != ':') ||
        (format == IMAGE_FORMAT_TITXT && lead != '@')) {
        Fail("a text format told by its first line that is not blank");
    }
}

} // namespace

static void Quiet(SaySeverity, MessageId, const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The checksum message is expected output; keep it off the fuzzer's console.
    SaySetListener(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Input input(bytes);
    CheckDetect(input);
    Check(IMAGE_FORMAT_IHEX, input.file, ReadIhex(input.Text()));
    Input summed(WithIhexChecksums(input.Text()));
    CheckDetect(summed);
    Check(IMAGE_FORMAT_IHEX, summed.file, ReadIhex(summed.Text()));
    Check(IMAGE_FORMAT_TITXT, input.file, ReadTitxt(input.Text()));
    Check(IMAGE_FORMAT_ELF, input.file, ReadElf(bytes));
    if (size >= 52) {
        std::string elf = bytes;
        elf.replace(0, 6,
                    "\x7F"
                    "ELF\x01\x01");
        elf[18] = 105;
        elf[19] = 0;
        Input sound(elf);
        CheckDetect(sound);
        Check(IMAGE_FORMAT_ELF, sound.file, ReadElf(elf));
    }
    return 0;
}
