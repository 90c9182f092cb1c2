// Image loader of the four input formats: Motorola S-records, Intel HEX, TI-TXT and MSP430 ELF,
// told apart by content (FormatDetect). Each builds the flash image with a map of the 256-byte
// blocks that hold data; for S-records it also settles the file's checksum convention.
//
// Building the image from S-records, as the programming run does it (the other formats take
// the same steps through their own loaders):
//   1. InputFileRead(path, &input): the file, read once into memory.
//   2. mode = SrecScan(input); -1 means the file is not an S-record file.
//   3. size = SrecLoad(input, nullptr, nullptr, 0, 0, &mode, &stats)       (size pass)
//   4. FlashImageInTargetRange(size), or refuse the image: a size above 0x10000 reaches past
//   0xFFFF.
//   5. FlashImageAlloc(&image, size); -1 means working memory cannot be had.
//   6. SrecLoad(input, image.bytes, image.map.blocks, size, IMAGE_BLOCK_SHIFT, &mode, &stats)
//   (fill pass; it never writes outside the buffers made for size, whatever it reads)
//   7. FlashImageInFlash(image), or refuse the image: data below 0x1000 has no flash to go to.
//   8. Write the marked blocks, then FlashImageFree(&image); InputFileFree(&input).
// Every pass reads the same bytes from their start.
#pragma once

#include "platform/messages.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

const int IMAGE_BLOCK_SIZE = 256;
const int IMAGE_BLOCK_SHIFT = 8;
// One past the highest address of the 16-bit target.
const uint64_t TARGET_ADDRESS_LIMIT = 0x10000;

// No MSP430 image needs an input file anywhere near this size.
const size_t INPUT_FILE_LIMIT = 16u * 1024u * 1024u;

// Flash starts here on every device; below it are the peripherals, the RAM and the boot ROM,
// none of which keeps what is written.
const uint64_t TARGET_FLASH_START = 0x1000;

// The input file in memory. raw holds the bytes as read; text is what a Windows text-mode
// stream reads of them: CR LF as LF, a Ctrl-Z (0x1A) ending the data. Both are NUL-terminated
// one past their size; text may hold NULs of its own.
struct InputFile {
    uint8_t* raw;
    size_t rawSize;
    char* text;
    size_t textSize;
};

enum InputStatus {
    INPUT_READ,
    INPUT_CANNOT_OPEN,
    INPUT_NOT_REGULAR,
    INPUT_TOO_LARGE, // above INPUT_FILE_LIMIT
    INPUT_READ_ERROR,
    INPUT_NO_MEMORY,
    INPUT_IS_OUTPUT, // the file an output of the run writes (PlatformOutputConflict names it)
};

// Reads the whole file once, bounded by INPUT_FILE_LIMIT. On failure input is empty.
InputStatus InputFileRead(const char* path, InputFile* input);
// The same from bytes already in memory; INPUT_TOO_LARGE and INPUT_NO_MEMORY are its failures.
InputStatus InputFileFromBytes(const uint8_t* bytes, size_t size, InputFile* input);
// Frees both views; safe on an empty or freed input.
void InputFileFree(InputFile* input);

// Reads the text view as fgets reads a stream: at most limit - 1 characters a read, up to and
// including a line feed. line is NUL-terminated. lineNumber is the 1-based number of the
// text line the piece belongs to.
struct TextReader {
    const InputFile* input;
    size_t at;
    uint32_t lineNumber; // of the next piece
};
void TextReaderStart(TextReader* reader, const InputFile& input);
bool TextReadLine(TextReader* reader, char* line, int limit, uint32_t* lineNumber);

