// ELF32 little-endian executables for the MSP430 built byte by byte, with section headers, in
// the layouts the toolchains write (Debian has no MSP430 linker to make them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

const uint32_t kShtProgbits = 1;
const uint32_t kShtStrtab = 3;
const uint32_t kShtNobits = 8;
const uint32_t kShfWrite = 0x1;
const uint32_t kShfAlloc = 0x2;
const uint32_t kShfExec = 0x4;

struct ElfSectionSpec {
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t address;          // where it runs (sh_addr)
    std::vector<uint8_t> data; // its contents; for SHT_NOBITS only its size counts
    uint32_t memoryOnly;       // SHT_NOBITS: its size
    int segment;               // index of the loadable segment that holds it; -1 none
};

struct ElfSegmentSpec {
    uint32_t loadAddress; // of its first section with contents
    bool headers;         // begins at file offset 0, holding the ELF and program headers
};

// The file and where its parts lie, for tests that spoil a field.
struct ElfFixture {
    std::string bytes;
    size_t sectionTable;                // e_shoff
    std::vector<size_t> sectionOffsets; // file offset of each section's contents (0: none)
    size_t namesOffset;
    size_t namesSize;
};

inline void ElfPut16(std::string* file, size_t at, uint32_t value) {
    (*file)[at] = static_cast<char>(value);
    (*file)[at + 1] = static_cast<char>(value >> 8);
}

inline void ElfPut32(std::string* file, size_t at, uint32_t value) {
    ElfPut16(file, at, value & 0xFFFF);
    ElfPut16(file, at + 2, value >> 16);
}

// The ELF header of an executable for the MSP430 and a program header table of that many
// entries right after it, all zero.
inline std::string ElfFileHeader(size_t segments) {
    std::string file(52 + 32 * segments, '\0');
    file.replace(0, 7,
                 "\x7F"
                 "ELF\x01\x01\x01");
    ElfPut16(&file, 16, 2);   // executable
    ElfPut16(&file, 18, 105); // MSP430
    ElfPut32(&file, 20, 1);
    ElfPut32(&file, 28, 52);
    ElfPut16(&file, 40, 52);
    ElfPut16(&file, 42, 32);
    ElfPut16(&file, 44, static_cast<uint32_t>(segments));
    return file;
}

// Field of section header index (0 is the null section, sections are counted from 1).
inline void ElfPutSectionField(ElfFixture* elf, size_t index, size_t field, uint32_t value) {
    ElfPut32(&elf->bytes, elf->sectionTable + 40 * index + field, value);
}

// Sections in file order after the program header table, each segment spanning its sections'
// contents (and the headers before them where it holds them); the memory of SHT_NOBITS
// sections after a segment's contents counts in its memory size. A section name table ends
// the sections, then the section header table.
inline ElfFixture BuildElf(const std::vector<ElfSegmentSpec>& segments,
                           const std::vector<ElfSectionSpec>& sections) {
    ElfFixture elf;
    std::string& file = elf.bytes;
    file = ElfFileHeader(segments.size());
    ElfPut16(&file, 46, 40);
    std::string names(1, '\0');
    std::vector<uint32_t> nameAt;
    for (const ElfSectionSpec& s : sections) {
        size_t offset = 0;
        if (s.type != kShtNobits && !s.data.empty()) {
            file.resize((file.size() + 1) / 2 * 2, '\0');
            offset = file.size();
            file.append(s.data.begin(), s.data.end());
        }
        elf.sectionOffsets.push_back(offset);
        nameAt.push_back(static_cast<uint32_t>(names.size()));
        names += s.name + '\0';
    }
    for (size_t k = 0; k < segments.size(); ++k) {
        size_t start = segments[k].headers ? 0 : SIZE_MAX, end = 0, memoryEnd = 0;
        const ElfSectionSpec* first = nullptr;
        size_t firstOffset = 0;
        for (size_t i = 0; i < sections.size(); ++i) {
            const ElfSectionSpec& s = sections[i];
            if (s.segment != static_cast<int>(k)) {
                continue;
            }
            if (elf.sectionOffsets[i] != 0) {
                if (first == nullptr) {
                    first = &s;
                    firstOffset = elf.sectionOffsets[i];
                }
                start = std::min(start, elf.sectionOffsets[i]);
                end = std::max(end, elf.sectionOffsets[i] + s.data.size());
            }
            memoryEnd = std::max<size_t>(
                memoryEnd, s.address + (s.type == kShtNobits ? s.memoryOnly : s.data.size()));
        }
        const size_t delta = firstOffset - start;
        const uint32_t vaddr = first->address - static_cast<uint32_t>(delta);
        const size_t header = 52 + 32 * k;
        ElfPut32(&file, header, 1); // PT_LOAD
        ElfPut32(&file, header + 4, static_cast<uint32_t>(start));
        ElfPut32(&file, header + 8, vaddr);
        ElfPut32(&file, header + 12, segments[k].loadAddress - static_cast<uint32_t>(delta));
        ElfPut32(&file, header + 16, static_cast<uint32_t>(end - start));
        ElfPut32(&file, header + 20,
                 static_cast<uint32_t>(std::max(end - start, memoryEnd - vaddr)));
    }
    elf.namesOffset = file.size();
    const uint32_t namesName = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    elf.namesSize = names.size();
    file += names;
    file.resize((file.size() + 3) / 4 * 4, '\0');
    elf.sectionTable = file.size();
    const size_t count = sections.size() + 2; // the null section and the name table
    file.append(40 * count, '\0');
    ElfPut32(&file, 32, static_cast<uint32_t>(elf.sectionTable));
    ElfPut16(&file, 48, static_cast<uint32_t>(count));
    ElfPut16(&file, 50, static_cast<uint32_t>(count - 1));
    for (size_t i = 0; i < sections.size(); ++i) {
        const ElfSectionSpec& s = sections[i];
        const size_t at = elf.sectionTable + 40 * (i + 1);
        ElfPut32(&file, at, nameAt[i]);
        ElfPut32(&file, at + 4, s.type);
        ElfPut32(&file, at + 8, s.flags);
        ElfPut32(&file, at + 12, s.address);
        ElfPut32(&file, at + 16, static_cast<uint32_t>(elf.sectionOffsets[i]));
        ElfPut32(&file, at + 20,
                 s.type == kShtNobits ? s.memoryOnly : static_cast<uint32_t>(s.data.size()));
    }
    const size_t at = elf.sectionTable + 40 * (count - 1);
    ElfPut32(&file, at, namesName);
    ElfPut32(&file, at + 4, kShtStrtab);
    ElfPut32(&file, at + 16, static_cast<uint32_t>(elf.namesOffset));
    ElfPut32(&file, at + 20, static_cast<uint32_t>(names.size()));
    return elf;
}
