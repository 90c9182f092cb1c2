// Read back: the chip's flash into an S-record file that programs the same chip again.
#include "programmer/programmer.h"

#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/say.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const uint32_t MEMORY_SIZE = 0x10000;
const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;
const int RECORD_DATA = 32; // data bytes an S1 record
const char HEADER[] = "quillon";

// One record: type digit, count, address bytes, data, checksum (the complement of the sum of
// the bytes after the type digit).
bool PutRecord(FILE* file, int type, uint16_t address, const uint8_t* data, int length) {
    const int count = 2 + length + 1;
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF);
    if (std::fprintf(file, "S%d%02X%04X", type, count, address) < 0) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        sum += data[i];
        if (std::fprintf(file, "%02X", data[i]) < 0) {
            return false;
        }
    }
    return std::fprintf(file, "%02X\n", ~sum & 0xFF) >= 0;
}

// Vacant memory reads as the jump to itself in every word.
bool Vacant(const uint8_t* block) {
    for (int i = 0; i < IMAGE_BLOCK_SIZE; i += 2) {
        if (block[i] != 0xFF || block[i + 1] != 0x3F) {
            return false;
        }
    }
    return true;
}

// A smaller part than the largest behind its identifier has no flash at the bottom of the
// range read: those blocks read as vacant memory. Written to the file, they would make it one
// that the same chip cannot be programmed with, so they are left out, from the bottom up to
// the first block that is not vacant.
void LeaveOutVacant(const uint8_t* memory, uint8_t* marked, uint16_t mainStart) {
    uint32_t block = mainStart / IMAGE_BLOCK_SIZE;
    const uint32_t first = block;
    while (block < MEMORY_SIZE / IMAGE_BLOCK_SIZE && marked[block] != 0 &&
           Vacant(memory + block * IMAGE_BLOCK_SIZE)) {
        marked[block++] = 0;
    }
    if (block != first) {
        Say(SAY_ERROR, MSG_READBACK_VACANT, first * IMAGE_BLOCK_SIZE, block * IMAGE_BLOCK_SIZE - 1,
            block * IMAGE_BLOCK_SIZE);
    }
}

