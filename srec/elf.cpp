// ELF32 little-endian for the MSP430, read as the toolchains' own loaders and objcopy read it:
// the contents of every allocated section that has contents go to its load address, the
// physical address of the loadable segment that holds it plus the section's offset in that
// segment. GNU ld for the MSP430 starts the first loadable segment at file offset 0, so that
// segment carries the ELF header and the program header table, loaded just below the code: those
// bytes are no part of the program, and only the sections tell where the program is. A file
// without section headers is read by its segments, the bytes of the two headers left out.
#include "srec/image_fill.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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
const size_t E_SHOFF = 32;
const size_t E_PHENTSIZE = 42;
const size_t E_PHNUM = 44;
const size_t E_SHENTSIZE = 46;
const size_t E_SHNUM = 48;
const size_t E_SHSTRNDX = 50;
const size_t PHDR_SIZE = 32;
const size_t P_TYPE = 0;
const size_t P_OFFSET = 4;
const size_t P_PADDR = 12;
const size_t P_FILESZ = 16;
const size_t P_MEMSZ = 20;

// One section header.
const size_t SHDR_SIZE = 40;
const size_t SH_NAME = 0;
const size_t SH_TYPE = 4;
const size_t SH_FLAGS = 8;
const size_t SH_OFFSET = 16;
const size_t SH_SIZE = 20;
const size_t SH_LINK = 24;
const uint32_t SHT_NULL = 0;
const uint32_t SHT_NOBITS = 8; // memory only (.bss, .noinit): nothing to load
const uint32_t SHF_ALLOC = 0x2;
const uint32_t SHN_XINDEX = 0xFFFF; // the name table's index is in section 0's sh_link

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

const MessageId READ = MSG_COUNT; // no refusal

// What the last refusal names, for the conversions of its message.
ElfWords gWords;

void Word(int index, const char* format, unsigned long long value) {
    std::snprintf(gWords.word[index], sizeof gWords.word[index], format, value);
}

