#include "programmer/programmer.h"

#include "platform/messages.h"
#include "platform/platform.h"
#include "srec/srec.h"
#include "target/target.h"

namespace {

const uint16_t STATUS_FAILED = 0;
const uint16_t INDEX_IDENTIFY = 1;
const uint16_t INDEX_ERASE_CHECK = 3;

const uint16_t ERASE_ADDRESS = 0xFE00;
const uint16_t MAIN_START = 0x8000;
const uint16_t MAIN_WORDS = 0x4000;
const uint16_t INFO_START = 0x1000;
const uint16_t INFO_WORDS = 128;
const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;

const uint16_t RELEASE_WAIT_MS = 1000;

// The MSP430 keeps the low byte of a word at the even address.
void BlockWords(const uint8_t* block, uint16_t* words) {
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        words[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
}

} // namespace

// Shown at once, so that progress is visible while the blocks pass.
void Say(MessageId id) {
    std::fputs(MessageText(id), stdout);
    std::fflush(stdout);
}

BlockPassOutcome PassBlocks(const FlashImage& image, bool write, BlockPassCounts* counts) {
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
        BlockWords(image.bytes + k * IMAGE_BLOCK_SIZE, words);
        if (write) {
            FlashWrite(address, BLOCK_WORDS, words);
        }
        if (VerifyBlock(address, BLOCK_WORDS, words) == 0) {
            counts->failedAt = address;
            return PASS_FAILED;
        }
        ++counts->passed;
        Say(MSG_DOT);
    }
    return PASS_DONE;
}

bool LoadImage(FILE* input, FlashImage* image) {
    ChecksumMode mode = SrecScan(input);
    if (mode == -1) {
        Say(MSG_NOT_SREC);
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    uint64_t size = SrecLoad(input, nullptr, nullptr, 0, &mode);
    // Target addresses are 16 bits wide: an image reaching above 0xFFFF would wrap around.
    if (!FlashImageInTargetRange(size)) {
        Say(MSG_ABOVE_RANGE);
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    if (FlashImageAlloc(image, size) != 0) {
        Say(MSG_NO_MEMORY);
        RunFailed(OUTCOME_WRITE_FAILED);
        return false;
    }
    SrecLoad(input, image->bytes, image->map.blocks, IMAGE_BLOCK_SHIFT, &mode);
    return true;
}

void PrintStatus(uint16_t status, uint16_t index) {
    std::printf(MessageText(MSG_STATUS), status, index);
    std::fflush(stdout);
    RunFailed(index == INDEX_IDENTIFY ? OUTCOME_NOT_IDENTIFIED : OUTCOME_ERASE_CHECK);
}

void ProgramImage(FILE* input) {
    FlashImage image;
    if (!LoadImage(input, &image)) {
        return;
    }
    Say(MSG_WRITE);
    BlockPassCounts counts;
    const BlockPassOutcome outcome = PassBlocks(image, true, &counts);
    if (outcome == PASS_STOPPED) {
        Say(MSG_NEWLINE);
        ReportStop(counts.passed == 0 ? CHIP_ERASED : CHIP_PARTLY_WRITTEN, counts);
    } else {
        Say(outcome == PASS_DONE ? MSG_DONE : MSG_WRITE_FAILED);
        Say(MSG_NEWLINE);
        if (outcome == PASS_FAILED) {
            RunFailed(OUTCOME_WRITE_FAILED);
        }
    }
    FlashImageFree(&image);
}

bool ConnectDevice() {
    if (TargetConnect() == 0) {
        PrintStatus(STATUS_FAILED, INDEX_IDENTIFY);
        ExplainConnectFault(TargetConnectReport());
        return false;
    }
    return true;
}

bool EraseDevice() {
    Say(MSG_ERASE_START);
    FlashErase(ERASE_ALL, ERASE_ADDRESS);
    Say(MSG_ERASE_CHECK_HIGH);
    if (BlankCheck(MAIN_START, MAIN_WORDS) == 0) {
        PrintStatus(STATUS_FAILED, INDEX_ERASE_CHECK);
        return false;
    }
    Say(MSG_ERASE_CHECK_LOW);
    if (BlankCheck(INFO_START, INFO_WORDS) == 0) {
        PrintStatus(STATUS_FAILED, INDEX_ERASE_CHECK);
        return false;
    }
    return true;
}

// Identification up to the image; every way out goes on to the release.
static void ConnectEraseAndWrite(FILE* input) {
    if (!ConnectDevice() || StopBefore(CHIP_UNCHANGED) || !EraseDevice() ||
        StopBefore(CHIP_ERASED)) {
        return;
    }
    ProgramImage(input);
}

void ProgramDevice(FILE* input) {
    OpenDevice();
    ConnectEraseAndWrite(input);
    CloseDevice();
}

void OpenDevice() {
    Say(MSG_INITIALIZE_OK);
    Say(MSG_GET_DEVICE);
}

void CloseDevice() {
    TargetRelease(RESET_VECTOR);
    LinkSleep(RELEASE_WAIT_MS);
}
