// -N: a serial number for each board, written into the image as a 32-bit little-endian word.
// The counter file holds the next number to hand out. It is read and replaced under the lock on
// <counter>.lock, and its successor is in place (written, synced, renamed, the folder synced)
// before the board is erased: two processes never hand out one number, and a crash at any
// point never hands one out twice. A number given to a board that then fails is not given
// again; the board's log line says so.
#include "programmer/programmer.h"

#include "platform/platform.h"

#include <cstring>

namespace {

const char* const DEFAULT_COUNTER = "quillon-serial.txt";
const char* const COUNTER_OWNER = "-N"; // the counter's name in the output rule
const uint32_t SERIAL_BYTES = 4;
// Erased flash reads 0xFFFFFFFF, so that number never marks a board; it is the counter's end.
const uint32_t SERIAL_END = 0xFFFFFFFFu;
const uint32_t INFO_END = INFO_START + 2u * INFO_WORDS;
const uint32_t TARGET_END = 0x10000;

bool gSerial = false;
uint32_t gAddress = 0;
const char* gCounter = DEFAULT_COUNTER; // a file, or a PostgreSQL database's URI
bool gCounterDatabase = false;
bool gHaveNumber = false; // this board's
uint32_t gNumber = 0;

void SayCounter(MessageId id) {
    Say(SAY_ERROR, id, PlatformShownName(gCounter));
}

// Reads the counter; false after the line that says why.
bool ReadCounter(uint32_t* next) {
    PlatformFile file;
    const PlatformOpenStatus status = PlatformOpenInput(gCounter, &file);
    if (status != PLATFORM_OPENED) {
        SayCounter(status == PLATFORM_NOT_REGULAR ? MSG_COUNTER_NOT_REGULAR : MSG_COUNTER_MISSING);
        return false;
    }
    char text[64];
    const long long got = PlatformReadInput(&file, text, sizeof text);
    PlatformCloseInput(&file);
    if (got < 0) {
        SayCounter(MSG_COUNTER_READ_ERROR);
        return false;
    }
    const int parsed = SerialParseCounter(text, static_cast<size_t>(got), next);
    if (parsed == 0 || got == static_cast<long long>(sizeof text)) {
        SayCounter(MSG_COUNTER_NOT_NUMBER);
        return false;
    }
    if (parsed < 0) {
        SayCounter(MSG_COUNTER_AT_END);
        return false;
    }
    return true;
}

// The successor in place of the counter, synced with its folder; false after the line. On
// Windows a file another process has open, if only for a look at its attributes (as the
// output rule and the lock of a bench starting up take), cannot be renamed over for that
// moment: the replacement is made again a few times, which is sound under the lock, since the
// counter still holds the number handed out until a rename succeeds.
bool WriteCounter(uint32_t next) {
    const int TRIES = 40;
    const uint64_t PAUSE_US = 25000;
    PlatformReplacement replacement;
    for (int attempt = 1;; ++attempt) {
        FILE* file = PlatformReplaceBegin(gCounter, &replacement, COUNTER_OWNER);
        if (file == nullptr) {
            SayCounter(MSG_COUNTER_NOT_REPLACEABLE);
            Say(SAY_ERROR, MSG_OUTPUT_REASON, PlatformReplaceReason(&replacement));
            return false;
        }
        std::fprintf(file, "%lu\n", static_cast<unsigned long>(next));
        if (PlatformReplaceCommit(gCounter, &replacement)) {
            return true;
        }
        if (attempt == TRIES) {
            break;
        }
        // Real time: a simulated adapter's hook takes over PlatformSleep's pauses.
        PlatformWaitUntil(PlatformMicroseconds() + PAUSE_US);
    }
    SayCounter(MSG_COUNTER_NOT_WRITTEN);
    Say(SAY_ERROR, MSG_OUTPUT_REASON, PlatformReplaceReason(&replacement));
    return false;
}

// The next number, the counter moved on past it, all under the lock; or the database's
// sequence's next, which no transaction gives back.
bool HandOut(uint32_t* number) {
    if (gCounterDatabase) {
        return DatabaseNextSerial(number);
    }
    PlatformLock lock;
    if (PlatformTryLockBeside(gCounter, true, &lock) != PLATFORM_LOCK_HELD) {
        SayCounter(MSG_COUNTER_NOT_LOCKED);
        return false;
    }
    bool good = ReadCounter(number) && WriteCounter(*number + 1);
    PlatformUnlock(&lock);
    return good;
}

bool InFlash(uint32_t address, const PartRecord& part) {
    return (address >= INFO_START && address < INFO_END) ||
           (address >= part.flashStart && address < TARGET_END);
}

// The part's flash holds every byte of the word, none of them in F2xx segment A.
bool AddressFitsPart() {
    const PartRecord* part = CurrentPart();
    if (part == nullptr) {
        return false;
    }
    for (uint32_t a = gAddress; a < gAddress + SERIAL_BYTES; ++a) {
        if (part->segmentALocked && a >= INFO_SEGMENT_A && a < INFO_END) {
            Say(SAY_ERROR, MSG_SERIAL_IN_SEGMENT_A, static_cast<unsigned>(gAddress));
            return false;
        }
        if (!InFlash(a, *part)) {
            Say(SAY_ERROR, MSG_SERIAL_OUTSIDE_PART, static_cast<unsigned>(gAddress),
                static_cast<unsigned>(part->deviceId), part->family,
                static_cast<unsigned>(part->flashStart));
            return false;
        }
    }
    return true;
}

// "<hex>[:<counter>]"; false after the line that says why.
bool TakeSerialSwitch(const char* value) {
    const char* colon = std::strchr(value, ':');
    const size_t digits =
        colon != nullptr ? static_cast<size_t>(colon - value) : std::strlen(value);
    uint32_t address = 0;
    bool good = digits > 0 && digits <= 4;
    for (size_t i = 0; good && i < digits; ++i) {
        const int digit = HexValue(value[i]);
        good = digit >= 0;
        address = address * 16 + static_cast<uint32_t>(digit);
    }
    // Before the part is known only the range every part's flash lies in can be checked: from
    // information memory to the top; the part's own map is checked once it is identified.
    good =
        good && address % 2 == 0 && address >= INFO_START && address + SERIAL_BYTES <= TARGET_END;
    if (!good) {
        Say(SAY_ERROR, MSG_SERIAL_ADDRESS_BAD, PlatformShownName(value));
        return false;
    }
    if (colon != nullptr && colon[1] == '\0') {
        Say(SAY_ERROR, MSG_SERIAL_COUNTER_NAME_EMPTY);
        return false;
    }
    gSerial = true;
    gAddress = address;
    gCounter = colon != nullptr ? colon + 1 : DEFAULT_COUNTER;
    gCounterDatabase = DatabaseNamed(gCounter);
    return !gCounterDatabase || DatabaseCheckConninfo('N', gCounter);
}

} // namespace

