// ELF32 little-endian for the MSP430: the bytes of every loadable segment's file image go to
// the segment's physical (load) address; the memory it adds beyond them (bss) is not flash.
#include "srec/image_fill.h"

namespace {

const uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
const size_t EI_CLASS = 4;
const size_t EI_DATA = 5;
const uint8_t ELFCLASS32 = 1;
const uint8_t ELFDATA2LSB = 1;
const uint16_t EM_MSP430 = 105;
const uint32_t PT_LOAD = 1;

// Offsets into the file header and into one program header.
const size_t ELF_HEADER_SIZE = 52;
const size_t E_MACHINE = 18;
const size_t E_PHOFF = 28;
const size_t E_PHENTSIZE = 42;
const size_t E_PHNUM = 44;
const size_t PHDR_SIZE = 32;
const size_t P_TYPE = 0;
const size_t P_OFFSET = 4;
const size_t P_PADDR = 12;
const size_t P_FILESZ = 16;
const size_t P_MEMSZ = 20;

// An MSP430 program has a handful of segments; more than this is no program for it, and the
// overlap check stays cheap.
const uint32_t SEGMENTS_MAX = 1024;

uint16_t Little16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct Segment {
    uint32_t type;
    uint64_t offset;
    uint64_t address;
    uint64_t fileBytes;
    uint64_t memoryBytes;
};

Segment SegmentAt(const uint8_t* raw, uint32_t index) {
    const uint8_t* header =
        raw + Little32(raw + E_PHOFF) + uint64_t{index} * Little16(raw + E_PHENTSIZE);
    return Segment{Little32(header + P_TYPE), Little32(header + P_OFFSET),
                   Little32(header + P_PADDR), Little32(header + P_FILESZ),
                   Little32(header + P_MEMSZ)};
}

bool HoldsFileBytes(const Segment& segment) {
    return segment.type == PT_LOAD && segment.fileBytes > 0;
}

// The segment's file image lies inside the file and within its memory image.
bool SegmentSound(const Segment& segment, size_t size) {
    return segment.offset + segment.fileBytes <= size && segment.fileBytes <= segment.memoryBytes;
}

bool Overlap(const Segment& a, const Segment& b) {
    return a.address < b.address + b.fileBytes && b.address < a.address + a.fileBytes;
}

// A sound segment is placed unless it overlaps one placed before it.
bool OverlapsPlaced(const uint8_t* raw, const bool* placed, uint32_t index,
                    const Segment& segment) {
    for (uint32_t earlier = 0; earlier < index; ++earlier) {
        if (placed[earlier] && Overlap(SegmentAt(raw, earlier), segment)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ElfMagic(const InputFile& input) {
    const uint8_t* raw = input.raw;
    return input.rawSize >= sizeof ELF_MAGIC && raw[0] == ELF_MAGIC[0] && raw[1] == ELF_MAGIC[1] &&
           raw[2] == ELF_MAGIC[2] && raw[3] == ELF_MAGIC[3];
}

MessageId ElfRefusal(const InputFile& input) {
    const uint8_t* raw = input.raw;
    const size_t size = input.rawSize;
    if (!ElfMagic(input) || size < ELF_HEADER_SIZE) {
        return MSG_ELF_CUT_SHORT;
    }
    if (raw[EI_CLASS] != ELFCLASS32 || raw[EI_DATA] != ELFDATA2LSB) {
        return MSG_ELF_NOT_32_LITTLE;
    }
    if (Little16(raw + E_MACHINE) != EM_MSP430) {
        return MSG_ELF_NOT_MSP430;
    }
    uint32_t count = Little16(raw + E_PHNUM);
    if (count == 0) {
        return MSG_COUNT;
    }
    if (count > SEGMENTS_MAX || Little16(raw + E_PHENTSIZE) < PHDR_SIZE) {
        return MSG_ELF_TABLE_UNSOUND;
    }
    uint64_t end =
        Little32(raw + E_PHOFF) + uint64_t{count - 1} * Little16(raw + E_PHENTSIZE) + PHDR_SIZE;
    if (end > size) {
        return MSG_ELF_TABLE_OUTSIDE;
    }
    return MSG_COUNT;
}

uint64_t ElfLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                 LoadStats* stats) {
    ImageFill fill;
    ImageFillStart(&fill, image, blockMap, capacity, stats);
    ImageFillEnded(&fill); // the header says where everything is: nothing can be cut off unseen
    if (ElfRefusal(input) != MSG_COUNT) {
        return 0;
    }
    const uint8_t* raw = input.raw;
    const size_t size = input.rawSize;
    bool placed[SEGMENTS_MAX] = {};
    uint32_t count = Little16(raw + E_PHNUM);
    for (uint32_t index = 0; index < count; ++index) {
        Segment segment = SegmentAt(raw, index);
        if (!HoldsFileBytes(segment)) {
            continue;
        }
        if (!SegmentSound(segment, size) || OverlapsPlaced(raw, placed, index, segment)) {
            ImageFillSkip(&fill, index + 1);
            continue;
        }
        placed[index] = true;
        ImageFillPut(&fill, segment.address, raw + segment.offset,
                     static_cast<size_t>(segment.fileBytes));
    }
    return fill.size;
}