// Records a load skipped that held or claimed data: a line that does not decode, a broken
// checksum, a data record whose count byte disagrees with the bytes on its line.
// The fill pass also counts the addresses the file gives two different values (the last one
// stays in the image), and every pass says whether the file's end record was read (S7, S8 or S9;
// Intel HEX's end-of-file record; TI-TXT's q; an ELF file has none and counts as ended).
struct LoadStats {
    uint32_t skipped;
    uint32_t firstSkippedLine;  // 1-based; 0 while none was skipped
    uint32_t conflicts = 0;     // addresses given different values (below 0x10000)
    uint32_t firstConflict = 0; // the first such address met in the file
    bool ended = false;
    // The first data below TARGET_FLASH_START in the order of the file, and its line (for ELF
    // the number of its segment's program header); 0 while there is none.
    uint32_t belowFlashLine = 0;
    uint64_t belowFlashAddress = 0;
};

// fgets with this limit yields at most 255 characters a read.
const int SREC_LINE_SIZE = 256;
const int SREC_RECORD_SIZE = 128;

// One decoded line: byte 0 is the type digit's value, then the count byte, the address (most
// significant first), the data bytes and the checksum byte.
struct SrecRecord {
    uint8_t bytes[SREC_RECORD_SIZE];
};

// Checksum convention of a file: the bytes after the type digit sum to 0xFF (mode 0) or to
// 0x00 (mode 1) modulo 256; -1 while not yet known.
typedef int ChecksumMode;
const ChecksumMode CHECKSUM_UNKNOWN = -1;
const ChecksumMode CHECKSUM_SUM_FF = 0;
const ChecksumMode CHECKSUM_SUM_00 = 1;

// One byte per block of IMAGE_BLOCK_SIZE bytes, 1 when the block holds a byte of the file.
struct BlockMap {
    uint8_t* blocks;
    size_t count; // ceil(size / 256)
};

// The image bytes are indexed by absolute target address and cover every block of the map
// whole; bytes no record fills stay 0xFF, the value of erased flash.
struct FlashImage {
    uint8_t* bytes; // FlashImageBytes(size) bytes
    uint64_t size;  // one past the highest address any data record fills; 0 without data
    BlockMap map;
};

// Value 0 to 15 of a hex digit, or -1.
int HexValue(char c);

// Decodes one line into record. Returns the number of bytes decoded after the type digit, 0
// when the line holds no record, -1 when it is not a valid record or breaks the checksum mode
// (then the checksum message is printed). While *mode is -1 it may settle it.
int SrecParseLine(SrecRecord* record, const char* line, ChecksumMode* mode);

// Returns the checksum mode the file settles, or -1 when it is not an S-record file.
ChecksumMode SrecScan(const InputFile& input);

// Returns the image size. With image and blockMap null (and blockShift 0) it only sizes the
// image; with both it also copies the data and marks the blocks (blockShift 8), but only of
// records that end within capacity: the buffers are those FlashImageAlloc makes for a size of
// capacity. The size is 64 bits wide because a type-3 record near 0xFFFFFFFF ends above 32
// bits. stats (may be null) is set to the records the pass skipped.
uint64_t SrecLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                  int blockShift, ChecksumMode* mode, LoadStats* stats);
// The same pass without the checksum message, for checking a file before anything is touched.
uint64_t SrecLoadQuiet(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                       int blockShift, ChecksumMode* mode, LoadStats* stats);

// Buffer lengths for a size. They saturate at SIZE_MAX when they do not fit size_t, so that an
// allocation of them fails instead of yielding a short buffer.
size_t FlashImageBytes(uint64_t size); // size + 255
size_t BlockMapBytes(uint64_t size);   // ceil(size / 256)

// True when every block of the image lies at or below 0xFFFF, the top of the 16-bit target.
bool FlashImageInTargetRange(uint64_t size);
// True when no marked block of a filled image lies below TARGET_FLASH_START.
bool FlashImageInFlash(const FlashImage& image);

// Allocates the image bytes (filled with 0xFF) and the map (filled with 0) for a size from the
// process heap. Returns 0, or -1 with nothing allocated. A size of 0 gives an empty map.
int FlashImageAlloc(FlashImage* image, uint64_t size);
void FlashImageFree(FlashImage* image);

