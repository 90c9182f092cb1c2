#include "programmer/programmer.h"

#include "jtag/jtag.h"
#include "link/link.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/say.h"
#include "srec/srec.h"
#include "target/target.h"

#include <cstring>

namespace {

const uint16_t STATUS_FAILED = 0;
const uint16_t INDEX_IDENTIFY = 1;
const uint16_t INDEX_ERASE_CHECK = 3;

const uint16_t ERASE_ADDRESS = 0xFE00;
const uint16_t MAIN_START = 0x8000;
const uint16_t MAIN_WORDS = 0x4000;
// Main flash is made of 512-byte segments up to 0xFFFF; below a part's flash, memory is vacant
// and reads as 0x3FFF, while erased flash reads 0xFFFF.
const uint32_t SEGMENT_BYTES = 512;
const uint16_t VACANT_WORD = 0x3FFF;
const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;
const size_t INFO_BLOCK = INFO_START / IMAGE_BLOCK_SIZE;

const uint16_t RELEASE_WAIT_MS = 1000;

const uint32_t INFO_END = INFO_START + 2 * INFO_WORDS; // one past information memory

// What the last write skipped of the file, for the line after the run.
LoadStats gWritten = {0, 0};
bool gWroteImage = false;

} // namespace

// The MSP430 keeps the low byte of a word at the even address.
void BlockWords(const uint8_t* block, uint16_t* words) {
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        words[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
}

// All of a block's words, except that on F2xx parts the block of information memory stops
// below segment A, which keeps the chip's calibration.
uint16_t BlockWordCount(size_t k) {
    return k == INFO_BLOCK ? FlashInfoWords() : BLOCK_WORDS;
}

void NoteSegmentA(const FlashImage& image, bool write) {
    if (!DeviceProtectedSegmentA() || image.map.count <= INFO_BLOCK ||
        image.map.blocks[INFO_BLOCK] == 0) {
        return;
    }
    unsigned kept = 0;
    for (size_t a = INFO_SEGMENT_A; a < INFO_START + IMAGE_BLOCK_SIZE; ++a) {
        kept += image.bytes[a] != 0xFF;
    }
    if (kept == 0) {
        return;
    }
    Say(SAY_NOTE, write ? MSG_SEGMENT_A_KEPT : MSG_SEGMENT_A_NOT_COMPARED, kept);
}

namespace {

// Format, scan, size pass, allocation and fill pass, as the run builds the image; with report
// the checksum messages come at their places. Returns the message that refuses the file, or
// MSG_COUNT with the image built. A file of no format goes the S-record way and is refused
// there.
// The image reaches the serial number's word, which the board's number fills; with erased
// other than 0xFF the bytes no record fills hold that instead.
MessageId BuildImage(const InputFile& input, bool report, FlashImage* image, LoadStats* stats,
                     uint8_t erased = 0xFF) {
    const ImageFormat format = FormatDetect(input);
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    if (format == IMAGE_FORMAT_SREC) {
        mode = SrecScan(input);
        if (mode == CHECKSUM_UNKNOWN) {
            return MSG_NOT_SREC;
        }
    }
    uint64_t size = FormatLoad(format, input, nullptr, nullptr, 0, &mode, stats, report);
    // Target addresses are 16 bits wide: an image reaching above 0xFFFF would wrap around.
    if (!FlashImageInTargetRange(size)) {
        return MSG_ABOVE_RANGE;
    }
    if (size < SerialImageEnd()) {
        size = SerialImageEnd();
    }
    if (FlashImageAlloc(image, size) != 0) {
        return MSG_NO_MEMORY;
    }
    if (erased != 0xFF) {
        std::memset(image->bytes, erased, FlashImageBytes(size));
    }
    FormatLoad(format, input, image->bytes, image->map.blocks, size, &mode, stats, report);
    if (!FlashImageInFlash(*image)) {
        return MSG_BELOW_RANGE;
    }
    return MSG_COUNT;
}

// An ELF file that is not one for the MSP430 is no file of the formats; the line says which
// part of its header stands in the way.
void ExplainElfRefusal(const InputFile& input) {
    const MessageId why = ElfMagic(input) ? ElfRefusal(input) : MSG_COUNT;
    if (why != MSG_COUNT) {
        const ElfWords& words = ElfRefusalWords();
        Say(SAY_ERROR, why, words.word[0], words.word[1], words.word[2]);
    }
}

} // namespace

namespace {

BlockPassOutcome PassBlocksOneByOne(const FlashImage& image, bool write, BlockPassCounts* counts) {
    uint16_t words[BLOCK_WORDS];
    *counts = BlockPassCounts{0, 0, 0};
    for (size_t k = 0; k < image.map.count; ++k) {
        counts->marked += image.map.blocks[k] != 0 ? 1 : 0;
    }
    for (size_t k = 0; k < image.map.count; ++k) {
        if (image.map.blocks[k] == 0) {
            continue;
        }
        if (PlatformStopRequested()) {
            return PASS_STOPPED;
        }
        uint16_t address = static_cast<uint16_t>(k * IMAGE_BLOCK_SIZE);
        const uint16_t count = BlockWordCount(k);
        BlockWords(image.bytes + k * IMAGE_BLOCK_SIZE, words);
        if (write) {
            FlashWrite(address, count, words);
        }
        if (VerifyBlock(address, count, words) == 0) {
            counts->failedAt = address;
            return PASS_FAILED;
        }
        ++counts->passed;
        if (write) {
            NoteChip(CHIP_PARTLY_WRITTEN, *counts);
        }
        Say(SAY_OUTPUT, MSG_DOT);
        ProgressAdvance(counts->passed);
    }
    return PASS_DONE;
}

} // namespace

BlockPassOutcome PassBlocks(const FlashImage& image, bool write, BlockPassCounts* counts) {
    uint32_t marked = 0;
    for (size_t k = 0; k < image.map.count; ++k) {
        marked += image.map.blocks[k] != 0 ? 1 : 0;
    }
    ProgressBegin(marked);
    const BlockPassOutcome outcome = !write && LinkSynchronous() ? PassBlocksQuickly(image, counts)
                                     : write && FastWriterInUse()
                                         ? PassBlocksFromRam(image, counts)
                                         : PassBlocksOneByOne(image, write, counts);
    ProgressEnd();
    return outcome;
}

// The status line names the stage that failed; a strict run's exit status follows it.
void PrintStatus(uint16_t status, uint16_t index) {
    Say(SAY_OUTPUT, MSG_STATUS, status, index);
    RunFailed(index == INDEX_IDENTIFY ? OUTCOME_NOT_IDENTIFIED : OUTCOME_ERASE_CHECK);
}

bool InputProgrammable(const InputFile& input) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    LoadStats stats;
    MessageId refusal = BuildImage(input, false, &image, &stats);
    FlashImageFree(&image);
    // Working memory is the run's to report, at its place; the file itself is sound.
    if (refusal != MSG_COUNT && refusal != MSG_NO_MEMORY) {
        Say(SAY_OUTPUT, refusal);
        ExplainElfRefusal(input);
        if (refusal == MSG_NOT_SREC && !ElfMagic(input)) {
            Say(SAY_ERROR, MSG_UNKNOWN_FORMAT, MessageText(FormatLookalike(input)));
        }
        if (refusal == MSG_BELOW_RANGE && stats.belowFlashLine != 0) {
            Say(SAY_ERROR,
                FormatDetect(input) == IMAGE_FORMAT_ELF ? MSG_BELOW_RANGE_SEGMENT
                                                        : MSG_BELOW_RANGE_LINE,
                static_cast<unsigned>(stats.belowFlashAddress),
                static_cast<unsigned>(stats.belowFlashLine));
        }
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    return InputWhole(input, stats);
}

// A file cut short (a copy broken off, a build still writing it) has lost its end record:
// Intel HEX and TI-TXT always write theirs, so the file is refused; for S-records it is optional,
// so a line says so, and -S refuses the file. Addresses the file gives two different values
// are told; the last value counts, as it always has.
bool InputWhole(const InputFile& input, const LoadStats& stats) {
    const ImageFormat format = FormatDetect(input);
    const char* name = PlatformShownName(InputName());
    if (!stats.ended && (format == IMAGE_FORMAT_IHEX || format == IMAGE_FORMAT_TITXT)) {
        Say(SAY_ERROR, format == IMAGE_FORMAT_IHEX ? MSG_NO_END_IHEX : MSG_NO_END_TITXT, name);
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    if (!stats.ended && StrictMode()) {
        Say(SAY_ERROR, MSG_NO_END_STRICT, name);
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    if (!stats.ended) {
        Say(SAY_WARNING, MSG_NO_END_RECORD);
    }
    if (stats.conflicts > 0) {
        Say(SAY_WARNING, MSG_CONFLICTING_VALUES, static_cast<unsigned>(stats.conflicts),
            static_cast<unsigned>(stats.firstConflict));
    }
    return true;
}

// The first address of the range the file places a byte at; address + count when it places
// none there. A byte the file places is the same in an image of erased 0xFF and one of erased
// 0x00.
uint32_t FirstPlaced(const InputFile& input, uint32_t address, uint32_t count) {
    FlashImage ones = {nullptr, 0, {nullptr, 0}};
    FlashImage zeros = {nullptr, 0, {nullptr, 0}};
    LoadStats stats;
    uint32_t a = address;
    uint64_t size = 0;
    if (BuildImage(input, false, &ones, &stats) == MSG_COUNT &&
        BuildImage(input, false, &zeros, &stats, 0x00) == MSG_COUNT) {
        size = ones.size;
        while (a < address + count && a < size && ones.bytes[a] != zeros.bytes[a]) {
            ++a;
        }
    }
    FlashImageFree(&ones);
    FlashImageFree(&zeros);
    return a < size ? a : address + count;
}

bool ImageHoldsData(const InputFile& input, uint32_t address, uint32_t count) {
    return FirstPlaced(input, address, count) < address + count;
}

LoadStats InputSkipped(const InputFile& input) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    LoadStats stats = {0, 0};
    BuildImage(input, false, &image, &stats);
    FlashImageFree(&image);
    return stats;
}

bool ImageOutsideFlash(const InputFile& input) {
    const uint16_t mainStart = MainFlashStart();
    const uint32_t outside = FirstPlaced(input, INFO_END, mainStart - INFO_END);
    if (outside >= mainStart) {
        return false;
    }
    const PartRecord* part = CurrentPart();
    if (MainFlashStartGiven() || part == nullptr) {
        Say(SAY_ERROR, MSG_IMAGE_OUTSIDE_GIVEN, outside, mainStart);
    } else {
        Say(SAY_ERROR, MSG_IMAGE_OUTSIDE_PART, outside, part->deviceId, part->family, mainStart);
    }
    RunFailed(OUTCOME_USAGE);
    return true;
}

bool LoadImage(const InputFile& input, FlashImage* image) {
    *image = FlashImage{nullptr, 0, {nullptr, 0}};
    MessageId refusal = BuildImage(input, true, image, &gWritten);
    if (refusal != MSG_COUNT) {
        FlashImageFree(image);
        Say(SAY_OUTPUT, refusal);
        RunFailed(refusal == MSG_NO_MEMORY ? OUTCOME_WRITE_FAILED : OUTCOME_USAGE);
        return false;
    }
    SerialPatch(image);
    gWroteImage = true;
    return true;
}

void ProgramImage(const InputFile& input) {
    FlashImage image;
    if (!LoadImage(input, &image)) {
        return;
    }
    NoteSegmentA(image, true);
    Say(SAY_OUTPUT, MSG_WRITE);
    BlockPassCounts counts;
    const BlockPassOutcome outcome = PassBlocks(image, true, &counts);
    if (outcome == PASS_STOPPED) {
        Say(SAY_OUTPUT, MSG_NEWLINE);
        ReportStop(counts.passed == 0 ? CHIP_ERASED : CHIP_PARTLY_WRITTEN, counts);
    } else {
        Say(SAY_OUTPUT, outcome == PASS_DONE ? MSG_DONE : MSG_WRITE_FAILED);
        Say(SAY_OUTPUT, MSG_NEWLINE);
        if (outcome == PASS_DONE) {
            NoteChip(CHIP_WRITTEN, counts);
        }
        if (outcome == PASS_DONE && !LinkAdapterLost()) {
            // Verified block by block: a loss from here on is one of the release alone.
            LinkLossMeaning("the chip holds the image, but was not released into it");
        }
        if (outcome == PASS_FAILED) {
            RunFailed(OUTCOME_WRITE_FAILED);
            if (!LinkAdapterLost()) {
                Say(SAY_ERROR, MSG_WRITE_FAILED_AT, static_cast<unsigned>(counts.failedAt),
                    static_cast<unsigned>(counts.passed), static_cast<unsigned>(counts.marked));
            }
        }
    }
    FlashImageFree(&image);
}

// Where the chip's main flash starts: the first word of each segment read from the top down,
// until one reads as vacant memory. At or below 0x8000 the search stops at 0x8000.
uint32_t FlashStartFound() {
    uint32_t start = 0x10000;
    while (start > MAIN_START &&
           TargetRead(16, static_cast<uint16_t>(start - SEGMENT_BYTES)) != VACANT_WORD) {
        start -= SEGMENT_BYTES;
    }
    return start;
}

// The check of 0x8000-0xFFFF fails on every part whose flash starts above 0x8000, on the vacant
// memory below it. After such a failure the flash start is looked for, and main memory checked
// from there; a part with flash at or below 0x8000 keeps the failed check's verdict.
// *checked is the start of the range checked last.
bool MainMemoryBlank(uint32_t* checked) {
    *checked = MAIN_START;
    if (BlankCheck(MAIN_START, MAIN_WORDS) != 0) {
        return true;
    }
    const uint32_t start = FlashStartFound();
    if (start <= MAIN_START || start >= 0x10000) {
        return false;
    }
    *checked = start;
    return BlankCheck(static_cast<uint16_t>(start), static_cast<uint16_t>((0x10000 - start) / 2)) !=
           0;
}

// The status line of a failed erase check, and the range that failed (unless the adapter was
// lost, which the link tells at its close).
void EraseCheckFailed(uint32_t from, uint32_t to) {
    PrintStatus(STATUS_FAILED, INDEX_ERASE_CHECK);
    if (!LinkAdapterLost()) {
        Say(SAY_ERROR, MSG_ERASE_CHECK_FAILED, static_cast<unsigned>(from),
            static_cast<unsigned>(to));
    }
}

bool EraseDevice() {
    Say(SAY_OUTPUT, MSG_ERASE_START);
    // An erase is made of the clock pulses sent: one cut off halfway leaves cells neither
    // erased nor programmed, so a second stop request waits for its end, and then says so.
    LinkHoldQuickEnd(true);
    FlashErase(ERASE_ALL, ERASE_ADDRESS);
    FastWriterRaisePinRate();
    if (DeviceProtectedSegmentA()) {
        // The mass erase has spared information memory: its segments go one by one, all but
        // segment A.
        FlashEraseInfoBelowA();
    }
    NoteChip(CHIP_ERASED, BlockPassCounts{0, 0, 0});
    LinkHoldQuickEnd(false);
    Say(SAY_OUTPUT, MSG_ERASE_CHECK_HIGH);
    // The progress counts the checks' blocks: each range's are done once its check is over.
    const uint32_t highBlocks = 2u * MAIN_WORDS / IMAGE_BLOCK_SIZE;
    ProgressBegin(highBlocks + 1);
    uint32_t checked = MAIN_START;
    if (!MainMemoryBlank(&checked)) {
        ProgressEnd();
        EraseCheckFailed(checked, 0xFFFF);
        return false;
    }
    Say(SAY_OUTPUT, MSG_ERASE_CHECK_LOW);
    ProgressAdvance(highBlocks);
    const bool low = BlankCheck(INFO_START, FlashInfoWords()) != 0;
    ProgressEnd();
    if (!low) {
        EraseCheckFailed(INFO_START, INFO_START + 2u * FlashInfoWords() - 1);
        return false;
    }
    return true;
}

void PrintSkippedRecords() {
    if (gWroteImage && gWritten.skipped > 0) {
        Say(SAY_WARNING, MSG_SKIPPED_RECORDS, gWritten.skipped, gWritten.firstSkippedLine);
    }
}

bool ConnectDevice() {
    const uint16_t connected = TargetConnect();
    BoardNoteDevice(TargetConnectReport().identifier);
    if (connected == 0) {
        PrintStatus(STATUS_FAILED, INDEX_IDENTIFY);
        // When the adapter itself failed, the link says so at its close; the samples say
        // nothing about the wiring or the target then.
        if (!LinkAdapterLost() && !LinkBitModeRefused()) {
            ExplainConnectFault(TargetConnectReport());
        }
        return false;
    }
    return true;
}

// Identification up to the image; every way out goes on to the release.
static void ConnectEraseAndWrite(const InputFile& input) {
    if (!ConnectDevice() || ExpectedPartRefused() || ImageOutsideFlash(input)) {
        return;
    }
    FastWriterPrepare();
    if (StopBefore(CHIP_UNCHANGED) || !SerialTake() || !EraseDevice() || StopBefore(CHIP_ERASED)) {
        return;
    }
    ProgramImage(input);
}

void ProgramDevice(const InputFile& input) {
    OpenDevice();
    ConnectEraseAndWrite(input);
    CloseDevice();
}

void OpenDevice() {
    Say(SAY_OUTPUT, MSG_INITIALIZE_OK);
    Say(SAY_OUTPUT, MSG_GET_DEVICE);
}

void CloseDevice() {
    TargetRelease(RESET_VECTOR);
    LinkSleep(RELEASE_WAIT_MS);
    JtagCompact(false); // the next run starts with the default stream
    FastWriterRelease();
    TargetSyncFetchBitOnly(false);
}
