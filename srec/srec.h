// S-record image loader: validates a Motorola S-record file, settles its checksum convention
// and builds the flash image with a map of the 256-byte blocks that hold data.
//
// Building the image, as the programming run does it:
//   1. mode = SrecScan(stream); -1 means the file is not an S-record file.
//   2. size = SrecLoad(stream, nullptr, nullptr, 0, &mode)       (size pass)
//   3. FlashImageInTargetRange(size), or refuse the image: a size above 0x10000 reaches past
//   0xFFFF.
//   4. FlashImageAlloc(&image, size); -1 means working memory cannot be had.
//   5. SrecLoad(stream, image.bytes, image.map.blocks, IMAGE_BLOCK_SHIFT, &mode)   (fill pass)
//   6. Write the marked blocks, then FlashImageFree(&image).
// Every pass reads the stream from its start and leaves it rewound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

const int IMAGE_BLOCK_SIZE = 256;
const int IMAGE_BLOCK_SHIFT = 8;
// One past the highest address of the 16-bit target.
const uint64_t TARGET_ADDRESS_LIMIT = 0x10000;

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
ChecksumMode SrecScan(FILE* stream);

// Returns the image size. With image and blockMap null (and blockShift 0) it only sizes the
// image; with both it also copies the data and marks the blocks (blockShift 8).
// The size is 64 bits wide because a type-3 record near 0xFFFFFFFF ends above 32 bits.
uint64_t SrecLoad(FILE* stream, uint8_t* image, uint8_t* blockMap, int blockShift,
                  ChecksumMode* mode);

// Buffer lengths for a size. They saturate at SIZE_MAX when they do not fit size_t, so that an
// allocation of them fails instead of yielding a short buffer.
size_t FlashImageBytes(uint64_t size); // size + 255
size_t BlockMapBytes(uint64_t size);   // ceil(size / 256)

// True when every block of the image lies at or below 0xFFFF, the top of the 16-bit target.
bool FlashImageInTargetRange(uint64_t size);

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

// Records skipped by one pass, and the 1-based line (for ELF: program header) of the first.
struct LoadStats {
    uint32_t skipped;
    uint32_t firstSkippedLine;
};

enum ImageFormat {
    IMAGE_FORMAT_UNKNOWN,
    IMAGE_FORMAT_SREC,
    IMAGE_FORMAT_IHEX,
    IMAGE_FORMAT_TITXT,
    IMAGE_FORMAT_ELF,
};

// True when the bytes begin with the ELF magic; ELF is read from the file's raw bytes.
bool ElfMagic(const uint8_t* raw, size_t size);

// Intel HEX or TI-TXT by the first character of the first line that is not blank (':' or
// '@'); IMAGE_FORMAT_UNKNOWN otherwise. An S-record file can never begin like either.
ImageFormat TextFormatDetect(const char* text, size_t size);

// ELF by its magic, else Intel HEX or TI-TXT by the text; IMAGE_FORMAT_UNKNOWN for the rest,
// S-record files among them.
ImageFormat FormatDetect(const uint8_t* raw, size_t rawSize, const char* text, size_t textSize);

// One pass of the loader for a format FormatDetect names: ELF over the raw bytes, the text
// formats over the text view. 0 for any other format.
uint64_t FormatLoad(ImageFormat format, const uint8_t* raw, size_t rawSize, const char* text,
                    size_t textSize, uint8_t* image, uint8_t* blockMap, uint64_t capacity,
                    LoadStats* stats);

// Intel HEX: data (00), end of file (01), extended segment (02) and linear (04) address, start
// addresses (03, 05). A record whose bytes do not sum to 0 gets the checksum message.
uint64_t IhexLoad(const char* text, size_t size, uint8_t* image, uint8_t* blockMap,
                  uint64_t capacity, LoadStats* stats);

// TI-TXT: "@ADDR" starts a section, lines of hex bytes follow, "q" ends the file.
uint64_t TitxtLoad(const char* text, size_t size, uint8_t* image, uint8_t* blockMap,
                   uint64_t capacity, LoadStats* stats);

// Null when the ELF header can be read: 32-bit little-endian for the MSP430 (machine 105), a
// program header table inside the file. Otherwise the reason the file is refused.
const char* ElfRefusal(const uint8_t* raw, size_t size);

// ELF: the file contents of each PT_LOAD segment at its physical address. A segment whose
// contents lie outside the file, that claims more file than memory bytes, or whose addresses
// overlap an earlier segment's is skipped. Call only on a file ElfRefusal accepts.
uint64_t ElfLoad(const uint8_t* raw, size_t size, uint8_t* image, uint8_t* blockMap,
                 uint64_t capacity, LoadStats* stats);