MessageId Refuse(MessageId id, unsigned long long first, unsigned long long second) {
    Word(0, "%llu", first);
    Word(1, "%llu", second);
    return id;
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

uint32_t SegmentCount(const uint8_t* raw) {
    return Little16(raw + E_PHNUM);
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

// ---- The section header table ----

struct SectionTable {
    uint64_t at;    // file offset; 0: the file has none
    uint64_t entry; // bytes a header
    uint64_t count;
    uint64_t names; // index of the section name table; 0: none
};

struct Section {
    uint32_t index;
    uint32_t name; // offset into the name table
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t size;
};

Section SectionAt(const uint8_t* raw, const SectionTable& table, uint64_t index) {
    const uint8_t* header = raw + table.at + index * table.entry;
    return Section{static_cast<uint32_t>(index), Little32(header + SH_NAME),
                   Little32(header + SH_TYPE),   Little32(header + SH_FLAGS),
                   Little32(header + SH_OFFSET), Little32(header + SH_SIZE)};
}

// Allocated, and with bytes in the file (SHT_NOBITS sections such as .bss have none).
bool Loadable(const Section& section) {
    return (section.flags & SHF_ALLOC) != 0 && section.type != SHT_NULL &&
           section.type != SHT_NOBITS && section.size > 0;
}

// More than 0xFEFF sections: e_shnum is 0 and section 0's size holds the count; e_shstrndx
// is SHN_XINDEX and section 0's link holds the name table's index.
MessageId ExtendedNumbers(const uint8_t* raw, size_t size, SectionTable* table) {
    if (table->count != 0 && table->names != SHN_XINDEX) {
        return READ;
    }
    if (table->at + SHDR_SIZE > size) {
        return MSG_ELF_SECTIONS_BEYOND_END;
    }
    const uint8_t* first = raw + table->at;
    if (table->count == 0) {
        table->count = Little32(first + SH_SIZE);
    }
    if (table->names == SHN_XINDEX) {
        table->names = Little32(first + SH_LINK);
    }
    return READ;
}

// The name table must lie in the file and end with the NUL of its last name.
MessageId NameTableRefusal(const uint8_t* raw, size_t size, const SectionTable& table) {
    if (table.names == 0) {
        return READ;
    }
    if (table.names >= table.count) {
        return Refuse(MSG_ELF_NAMES_NOT_A_SECTION, table.names, table.count);
    }
    const Section names = SectionAt(raw, table, table.names);
    if (names.offset + names.size > size) {
        return MSG_ELF_NAMES_OUTSIDE;
    }
    if (names.size == 0 || raw[names.offset + names.size - 1] != 0) {
        return MSG_ELF_NAMES_NO_END;
    }
    return READ;
}

MessageId ReadSectionTable(const uint8_t* raw, size_t size, SectionTable* table) {
    *table = SectionTable{Little32(raw + E_SHOFF), Little16(raw + E_SHENTSIZE),
                          Little16(raw + E_SHNUM), Little16(raw + E_SHSTRNDX)};
    if (table->at == 0) {
        table->count = 0;
        return READ;
    }
    if (table->entry < SHDR_SIZE) {
        return MSG_ELF_SECTIONS_SHORT;
    }
    const MessageId refusal = ExtendedNumbers(raw, size, table);
    if (refusal != READ || table->count == 0) {
        return refusal;
    }
    if (table->count * table->entry > size) {
        return Refuse(MSG_ELF_SECTIONS_TOO_MANY, table->count, size);
    }
    if (table->at + table->count * table->entry > size) {
        return MSG_ELF_SECTIONS_BEYOND_END;
    }
    return NameTableRefusal(raw, size, *table);
}

// Word index of the message: "section 3 (.data)", or without the name where the table has none
// for it.
void Describe(const uint8_t* raw, const SectionTable& table, const Section& section, int index) {
    char* text = gWords.word[index];
    const size_t length = sizeof gWords.word[index];
    if (table.names != 0) {
        const Section names = SectionAt(raw, table, table.names);
        if (section.name < names.size) {
            std::snprintf(text, length, "section %u (%.64s)", static_cast<unsigned>(section.index),
                          reinterpret_cast<const char*>(raw + names.offset + section.name));
            return;
        }
    }
    std::snprintf(text, length, "section %u", static_cast<unsigned>(section.index));
}

// A loadable section where the segment that holds it puts it.
struct Placement {
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    uint32_t section;
    uint32_t segment; // index of its program header
    bool sound;       // the segment's file image lies in the file, within its memory image
};

// The first loadable segment whose file image holds the section's first byte.
bool FindSegment(const uint8_t* raw, const Section& section, uint32_t* index, Segment* segment) {
    const uint32_t count = SegmentCount(raw);
    for (uint32_t i = 0; i < count; ++i) {
        *segment = SegmentAt(raw, i);
        if (HoldsFileBytes(*segment) && segment->offset <= section.offset &&
            section.offset < segment->offset + segment->fileBytes) {
            *index = i;
            return true;
        }
    }
    return false;
}

MessageId Place(const uint8_t* raw, size_t size, const SectionTable& table, const Section& section,
                Placement* placement) {
    uint32_t index = 0;
    Segment segment;
    if (!FindSegment(raw, section, &index, &segment)) {
        Describe(raw, table, section, 0);
        return MSG_ELF_SECTION_IN_NO_SEGMENT;
    }
    if (section.offset + section.size > segment.offset + segment.fileBytes) {
        Describe(raw, table, section, 0);
        Word(1, "%llu", index + 1ull);
        return MSG_ELF_SECTION_PAST_SEGMENT;
    }
    *placement = Placement{segment.address + (section.offset - segment.offset),
                           section.offset,
                           section.size,
                           section.index,
                           index,
                           SegmentSound(segment, size)};
    return READ;
}

// Two sections for the same address: the file does not say which the chip is to hold.
MessageId OverlapRefusal(const uint8_t* raw, const SectionTable& table,
                         std::vector<Placement> placed) {
    std::sort(placed.begin(), placed.end(),
              [](const Placement& a, const Placement& b) { return a.address < b.address; });
    const Placement* reach = nullptr; // the one that ends furthest up so far
    for (const Placement& p : placed) {
        if (reach != nullptr && p.address < reach->address + reach->size) {
            Describe(raw, table, SectionAt(raw, table, reach->section), 0);
            Describe(raw, table, SectionAt(raw, table, p.section), 1);
            Word(2, "0x%llX", p.address);
            return MSG_ELF_SECTIONS_OVERLAP;
        }
        if (reach == nullptr || p.address + p.size > reach->address + reach->size) {
            reach = &p;
        }
    }
    return READ;
}

// The loadable sections in the order of their headers; READ when the file gives each one load
// address, else the reason it does not.
MessageId PlaceSections(const uint8_t* raw, size_t size, const SectionTable& table,
                        std::vector<Placement>* placements) {
    std::vector<Placement> sound;
    for (uint64_t i = 0; i < table.count; ++i) {
        const Section section = SectionAt(raw, table, i);
        if (!Loadable(section)) {
            continue;
        }
        Placement placement;
        const MessageId refusal = Place(raw, size, table, section, &placement);
        if (refusal != READ) {
            return refusal;
        }
        placements->push_back(placement);
        if (placement.sound) {
            sound.push_back(placement);
        }
    }
    return OverlapRefusal(raw, table, sound);
}

// The program header table and the header checks that need no sections.
MessageId HeaderRefusal(const InputFile& input) {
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
    uint32_t count = SegmentCount(raw);
    if (count == 0) {
        return READ;
    }
    if (count > SEGMENTS_MAX || Little16(raw + E_PHENTSIZE) < PHDR_SIZE) {
        return MSG_ELF_TABLE_UNSOUND;
    }
    uint64_t end =
        Little32(raw + E_PHOFF) + uint64_t{count - 1} * Little16(raw + E_PHENTSIZE) + PHDR_SIZE;
    if (end > size) {
        return MSG_ELF_TABLE_OUTSIDE;
    }
    return READ;
}

// Every check; with sections, their placements.
MessageId Read(const InputFile& input, SectionTable* table, std::vector<Placement>* placements) {
    MessageId refusal = HeaderRefusal(input);
    if (refusal == READ) {
        refusal = ReadSectionTable(input.raw, input.rawSize, table);
    }
    if (refusal == READ) {
        refusal = PlaceSections(input.raw, input.rawSize, *table, placements);
    }
    return refusal;
}

// ---- Loading ----

struct FileRange {
    uint64_t start;
    uint64_t end;
};

// The part of a segment's file image outside the ELF header and the program header table, at
// the addresses the segment gives it.
void PutOutsideHeaders(ImageFill* fill, const uint8_t* raw, const Segment& segment) {
    const uint64_t table = Little32(raw + E_PHOFF);
    const FileRange headers[] = {
        {0, ELF_HEADER_SIZE},
        {table, table + uint64_t{SegmentCount(raw)} * Little16(raw + E_PHENTSIZE)}};
    uint64_t at = segment.offset;
    const uint64_t end = segment.offset + segment.fileBytes;
    while (at < end) {
        uint64_t stop = end;
        bool inside = false;
        for (const FileRange& h : headers) {
            if (h.start <= at && at < h.end) {
                at = h.end;
                inside = true;
            } else if (at < h.start && h.start < stop) {
                stop = h.start;
            }
        }
        if (!inside) {
            ImageFillPut(fill, segment.address + (at - segment.offset), raw + at,
                         static_cast<size_t>(stop - at));
            at = stop;
        }
    }
}

void LoadSegments(ImageFill* fill, const InputFile& input) {
    const uint8_t* raw = input.raw;
    bool placed[SEGMENTS_MAX] = {};
    uint32_t count = SegmentCount(raw);
    for (uint32_t index = 0; index < count; ++index) {
        Segment segment = SegmentAt(raw, index);
        if (!HoldsFileBytes(segment)) {
            continue;
        }
        if (!SegmentSound(segment, input.rawSize) || OverlapsPlaced(raw, placed, index, segment)) {
            ImageFillSkip(fill, index + 1);
            continue;
        }
        placed[index] = true;
        fill->line = index + 1;
        PutOutsideHeaders(fill, raw, segment);
    }
}

// A section in a segment that is not sound is skipped as that segment would be.
void LoadSections(ImageFill* fill, const InputFile& input,
                  const std::vector<Placement>& placements) {
    for (const Placement& p : placements) {
        if (!p.sound) {
            ImageFillSkip(fill, p.segment + 1);
            continue;
        }
        fill->line = p.segment + 1;
        ImageFillPut(fill, p.address, input.raw + p.offset, static_cast<size_t>(p.size));
    }
}

} // namespace

bool ElfMagic(const InputFile& input) {
    const uint8_t* raw = input.raw;
    return input.rawSize >= sizeof ELF_MAGIC && raw[0] == ELF_MAGIC[0] && raw[1] == ELF_MAGIC[1] &&
           raw[2] == ELF_MAGIC[2] && raw[3] == ELF_MAGIC[3];
}

const ElfWords& ElfRefusalWords() {
    return gWords;
}

MessageId ElfRefusal(const InputFile& input) {
    SectionTable table;
    std::vector<Placement> placements;
    return Read(input, &table, &placements);
}

uint64_t ElfLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                 LoadStats* stats) {
    ImageFill fill;
    ImageFillStart(&fill, image, blockMap, capacity, stats);
    ImageFillEnded(&fill); // the header says where everything is: nothing can be cut off unseen
    SectionTable table;
    std::vector<Placement> placements;
    if (Read(input, &table, &placements) != READ) {
        return 0;
    }
    if (table.count == 0) {
        LoadSegments(&fill, input);
    } else {
        LoadSections(&fill, input, placements);
    }
    return fill.size;
}
