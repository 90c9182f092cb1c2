// Fast mode's programming pass: the image goes to the chip through the flash writer that runs
// from RAM (target/ramwriter.cpp), every block of words in one asynchronous stream with no
// round trip between them. Then the routine's end is checked once (the address bus at its
// closing jump, its count of blocks done) and every word by the chip's signature, one range of
// consecutive blocks at a time; a range that disagrees is halved down to the first block that
// does. The dots and the outcome are those of the default pass.
#include "programmer/programmer.h"

#include "jtag/jtag.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/say.h"

#include <vector>

namespace {

const uint16_t BLOCK_WORDS = IMAGE_BLOCK_SIZE / 2;
const size_t INFO_BLOCK = INFO_START / IMAGE_BLOCK_SIZE;
const uint16_t ROW_WORDS = 32; // a 64-byte row of flash: the least a block of the writer holds

bool gChosen = false;    // -F on the programming run
bool gRateGiven = false; // by -B
bool gInUse = false;     // and the connected part's RAM holds the writer
uint16_t gCapacity = 0;
uint32_t gHighRate = 0; // the pin rate the rest of the run goes at, if not the run's own
bool gRaised = false;   // and it is in force

// Consecutive marked blocks of the image; the block of information memory goes alone, since
// on F2xx parts it stops below segment A.
struct Range {
    size_t first;
    size_t blocks;
};

std::vector<Range> Ranges(const FlashImage& image) {
    std::vector<Range> ranges;
    for (size_t k = 0; k < image.map.count;) {
        if (image.map.blocks[k] == 0) {
            ++k;
            continue;
        }
        size_t n = 1;
        while (k != INFO_BLOCK && k + n < image.map.count && k + n != INFO_BLOCK &&
               image.map.blocks[k + n] != 0) {
            ++n;
        }
        ranges.push_back(Range{k, n});
        k += n;
    }
    return ranges;
}

// The words of n blocks from block first, as the device takes them.
std::vector<uint16_t> RangeWords(const FlashImage& image, size_t first, size_t n) {
    std::vector<uint16_t> words(n * BLOCK_WORDS);
    for (size_t i = 0; i < n; ++i) {
        BlockWords(image.bytes + (first + i) * IMAGE_BLOCK_SIZE, words.data() + i * BLOCK_WORDS);
    }
    words.resize(n == 1 ? BlockWordCount(first) : n * BLOCK_WORDS);
    return words;
}

bool RangeHolds(const FlashImage& image, size_t first, size_t n) {
    const std::vector<uint16_t> words = RangeWords(image, first, n);
    return VerifyBlock(static_cast<uint16_t>(first * IMAGE_BLOCK_SIZE),
                       static_cast<uint16_t>(words.size()), words.data()) != 0;
}

// The first block of n from first that does not hold the image, the n as a whole not holding
// it: halves, each checked by the chip's signature.
size_t FirstBadBlock(const FlashImage& image, size_t first, size_t n) {
    while (n > 1) {
        const size_t half = n / 2;
        if (!RangeHolds(image, first, half)) {
            n = half;
        } else {
            first += half;
            n -= half;
        }
    }
    return first;
}

// What the write pass gave the routine: the first flash address of each of its blocks, and
// the image blocks written whole (in ascending order), fewer when a stop request ended it.
struct WritePass {
    std::vector<uint16_t> starts;
    size_t blocks = 0;
    bool stopped = false;
};

// The routine's blocks: at most gCapacity words, never across an image block, so that a word
// that does not hold stops the write at the end of its image block, as the default pass
// does. A stop request is taken before an image block.
WritePass WriteBlocks(const FlashImage& image, const std::vector<Range>& ranges,
                      const PartRecord& part) {
    const bool extended = part.cpu == CPU_MSP430X;
    WritePass pass;
    for (const Range& range : ranges) {
        const std::vector<uint16_t> words = RangeWords(image, range.first, range.blocks);
        const uint16_t base = static_cast<uint16_t>(range.first * IMAGE_BLOCK_SIZE);
        size_t at = 0;
        while (at < words.size()) {
            const size_t inBlock = at % BLOCK_WORDS;
            if (inBlock == 0 && PlatformStopRequested()) {
                pass.stopped = true;
                return pass;
            }
            size_t n = BLOCK_WORDS - inBlock;
            n = n < words.size() - at ? n : words.size() - at;
            n = n < gCapacity ? n : gCapacity;
            const uint16_t count = static_cast<uint16_t>(n);
            const uint16_t address = static_cast<uint16_t>(base + 2 * at);
            RamWriterBlock(address, count, words.data() + at,
                           RamWriterCycles(address, count, *part.timing, extended), inBlock != 0);
            pass.starts.push_back(address);
            at += n;
            pass.blocks += at % BLOCK_WORDS == 0 || at == words.size() ? 1 : 0;
        }
    }
    return pass;
}

// The blocks at the pin rate in force, the writer's timing generator divided to match.
WritePass WriteRanges(const FlashImage& image, const std::vector<Range>& ranges) {
    const PartRecord* part = CurrentPart();
    FastWriterRaisePinRate();
    RamWriterLoad(part->ramBytes,
                  WriterDivider(gRaised ? gHighRate : gProgrammerSettings.dwBaudRate));
    return WriteBlocks(image, ranges, *part);
}

void Dots(size_t n, BlockPassCounts* counts) {
    for (size_t i = 0; i < n; ++i) {
        Say(SAY_OUTPUT, MSG_DOT);
        ProgressAdvance(++counts->passed);
    }
}

// Every word of the first `blocks` blocks of the ranges, by signature; dots for those that
// hold. False at the first block that does not, its address in counts.
bool VerifyWritten(const FlashImage& image, const std::vector<Range>& ranges, size_t blocks,
                   uint16_t seen, BlockPassCounts* counts) {
    size_t left = blocks;
    for (const Range& range : ranges) {
        if (left == 0) {
            break;
        }
        const size_t n = range.blocks < left ? range.blocks : left;
        left -= n;
        if (RangeHolds(image, range.first, n)) {
            Dots(n, counts);
            continue;
        }
        const size_t bad = FirstBadBlock(image, range.first, n);
        Dots(bad - range.first, counts);
        counts->failedAt = static_cast<uint16_t>(bad * IMAGE_BLOCK_SIZE);
        Say(SAY_ERROR, MSG_WRITER_BLOCK_BAD, counts->failedAt, seen);
        return false;
    }
    return true;
}

// The image blocks in ascending order before the one that holds address.
size_t BlocksBefore(const std::vector<Range>& ranges, uint16_t address) {
    const size_t block = address / IMAGE_BLOCK_SIZE;
    size_t before = 0;
    for (const Range& range : ranges) {
        if (block < range.first + range.blocks) {
            return before + (block > range.first ? block - range.first : 0);
        }
        before += range.blocks;
    }
    return before;
}

} // namespace