bool Erased(const uint8_t* block) {
    for (int i = 0; i < IMAGE_BLOCK_SIZE; ++i) {
        if (block[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// Reads one block; the chip's own signature over it must agree with what was read, so that a
// bit lost on the wire does not go into the file.
bool ReadBlock(uint16_t address, uint8_t* bytes) {
    uint16_t words[BLOCK_WORDS];
    TargetReadBlock(address, BLOCK_WORDS, words);
    if (VerifyBlock(address, BLOCK_WORDS, words) == 0) {
        return false;
    }
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return true;
}

// Fast mode: n consecutive blocks in one quick read, checked by one signature; when that
// disagrees, read again block by block, so that only a block that disagrees by itself fails
// (its address in *failed).
bool ReadRun(uint16_t address, size_t n, uint8_t* bytes, uint16_t* failed) {
    *failed = address;
    if (n == 1) {
        return ReadBlock(address, bytes);
    }
    const uint16_t count = static_cast<uint16_t>(n * BLOCK_WORDS);
    std::vector<uint16_t> words(count);
    TargetReadBlock(address, count, words.data());
    if (VerifyBlock(address, count, words.data()) != 0) {
        for (uint16_t i = 0; i < count; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(words[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint16_t at = static_cast<uint16_t>(address + i * IMAGE_BLOCK_SIZE);
        if (!ReadBlock(at, bytes + i * IMAGE_BLOCK_SIZE)) {
            *failed = at;
            return false;
        }
    }
    return true;
}

// Null when the file was written, else why not.
const char* SaveFile(const char* path, const uint8_t* memory, const uint8_t* marked) {
    PlatformReplacement out;
    if (PlatformReplaceBegin(path, &out, READ_BACK_OWNER) == nullptr) {
        return PlatformReplaceReason(&out);
    }
    if (!WriteSrecords(out.file, memory, marked)) {
        out.error = errno;
        PlatformReplaceAbandon(&out);
        return PlatformReplaceReason(&out);
    }
    return PlatformReplaceCommit(path, &out) ? nullptr : PlatformReplaceReason(&out);
}

} // namespace

bool WriteSrecords(FILE* file, const uint8_t* memory, const uint8_t* marked) {
    if (!PutRecord(file, 0, 0x0000, reinterpret_cast<const uint8_t*>(HEADER),
                   static_cast<int>(std::strlen(HEADER)))) {
        return false;
    }
    for (uint32_t block = 0; block < MEMORY_SIZE / IMAGE_BLOCK_SIZE; ++block) {
        const uint8_t* bytes = memory + block * IMAGE_BLOCK_SIZE;
        if (marked[block] == 0 || Erased(bytes)) {
            continue;
        }
        for (int at = 0; at < IMAGE_BLOCK_SIZE; at += RECORD_DATA) {
            const uint16_t address = static_cast<uint16_t>(block * IMAGE_BLOCK_SIZE + at);
            if (!PutRecord(file, 1, address, bytes + at, RECORD_DATA)) {
                return false;
            }
        }
    }
    return PutRecord(file, 9, 0x0000, nullptr, 0);
}

void ReportNotWritten(const char* path) {
    Say(SAY_ERROR, MSG_READBACK_NOT_WRITTEN, PlatformShownName(path));
}

void ReadBack(const char* path, uint16_t mainStart) {
    std::vector<uint8_t> memory(MEMORY_SIZE, 0xFF);
    std::vector<uint8_t> marked(MEMORY_SIZE / IMAGE_BLOCK_SIZE, 0);
    std::vector<uint8_t> wanted(MEMORY_SIZE / IMAGE_BLOCK_SIZE, 0);
    wanted[INFO_START / IMAGE_BLOCK_SIZE] = 1;
    for (uint32_t a = mainStart; a < MEMORY_SIZE; a += IMAGE_BLOCK_SIZE) {
        wanted[a / IMAGE_BLOCK_SIZE] = 1;
    }
    Say(SAY_OUTPUT, MSG_READ);
    uint32_t blocks = 0;
    for (uint8_t w : wanted) {
        blocks += w;
    }
    uint32_t done = 0;
    ProgressBegin(blocks);
    for (size_t k = 0; k < wanted.size();) {
        if (wanted[k] == 0) {
            ++k;
            continue;
        }
        if (PlatformStopRequested()) {
            ProgressEnd();
            Say(SAY_OUTPUT, MSG_NEWLINE);
            ReportStop(CHIP_UNCHANGED, BlockPassCounts{0, 0, 0});
            ReportNotWritten(path);
            return;
        }
        const size_t n = LinkSynchronous()
                             ? QuickRunLength(wanted.data(), wanted.size(), k, READ_BACK_RUN_BLOCKS)
                             : 1;
        const uint16_t address = static_cast<uint16_t>(k * IMAGE_BLOCK_SIZE);
        uint16_t failed = address;
        if (!ReadRun(address, n, memory.data() + address, &failed)) {
            ProgressEnd();
            Say(SAY_OUTPUT, MSG_READ_BLOCK_BAD, failed);
            ReportNotWritten(path);
            RunFailed(OUTCOME_WRITE_FAILED);
            return;
        }
        for (size_t i = 0; i < n; ++i, ++k) {
            marked[k] = 1;
            Say(SAY_OUTPUT, MSG_DOT);
            ProgressAdvance(++done);
        }
    }
    ProgressEnd();
    Say(SAY_OUTPUT, MSG_DONE);
    Say(SAY_OUTPUT, MSG_NEWLINE);
    LeaveOutVacant(memory.data(), marked.data(), mainStart);
    const char* why = SaveFile(path, memory.data(), marked.data());
    if (why != nullptr) {
        Say(SAY_ERROR, MSG_READBACK_UNWRITABLE, PlatformShownName(path));
        Say(SAY_ERROR, MSG_OUTPUT_REASON, why);
        RunFailed(OUTCOME_WRITE_FAILED);
    }
}
