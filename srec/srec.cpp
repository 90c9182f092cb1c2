#include "srec/srec.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/say.h"
#include "srec/image_fill.h"

namespace {

// A data record's payload, as it goes into the image.
struct DataRecord {
    uint32_t address;
    int length;
    const uint8_t* data;
};

const uint8_t ERASED_BYTE = 0xFF;

// Returns the position of the record's 'S', or null when a control character comes first.
// Bytes of 0x80 and above count as printable, hence the unsigned compare.
const unsigned char* SkipToRecord(const char* line) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (*p != 'S') {
        if (*p < 0x20) {
            return nullptr;
        }
        ++p;
    }
    return p;
}

// Settles the mode while it is unknown; otherwise tells whether the sum follows it.
bool ChecksumFits(uint8_t sum, int count, ChecksumMode* mode) {
    if (*mode == CHECKSUM_UNKNOWN) {
        // A line without bytes has no checksum, so it must not decide the convention.
        if (count > 0 && sum == 0xFF) {
            *mode = CHECKSUM_SUM_FF;
        } else if (count > 0 && sum == 0x00) {
            *mode = CHECKSUM_SUM_00;
        }
        return true;
    }
    if (*mode == CHECKSUM_SUM_FF) {
        return sum == 0xFF;
    }
    if (*mode == CHECKSUM_SUM_00) {
        return sum == 0x00;
    }
    return false;
}

int AddressBytes(uint8_t type) {
    switch (type) {
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        return 4;
    default:
        return 0;
    }
}

enum RecordKind {
    RECORD_DATA,
    RECORD_NO_DATA, // no record, a header, count or termination record, or data of length 0
    RECORD_BAD,     // skipped with whatever data it held
};

// Takes the payload of a data record decoded into n bytes. A record whose count byte
// disagrees with the bytes present, or that carries no data byte, is refused: its length
// would not describe the bytes on the line, and image and map would fall out of step.
RecordKind TakeDataRecord(const SrecRecord* record, int n, DataRecord* data) {
    if (n < 0) {
        return RECORD_BAD;
    }
    int addressBytes = n == 0 ? 0 : AddressBytes(record->bytes[0]);
    if (addressBytes == 0) {
        return RECORD_NO_DATA;
    }
    int count = record->bytes[1];
    if (count != n - 1) {
        return RECORD_BAD;
    }
    int length = count - addressBytes - 1;
    if (length <= 0) {
        return RECORD_NO_DATA;
    }
    uint32_t address = 0;
    for (int i = 0; i < addressBytes; ++i) {
        address = (address << 8) | record->bytes[2 + i];
    }
    data->address = address;
    data->length = length;
    data->data = &record->bytes[2 + addressBytes];
    return RECORD_DATA;
}

void MarkBlocks(uint8_t* blockMap, int blockShift, uint64_t first, uint64_t last) {
    for (uint64_t block = first >> blockShift; block <= (last >> blockShift); ++block) {
        blockMap[block] = 1;
    }
}

// A saturated length stands for one no heap can give, so it is not even asked for.
uint8_t* AllocBytes(size_t bytes) {
    return bytes == SIZE_MAX ? nullptr : static_cast<uint8_t*>(PlatformHeapAlloc(bytes));
}

} // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

namespace {

int ParseLine(SrecRecord* record, const char* line, ChecksumMode* mode, bool report) {
    const unsigned char* p = SkipToRecord(line);
    if (p == nullptr) {
        return 0;
    }
    uint8_t type = static_cast<uint8_t>(p[1] - '0');
    if (type > 9) {
        return -1;
    }
    record->bytes[0] = type;
    p += 2;
    int count = 0;
    uint8_t sum = 0;
    while (*p >= 0x20) {
        // Only a line longer than fgets yields gets here; refuse it rather than overflow.
        if (count + 1 >= SREC_RECORD_SIZE) {
            return -1;
        }
        int high = HexValue(static_cast<char>(p[0]));
        int low = high < 0 ? -1 : HexValue(static_cast<char>(p[1]));
        if (low < 0) {
            return -1;
        }
        uint8_t value = static_cast<uint8_t>(high * 16 + low);
        record->bytes[1 + count] = value;
        sum = static_cast<uint8_t>(sum + value);
        ++count;
        p += 2;
    }
    if (!ChecksumFits(sum, count, mode)) {
        if (report) {
            Say(SAY_OUTPUT, MSG_CHECKSUM);
        }
        return -1;
    }
    return count;
}

void Skipped(LoadStats* stats, uint32_t lineNumber) {
    if (stats->skipped == 0) {
        stats->firstSkippedLine = lineNumber;
    }
    ++stats->skipped;
}

// S7, S8 and S9 end a file of S1, S2 or S3 records. Many tools (srec_cat) write none, and end it
// with a count record instead: an S5 or S6 whose count is that of the data records before it
// shows that none of them was lost either.
bool EndsTheFile(const SrecRecord& record, int n, uint32_t dataRecords) {
    const uint8_t type = record.bytes[0];
    if (n <= 0) {
        return false;
    }
    if (type >= 7 && type <= 9) {
        return true;
    }
    const uint8_t* count = record.bytes + 2;
    if (type == 5 && n >= 4) {
        return (uint32_t{count[0]} << 8 | count[1]) == dataRecords;
    }
    if (type == 6 && n >= 5) {
        return (uint32_t{count[0]} << 16 | uint32_t{count[1]} << 8 | count[2]) == dataRecords;
    }
    return false;
}

uint64_t LoadPass(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                  int blockShift, ChecksumMode* mode, LoadStats* stats, bool report) {
    LoadStats counted = {0, 0, 0, 0, false};
    uint32_t dataRecords = 0; // S1, S2 and S3 records read so far
    PlacedBytes placed;
    if (image != nullptr) {
        PlacedStart(&placed);
    }
    uint64_t size = 0;
    char line[SREC_LINE_SIZE];
    SrecRecord record;
    TextReader reader;
    uint32_t lineNumber = 0;
    TextReaderStart(&reader, input);
    while (TextReadLine(&reader, line, SREC_LINE_SIZE, &lineNumber) && line[0] != '\0') {
        int n = ParseLine(&record, line, mode, report);
        DataRecord data = {0, 0, nullptr};
        RecordKind kind = TakeDataRecord(&record, n, &data);
        if (kind == RECORD_BAD) {
            Skipped(&counted, lineNumber);
        }
        counted.ended = counted.ended || EndsTheFile(record, n, dataRecords);
        // Counted as written, a record skipped for its checksum or its form included.
        dataRecords += line[0] == 'S' && line[1] >= '1' && line[1] <= '3' ? 1 : 0;
        if (kind != RECORD_DATA) {
            continue;
        }
        if (data.address < TARGET_FLASH_START && counted.belowFlashLine == 0) {
            counted.belowFlashLine = lineNumber;
            counted.belowFlashAddress = data.address;
        }
        uint64_t end = uint64_t{data.address} + static_cast<uint64_t>(data.length);
        if (end > size) {
            size = end;
        }
        // Only what lies inside the buffers is placed, whatever the size pass said.
        if (end > capacity) {
            continue;
        }
        if (image != nullptr) {
            PlacedNote(&placed, &counted, image, data.address, data.data,
                       static_cast<size_t>(data.length));
            std::memcpy(image + data.address, data.data, static_cast<size_t>(data.length));
        }
        if (blockMap != nullptr) {
            MarkBlocks(blockMap, blockShift, data.address, end - 1);
        }
    }
    if (stats != nullptr) {
        *stats = counted;
    }
    return size;
}

} // namespace