void FastWriterChoose(bool chosen, bool rateGiven) {
    gChosen = chosen;
    gRateGiven = rateGiven;
}

void FastWriterRelease() {
    gInUse = false;
    gHighRate = 0;
    gRaised = false;
    FlashClockDivider(1);
}

void FastWriterPrepare() {
    FastWriterRelease();
    const PartRecord* part = CurrentPart();
    if (!gChosen || part == nullptr) {
        return;
    }
    const uint16_t capacity = RamWriterCapacity(part->ramBytes);
    if (capacity < ROW_WORDS) {
        Say(SAY_WARNING, MSG_WRITER_NO_ROOM, static_cast<unsigned>(part->ramBytes),
            static_cast<unsigned>(part->deviceId));
        return;
    }
    gCapacity = capacity < RAMWRITER_MAX_WORDS ? capacity : RAMWRITER_MAX_WORDS;
    gInUse = true;
    JtagCompact(true); // the stream is fast mode's own from here on
    TargetSyncFetchBitOnly(true);
    const uint32_t runBaud = gProgrammerSettings.dwBaudRate;
    const uint32_t rate = WriterPinRate(runBaud, gRateGiven, LinkChip());
    if (rate == runBaud) {
        return;
    }
    gHighRate = rate;
    // A flash operation's pulses go in one transfer, or the host's turn between two stalls
    // them; a mass-erase pass too long for one goes at the run's own rate, the rate rises
    // after it.
    const uint32_t passBytes = 2u * FlashMassErasePassPulses() * WriterDivider(rate);
    if (passBytes <= static_cast<uint32_t>(LINK_QUEUE_SIZE)) {
        FastWriterRaisePinRate();
    }
}