int SerialParseCounter(const char* text, size_t length, uint32_t* next) {
    size_t at = 0;
    uint64_t value = 0;
    while (at < length && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value >= SERIAL_END) {
            value = SERIAL_END; // stays at the end however many digits follow
        }
        ++at;
    }
    if (at == 0) {
        return 0;
    }
    for (; at < length; ++at) {
        if (std::strchr(" \t\r\n", text[at]) == nullptr || text[at] == '\0') {
            return 0;
        }
    }
    if (value >= SERIAL_END) {
        return -1;
    }
    *next = static_cast<uint32_t>(value);
    return 1;
}

int SerialSwitch(const char* value) {
    return TakeSerialSwitch(value) ? 1 : 0;
}

bool SerialGiven() {
    return gSerial;
}

// Before any adapter opens: the word clear of the file's data, the counter readable and
// holding a number below its end, its lock and its replacement possible.
bool SerialPrepare(const InputFile& input) {
    if (!gSerial) {
        return true;
    }
    if (ImageHoldsData(input, gAddress, SERIAL_BYTES)) {
        Say(SAY_ERROR, MSG_SERIAL_OVER_DATA, static_cast<unsigned>(gAddress));
        return false;
    }
    if (gCounterDatabase) {
        return DatabaseOpen(DATABASE_SERIAL, gCounter);
    }
    // The output rule of every file the program writes: a regular file (links followed) or
    // none yet, not the input file, not another output of the run.
    const PlatformOutputFault fault = PlatformOutputClaim(gCounter, COUNTER_OWNER);
    const char* why = PlatformOutputReason(fault);
    if (fault != PLATFORM_OUTPUT_OK || !PlatformReplaceable(gCounter, COUNTER_OWNER, &why)) {
        SayCounter(MSG_COUNTER_NOT_REPLACEABLE);
        Say(SAY_ERROR, MSG_OUTPUT_REASON, why);
        return false;
    }
    uint32_t next = 0;
    PlatformLock lock;
    if (PlatformTryLockBeside(gCounter, true, &lock) != PLATFORM_LOCK_HELD) {
        SayCounter(MSG_COUNTER_NOT_LOCKED);
        return false;
    }
    const bool good = ReadCounter(&next);
    PlatformUnlock(&lock);
    return good;
}

bool SerialTake() {
    gHaveNumber = false;
    if (!gSerial) {
        return true;
    }
    if (!AddressFitsPart()) {
        RunFailed(OUTCOME_USAGE);
        return false;
    }
    if (!HandOut(&gNumber)) {
        Say(SAY_ERROR, MSG_SERIAL_NOT_HANDED_OUT);
        RunFailed(OUTCOME_PRODUCTION);
        return false;
    }
    gHaveNumber = true;
    BoardNoteSerial(gNumber);
    Say(SAY_NOTE, MSG_SERIAL_TAKEN, static_cast<unsigned long>(gNumber),
        static_cast<unsigned>(gAddress));
    return true;
}

void SerialForget() {
    gHaveNumber = false;
}

uint32_t SerialImageEnd() {
    return gSerial ? gAddress + SERIAL_BYTES : 0;
}

void SerialPatch(FlashImage* image) {
    if (!gHaveNumber || image->size < gAddress + SERIAL_BYTES) {
        return;
    }
    for (uint32_t i = 0; i < SERIAL_BYTES; ++i) {
        const uint32_t a = gAddress + i;
        image->bytes[a] = static_cast<uint8_t>(gNumber >> (8 * i));
        image->map.blocks[a / IMAGE_BLOCK_SIZE] = 1;
    }
}
