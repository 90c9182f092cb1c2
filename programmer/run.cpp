#include "programmer/programmer.h"

#include "jtag/jtag.h"
#include "link/link.h"
#include "platform/platform.h"
#include "platform/say.h"
#include "srec/srec.h"
#include "target/target.h"

namespace {

const uint16_t STATUS_FAILED = 0;
const uint16_t INDEX_IDENTIFY = 1;
const uint16_t INDEX_ERASE_CHECK = 3;

const uint16_t ERASE_ADDRESS = 0xFE00;
const uint16_t MAIN_START = 0x8000;
const uint16_t MAIN_WORDS = 0x4000;
const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;
const size_t INFO_BLOCK = INFO_START / IMAGE_BLOCK_SIZE;

const uint16_t RELEASE_WAIT_MS = 1000;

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
MessageId BuildImage(const InputFile& input, bool report, FlashImage* image, LoadStats* stats) {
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
    if (FlashImageAlloc(image, size) != 0) {
        return MSG_NO_MEMORY;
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
    if (ElfMagic(input) && ElfRefusal(input) != MSG_COUNT) {
        Say(SAY_ERROR, ElfRefusal(input));
    }
}

} // namespace

BlockPassOutcome PassBlocks(const FlashImage& image, bool write, BlockPassCounts* counts) {
    if (!write && LinkSynchronous()) {
        return PassBlocksQuickly(image, counts);
    }
    if (write && FastWriterInUse()) {
        return PassBlocksFromRam(image, counts);
    }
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
        Say(SAY_OUTPUT, MSG_DOT);
    }
    return PASS_DONE;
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
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    return true;
}

LoadStats InputSkipped(const InputFile& input) {
    FlashImage image = {nullptr, 0, {nullptr, 0}};
    LoadStats stats = {0, 0};
    BuildImage(input, false, &image, &stats);
    FlashImageFree(&image);
    return stats;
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
        if (outcome == PASS_FAILED) {
            RunFailed(OUTCOME_WRITE_FAILED);
        }
    }
    FlashImageFree(&image);
}

bool EraseDevice() {
    Say(SAY_OUTPUT, MSG_ERASE_START);
    FlashErase(ERASE_ALL, ERASE_ADDRESS);
    if (DeviceProtectedSegmentA()) {
        // The mass erase has spared information memory: its segments go one by one, all but
        // segment A.
        FlashEraseInfoBelowA();
    }
    Say(SAY_OUTPUT, MSG_ERASE_CHECK_HIGH);
    if (BlankCheck(MAIN_START, MAIN_WORDS) == 0) {
        PrintStatus(STATUS_FAILED, INDEX_ERASE_CHECK);
        return false;
    }
    Say(SAY_OUTPUT, MSG_ERASE_CHECK_LOW);
    if (BlankCheck(INFO_START, FlashInfoWords()) == 0) {
        PrintStatus(STATUS_FAILED, INDEX_ERASE_CHECK);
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
    if (TargetConnect() == 0) {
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
    if (!ConnectDevice() || ExpectedPartRefused()) {
        return;
    }
    FastWriterPrepare();
    if (StopBefore(CHIP_UNCHANGED) || !EraseDevice() || StopBefore(CHIP_ERASED)) {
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
    TargetSyncFetchBitOnly(false);
}
