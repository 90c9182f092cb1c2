// Intel HEX: ":" then hex pairs: count, 16-bit offset, type, count data bytes, checksum; all
// bytes of a record sum to 0 modulo 256.
#include <cstdio>

#include "platform/say.h"
#include "srec/image_fill.h"

namespace {

const int IHEX_DATA = 0x00;
const int IHEX_END = 0x01;
const int IHEX_SEGMENT_BASE = 0x02;
const int IHEX_SEGMENT_START = 0x03;
const int IHEX_LINEAR_BASE = 0x04;
const int IHEX_LINEAR_START = 0x05;

// Count, offset (2), type and checksum around the data.
const size_t IHEX_FRAME_BYTES = 5;
// The count field is one byte, so a record has at most 5 + 255 = 260 bytes; the line buffers below
// are this size.
const size_t IHEX_MAX_BYTES = IHEX_FRAME_BYTES + 255;
const uint32_t SEGMENT_SPAN = 0x10000;

// The data pointer leads into the caller's line buffer, so a record is good only until the next
// line is parsed into it.
struct IhexRecord {
    int type;
    uint32_t offset;
    size_t count;
    const uint8_t* data;
};

// Where data records land: a linear base adds to the offset; a segment base keeps the offset
// inside its 64 KiB segment, wrapping at the end of it.
struct IhexBase {
    uint64_t base;
    bool segment;
};

enum LineResult { LINE_EMPTY, LINE_RECORD, LINE_MALFORMED, LINE_CHECKSUM };

// The length is checked before HexBytes decodes, so bytes needs room for IHEX_MAX_BYTES and no
// more. The checksum is tested before the count: a damaged count byte is normally reported as a
// checksum error, not as a malformed line. The record is complete only on LINE_RECORD.
LineResult IhexParseLine(const TextLine& line, uint8_t* bytes, IhexRecord* record) {
    if (line.length == 0) {
        return LINE_EMPTY;
    }
    size_t digits = line.length - 1;
    if (line.chars[0] != ':' || digits % 2 != 0 || digits / 2 < IHEX_FRAME_BYTES ||
        digits / 2 > IHEX_MAX_BYTES) {
        return LINE_MALFORMED;
    }
    size_t n = digits / 2;
    if (!HexBytes(line.chars + 1, n, bytes)) {
        return LINE_MALFORMED;
    }
    // The 8-bit sum wraps by itself: ":00000001FF" gives 0x01 + 0xFF = 0x100, kept as 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    if (sum != 0) {
        return LINE_CHECKSUM;
    }
    record->count = bytes[0];
    if (record->count != n - IHEX_FRAME_BYTES) {
        return LINE_MALFORMED;
    }
    record->offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    record->type = bytes[3];
    record->data = bytes + 4;
    return LINE_RECORD;
}

uint32_t BigEndian16(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
}

void PutData(ImageFill* fill, const IhexBase& base, const IhexRecord& record) {
    if (!base.segment || record.offset + record.count <= SEGMENT_SPAN) {
        ImageFillPut(fill, base.base + record.offset, record.data, record.count);
        return;
    }
    // With offset 0xFFFE and 4 bytes, head is 2: two bytes go to base + 0xFFFE and two to base.
    // The offset is at most 0xFFFF and the count at most 255, so one split is enough.
    size_t head = SEGMENT_SPAN - record.offset;
    ImageFillPut(fill, base.base + record.offset, record.data, head);
    ImageFillPut(fill, base.base, record.data + head, record.count - head);
}

// Applies one record; false when its type or length is not one of the format's.
bool IhexApply(ImageFill* fill, IhexBase* base, const IhexRecord& record, bool* end) {
    switch (record.type) {
    case IHEX_DATA:
        PutData(fill, *base, record);
        return true;
    case IHEX_END:
        *end = record.count == 0;
        // An end record that carries data is refused, and loading goes on after it.
        return *end;
    case IHEX_SEGMENT_BASE:
    case IHEX_LINEAR_BASE:
        if (record.count != 2) {
            return false;
        }
        base->segment = record.type == IHEX_SEGMENT_BASE;
        // Each base record replaces the one before. A segment base of 0x1000 and a linear base of
        // 0x0001 both give 0x10000.
        base->base = uint64_t{BigEndian16(record.data)} << (base->segment ? 4 : 16);
        return true;
    case IHEX_SEGMENT_START:
    case IHEX_LINEAR_START:
        // The start address means nothing to the flash.
        return record.count == 4;
    default:
        return false;
    }
}

} // namespace

// One intact record of whatever type, on any line, is enough, so a file whose first line is
// damaged is still detected as Intel HEX.
bool IhexHasRecord(const InputFile& input) {
    uint8_t bytes[IHEX_MAX_BYTES];
    TextLine line = {nullptr, 0, 0};
    size_t at = 0;
    while (TextNextLine(input.text, input.textSize, &at, &line)) {
        IhexRecord record;
        if (IhexParseLine(line, bytes, &record) == LINE_RECORD) {
            return true;
        }
    }
    return false;
}

uint64_t IhexLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                  LoadStats* stats, bool report) {
    ImageFill fill;
    ImageFillStart(&fill, image, blockMap, capacity, stats);
    // Until a base record comes, offsets are absolute addresses.
    IhexBase base = {0, false};
    uint8_t bytes[IHEX_MAX_BYTES];
    TextLine line = {nullptr, 0, 0};
    size_t at = 0;
    bool end = false;
    while (!end && TextNextLine(input.text, input.textSize, &at, &line)) {
        IhexRecord record;
        LineResult result = IhexParseLine(line, bytes, &record);
        fill.line = line.number;
        if (result == LINE_CHECKSUM && report) {
            Say(SAY_OUTPUT, MSG_CHECKSUM);
        }
        // IhexApply runs only for an intact record; blank lines are passed over without counting
        // as skipped.
        if (result == LINE_CHECKSUM || result == LINE_MALFORMED ||
            (result == LINE_RECORD && !IhexApply(&fill, &base, record, &end))) {
            ImageFillSkip(&fill, line.number);
        }
    }
    // Running out of lines without an end record leaves the fill unmarked, so a file cut short can
    // be told from a whole one.
    if (end) {
        ImageFillEnded(&fill);
    }
    return fill.size;
}