int SrecParseLine(SrecRecord* record, const char* line, ChecksumMode* mode) {
    return ParseLine(record, line, mode, true);
}

ChecksumMode SrecScan(const InputFile& input) {
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    char line[SREC_LINE_SIZE];
    SrecRecord record;
    TextReader reader;
    uint32_t lineNumber = 0;
    TextReaderStart(&reader, input);
    while (TextReadLine(&reader, line, SREC_LINE_SIZE, &lineNumber)) {
        if (line[0] == 'S') {
            if (mode == CHECKSUM_UNKNOWN) {
                SrecParseLine(&record, line, &mode);
            }
        } else if (line[0] == '\0') {
            break;
        } else if (line[0] != '\n') {
            mode = CHECKSUM_UNKNOWN;
            break;
        }
    }
    return mode;
}

uint64_t SrecLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                  int blockShift, ChecksumMode* mode, LoadStats* stats) {
    return LoadPass(input, image, blockMap, capacity, blockShift, mode, stats, true);
}

uint64_t SrecLoadQuiet(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                       int blockShift, ChecksumMode* mode, LoadStats* stats) {
    return LoadPass(input, image, blockMap, capacity, blockShift, mode, stats, false);
}

size_t FlashImageBytes(uint64_t size) {
    const uint64_t slack = IMAGE_BLOCK_SIZE - 1;
    if (size > uint64_t{SIZE_MAX} - slack) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(size + slack);
}

size_t BlockMapBytes(uint64_t size) {
    uint64_t blocks = (size >> IMAGE_BLOCK_SHIFT) + ((size % IMAGE_BLOCK_SIZE) != 0 ? 1 : 0);
    if (blocks > uint64_t{SIZE_MAX}) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(blocks);
}

bool FlashImageInTargetRange(uint64_t size) {
    return size <= TARGET_ADDRESS_LIMIT;
}

bool FlashImageInFlash(const FlashImage& image) {
    const size_t firstFlashBlock = static_cast<size_t>(TARGET_FLASH_START >> IMAGE_BLOCK_SHIFT);
    for (size_t k = 0; k < image.map.count && k < firstFlashBlock; ++k) {
        if (image.map.blocks[k] != 0) {
            return false;
        }
    }
    return true;
}

int FlashImageAlloc(FlashImage* image, uint64_t size) {
    size_t imageBytes = FlashImageBytes(size);
    size_t mapBytes = BlockMapBytes(size);
    image->size = size;
    image->map.count = mapBytes;
    image->bytes = AllocBytes(imageBytes);
    // At least one byte, so that null means failure even for the empty map.
    image->map.blocks =
        image->bytes == nullptr ? nullptr : AllocBytes(mapBytes == 0 ? 1 : mapBytes);
    if (image->map.blocks == nullptr) {
        FlashImageFree(image);
        return -1;
    }
    std::memset(image->bytes, ERASED_BYTE, imageBytes);
    std::memset(image->map.blocks, 0, mapBytes);
    return 0;
}

void FlashImageFree(FlashImage* image) {
    if (image->bytes != nullptr) {
        PlatformHeapFree(image->bytes);
    }
    if (image->map.blocks != nullptr) {
        PlatformHeapFree(image->map.blocks);
    }
    image->bytes = nullptr;
    image->map.blocks = nullptr;
    image->size = 0;
    image->map.count = 0;
}