// ---- Other input formats, told apart by their content ----
//
// Each format is read in two passes like the S-record loads: a size pass (image and blockMap
// null) and a fill pass into buffers allocated for a size. The fill pass writes only records
// that end at or below capacity (the size the buffers were allocated for), so it can never
// write outside them, and marks every block a placed byte lies in. Both return the image size
// (one past the highest address filled) and count the records they skip in stats (may be null).
// Intel HEX and TI-TXT are read from the text view, ELF from the raw bytes.

enum ImageFormat {
    IMAGE_FORMAT_SREC, // also every file of no format: the S-record scan refuses it
    IMAGE_FORMAT_IHEX,
    IMAGE_FORMAT_TITXT,
    IMAGE_FORMAT_ELF,
};

// ELF when the raw bytes begin with its magic and ElfRefusal accepts the header. Intel HEX
// when the first line that is not blank begins with ':' and a line of the file decodes as a
// record with a good checksum; TI-TXT when that line is '@' and a readable address. An
// S-record file can never begin like either.
ImageFormat FormatDetect(const InputFile& input);

// What a file of none of the formats (and no ELF file, which ElfRefusal explains) looks like,
// for the line that refuses it: an empty file, a TI COFF object file, a binary, one of blank lines,
// Tektronix hex (lines of '/' or '%'), S-records, Intel HEX or TI-TXT that do not read, other
// text. Each message fills the %s of MSG_UNKNOWN_FORMAT.
MessageId FormatLookalike(const InputFile& input);

// One pass of the loader for the format: for S-records SrecLoad (or, without report,
// SrecLoadQuiet) with the settled mode and the block shift the buffers call for. With report
// a broken checksum prints the checksum message, in Intel HEX as in S-records.
uint64_t FormatLoad(ImageFormat format, const InputFile& input, uint8_t* image, uint8_t* blockMap,
                    uint64_t capacity, ChecksumMode* mode, LoadStats* stats, bool report);

// Intel HEX: data (00), end of file (01), extended segment (02) and linear (04) address, start
// addresses (03, 05). A record whose bytes do not sum to 0 is skipped.
uint64_t IhexLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                  LoadStats* stats, bool report);

// TI-TXT: "@ADDR" starts a section, lines of hex bytes follow, "q" ends the file.
uint64_t TitxtLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                   LoadStats* stats);

// True when the raw bytes begin with the ELF magic.
bool ElfMagic(const InputFile& input);

// MSG_COUNT when the file can be read as an MSP430 program: 32-bit little-endian for the MSP430
// (machine 105), its program header table inside the file, and, where it has section headers,
// a table the file holds (with its count in section 0 for more than 0xFEFF sections), a name
// table that ends, and every allocated section with contents inside one loadable segment's file
// image, no two for the same load address. Otherwise the message that says why it is refused;
// its conversions (%s each) take the words of ElfRefusalWords, in order.
MessageId ElfRefusal(const InputFile& input);
struct ElfWords {
    char word[3][96]; // a section ("section 2 (.rodata)"), a count, an address, as the message has
};
const ElfWords& ElfRefusalWords(); // of the last refusal

// ELF, as objcopy reads it: the contents of each allocated section that has contents (not
// .bss) at its load address, the physical address of the loadable segment holding it plus its
// offset in that segment. A file without section headers gives the file contents of each
// PT_LOAD segment at its physical address, less the bytes of the ELF header and the program
// header table that GNU ld puts at the start of the first segment. A segment whose contents lie
// outside the file, or that claims more file than memory bytes, is skipped with its sections,
// and so is, without section headers, one whose addresses overlap an earlier segment's; its
// "line" in stats is its program header's number (1-based). A file ElfRefusal refuses gives 0.
uint64_t ElfLoad(const InputFile& input, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                 LoadStats* stats);