// Once a run: every flash operation from here on gets its timing generator divided to keep
// its clock and length, every check goes at the higher rate too.
void FastWriterRaisePinRate() {
    if (!gInUse || gHighRate == 0 || gRaised) {
        return;
    }
    gRaised = LinkSetPinRate(gHighRate);
    if (gRaised) {
        FlashClockDivider(WriterDivider(gHighRate));
    } else {
        gHighRate = 0; // refused: the run keeps its own rate, asked once
    }
}

bool FastWriterInUse() {
    return gInUse;
}

BlockPassOutcome PassBlocksFromRam(const FlashImage& image, BlockPassCounts* counts) {
    *counts = BlockPassCounts{0, 0, 0};
    for (size_t k = 0; k < image.map.count; ++k) {
        counts->marked += image.map.blocks[k] != 0 ? 1 : 0;
    }
    const std::vector<Range> ranges = Ranges(image);
    const WritePass pass = WriteRanges(image, ranges);
    if (LinkAdapterLost()) {
        return PASS_FAILED; // the link tells it at the close; nothing here is known
    }
    const uint16_t end = RamWriterEnd(RamWriterLoaded());
    RamWriterReport report = {end, 0, 0};
    if (!pass.starts.empty()) {
        report = RamWriterCheck();
    }
    // The routine runs every block to its end, but writes nothing in those that start an
    // image block after the one where a word did not hold.
    size_t ran = pass.starts.size();
    if (report.bad != 0) {
        ran = 0;
        while (ran < pass.starts.size() && (pass.starts[ran] & 0xFF00) <= (report.bad & 0xFF00)) {
            ++ran;
        }
    }
    const bool ended = report.address == end && report.done == ran;
    size_t good = pass.blocks;
    uint16_t failed = 0;
    if (!ended) {
        // The first block of words the routine did not finish; the blocks before it are checked.
        const size_t k = report.done < pass.starts.size() ? report.done : pass.starts.size() - 1;
        const uint16_t from = pass.starts[k];
        failed = static_cast<uint16_t>(from & 0xFF00);
        good = BlocksBefore(ranges, from);
        Say(SAY_ERROR, MSG_WRITER_DID_NOT_END, static_cast<unsigned>(from),
            static_cast<unsigned>(failed), static_cast<unsigned>(report.address),
            static_cast<unsigned>(end), static_cast<unsigned>(report.done),
            static_cast<unsigned>(pass.starts.size()));
    } else if (report.bad != 0) {
        // The image block of the word that did not hold is checked too: the signature finds it.
        good = BlocksBefore(ranges, report.bad) + 1;
        failed = static_cast<uint16_t>(report.bad & 0xFF00);
    }
    if (!VerifyWritten(image, ranges, good, report.address, counts)) {
        return PASS_FAILED;
    }
    if (!ended || report.bad != 0) {
        if (ended) {
            Say(SAY_ERROR, MSG_WRITER_BLOCK_BAD, static_cast<unsigned>(failed),
                static_cast<unsigned>(report.address));
        }
        counts->failedAt = failed;
        return PASS_FAILED;
    }
    return pass.stopped ? PASS_STOPPED : PASS_DONE;
}
