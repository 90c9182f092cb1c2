// Fast mode's verify: the flash read by quick access (JI_DATA_BLOCK) in synchronous bit-bang,
// where the samples of a whole run of blocks come back with the writes that carry them, and
// compared on the host.
#include "programmer/programmer.h"

#include "platform/platform.h"
#include "platform/progress.h"

#include <vector>

namespace {

const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;
const size_t INFO_BLOCK = INFO_START / IMAGE_BLOCK_SIZE;

// Block k of the image against the words read for it; a block that differs is compared again
// by the chip's signature, since a quick read has no check of its own against a bad wire.
bool BlockAgrees(const FlashImage& image, size_t k, const uint16_t* read) {
    uint16_t words[BLOCK_WORDS];
    const uint16_t count = BlockWordCount(k);
    BlockWords(image.bytes + k * IMAGE_BLOCK_SIZE, words);
    for (uint16_t i = 0; i < count; ++i) {
        if (read[i] != words[i]) {
            return VerifyBlock(static_cast<uint16_t>(k * IMAGE_BLOCK_SIZE), count, words) != 0;
        }
    }
    return true;
}

} // namespace

size_t QuickRunLength(const uint8_t* marked, size_t count, size_t k, size_t limit) {
    if (k == INFO_BLOCK) {
        return 1;
    }
    size_t n = 0;
    while (k + n < count && k + n != INFO_BLOCK && marked[k + n] != 0 && n < limit) {
        ++n;
    }
    return n;
}

BlockPassOutcome PassBlocksQuickly(const FlashImage& image, BlockPassCounts* counts) {
    *counts = BlockPassCounts{0, 0, 0};
    for (size_t k = 0; k < image.map.count; ++k) {
        counts->marked += image.map.blocks[k] != 0 ? 1 : 0;
    }
    std::vector<uint16_t> read(QUICK_RUN_BLOCKS * BLOCK_WORDS);
    size_t k = 0;
    while (k < image.map.count) {
        if (image.map.blocks[k] == 0) {
            ++k;
            continue;
        }
        if (PlatformStopRequested()) {
            return PASS_STOPPED;
        }
        const size_t n = QuickRunLength(image.map.blocks, image.map.count, k, QUICK_RUN_BLOCKS);
        const uint16_t words = n == 1 ? BlockWordCount(k) : static_cast<uint16_t>(n * BLOCK_WORDS);
        TargetReadBlock(static_cast<uint16_t>(k * IMAGE_BLOCK_SIZE), words, read.data());
        for (size_t i = 0; i < n; ++i, ++k) {
            if (!BlockAgrees(image, k, read.data() + i * BLOCK_WORDS)) {
                counts->failedAt = static_cast<uint16_t>(k * IMAGE_BLOCK_SIZE);
                return PASS_FAILED;
            }
            ++counts->passed;
            Say(SAY_OUTPUT, MSG_DOT);
            ProgressAdvance(counts->passed);
        }
    }
    return PASS_DONE;
}
