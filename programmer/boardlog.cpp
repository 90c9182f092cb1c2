// -L: one CSV line (RFC 4180) for each board, appended to a log that every process of a bench
// may share. The header line is written under the log's lock by the process that finds the
// file new; each board's line is one write on a file opened for appending, under the lock too,
// then synced, so that lines of concurrent writers never interleave and a power cut loses at
// most the last.
#include "programmer/programmer.h"

#include "platform/platform.h"

#include <cstring>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "unknown"
#endif

namespace {

const char* const LOG_HEADER = "utc_time,host,quillon_version,adapter,device_id,image,"
                               "image_sha256,serial,operation,result,seconds\r\n";

const char* gLogPath = nullptr; // a file, or a PostgreSQL database's URI
bool gLogDatabase = false;
PlatformAppender gLog;
bool gLogOpen = false;
bool gProductionFailed = false;

const char* gInputName = "";
char gInputSha[65] = "";

struct Board {
    bool open;
    uint64_t startUs;
    uint16_t identifier;
    int outcome;
    bool haveSerial;
    uint32_t serial;
};
Board gBoard = {false, 0, 0, OUTCOME_OK, false, 0};

// The log opened, its header written when it is new; false after the line that says why.
bool OpenLog() {
    // The output rule of every file the program writes: a regular file (links followed) or
    // none yet, not the input file, not another output of the run.
    const PlatformOutputFault fault = PlatformOutputClaim(gLogPath, "-L");
    if (fault != PLATFORM_OUTPUT_OK) {
        Say(SAY_ERROR, MSG_LOG_CANNOT_OPEN, PlatformShownName(gLogPath));
        Say(SAY_ERROR, MSG_OUTPUT_REASON, PlatformOutputReason(fault));
        return false;
    }
    PlatformLock lock;
    if (PlatformTryLockBeside(gLogPath, true, &lock) != PLATFORM_LOCK_HELD) {
        Say(SAY_ERROR, MSG_LOG_NOT_LOCKED, PlatformShownName(gLogPath));
        return false;
    }
    bool empty = false;
    const PlatformOpenStatus status = PlatformAppendOpen(gLogPath, &gLog, &empty);
    bool good = status == PLATFORM_OPENED;
    gLogOpen = good;
    if (!good) {
        Say(SAY_ERROR, status == PLATFORM_NOT_REGULAR ? MSG_LOG_NOT_REGULAR : MSG_LOG_CANNOT_OPEN,
            PlatformShownName(gLogPath));
    } else if (empty && !PlatformAppendLine(&gLog, LOG_HEADER, std::strlen(LOG_HEADER))) {
        Say(SAY_ERROR, MSG_LOG_NOT_WRITTEN, PlatformShownName(gLogPath));
        ProductionClose();
        good = false;
    }
    PlatformUnlock(&lock);
    return good;
}

// What the board ended as, for the result field: ok, or the failure.
std::string ResultText(const Board& board) {
    const struct {
        int outcome;
        const char* text;
    } texts[] = {
        {OUTCOME_OK, "ok"},
        {OUTCOME_USAGE, "refused"},
        {OUTCOME_NO_ADAPTER, "no adapter"},
        {OUTCOME_NOT_IDENTIFIED, "not identified"},
        {OUTCOME_ERASE_CHECK, "erase check failed"},
        {OUTCOME_WRITE_FAILED, "write or verify failed"},
        {OUTCOME_INTERRUPTED, "interrupted"},
        {OUTCOME_PRODUCTION, "no serial number handed out"},
    };
    std::string result = "failed (exit status " + std::to_string(board.outcome) + ")";
    for (const auto& t : texts) {
        if (t.outcome == board.outcome) {
            result = t.text;
        }
    }
    if (board.outcome != OUTCOME_OK && board.haveSerial) {
        result += "; its serial number is not given again";
    }
    return result;
}

const int LOG_FIELDS = 11;

// The board's fields in the header's order, pointing into the texts kept beside them.
struct BoardFields {
    char time[21];
    char device[8];
    char serial[12];
    char seconds[24];
    std::string result;
    const char* field[LOG_FIELDS];
};

void FillFields(const Board& board, BoardFields* f) {
    PlatformUtcNow(f->time);
    f->device[0] = '\0';
    if (board.identifier != 0) {
        std::snprintf(f->device, sizeof f->device, "%04X", board.identifier);
    }
    f->serial[0] = '\0';
    if (board.haveSerial) {
        std::snprintf(f->serial, sizeof f->serial, "%lu", static_cast<unsigned long>(board.serial));
    }
    std::snprintf(f->seconds, sizeof f->seconds, "%.1f",
                  static_cast<double>(PlatformMicroseconds() - board.startUs) / 1e6);
    f->result = ResultText(board);
    const char* const fields[LOG_FIELDS] = {
        f->time,         PlatformHostName(), QUILLON_VERSION, ProgrammerAdapterName(),
        f->device,       gInputName,         gInputSha,       f->serial,
        OperationName(), f->result.c_str(),  f->seconds};
    std::memcpy(f->field, fields, sizeof fields);
}

// One line of the log, or the row of the database's table; false after the line that says why.
bool WriteBoard(const Board& board) {
    BoardFields f;
    FillFields(board, &f);
    if (gLogDatabase) {
        return DatabaseWriteRow(f.field);
    }
    std::string line;
    for (const char* field : f.field) {
        if (!line.empty()) {
            line += ',';
        }
        CsvAppendField(&line, field);
    }
    line += "\r\n";
    // Under the log's lock as well: an appending write goes whole to the end on POSIX and on
    // Windows, but wine takes the end and then writes there, so that two processes' lines can
    // land at one place and one of them is lost. A lock that cannot be had does not keep the
    // line back.
    PlatformLock lock;
    const bool locked = PlatformTryLockBeside(gLogPath, true, &lock) == PLATFORM_LOCK_HELD;
    const bool written = PlatformAppendLine(&gLog, line.data(), line.size());
    if (locked) {
        PlatformUnlock(&lock);
    }
    if (!written) {
        Say(SAY_ERROR, MSG_LOG_LINE_LOST, PlatformShownName(gLogPath));
        return false;
    }
    return true;
}

} // namespace

void CsvAppendField(std::string* line, const char* field) {
    if (std::strpbrk(field, ",\"\r\n") == nullptr) {
        *line += field;
        return;
    }
    *line += '"';
    for (const char* c = field; *c != '\0'; ++c) {
        if (*c == '"') {
            *line += '"';
        }
        *line += *c;
    }
    *line += '"';
}

int ProductionSwitch(int letter, const char* value) {
    if (letter == 'N') {
        return SerialSwitch(value);
    }
    if (letter != 'L') {
        return -1;
    }
    if (*value == '\0') {
        Say(SAY_ERROR, MSG_LOG_NEEDS_FILE);
        return 0;
    }
    gLogPath = value;
    gLogDatabase = DatabaseNamed(value);
    return !gLogDatabase || DatabaseCheckConninfo('L', value) ? 1 : 0;
}

bool ProductionCheckArguments(bool programming) {
    if (SerialGiven() && !programming) {
        Say(SAY_ERROR, MSG_SERIAL_ONLY_PROGRAMMING);
        return false;
    }
    return true;
}

void ProductionNoteInput(const char* name, const InputFile& input) {
    gInputName = name;
    Sha256Hex(input.raw, input.rawSize, gInputSha);
}

bool ProductionPrepare(const InputFile& input) {
    if (!SerialPrepare(input)) {
        return false;
    }
    if (gLogPath == nullptr) {
        return true;
    }
    if (gLogDatabase) {
        gLogOpen = DatabaseOpen(DATABASE_LOG, gLogPath);
        return gLogOpen;
    }
    return OpenLog();
}

void ProductionClose() {
    DatabaseClose();
    if (gLogOpen && !gLogDatabase) {
        PlatformAppendClose(&gLog);
        gLogOpen = false;
    }
}

bool ProductionFailed() {
    return gProductionFailed;
}

void BoardBegin() {
    SerialForget(); // a board that never reaches SerialTake gets no number of the last one
    gBoard = Board{true, PlatformMicroseconds(), 0, OUTCOME_OK, false, 0};
}

void BoardNoteDevice(uint16_t identifier) {
    gBoard.identifier = identifier;
}

void BoardNoteSerial(uint32_t number) {
    gBoard.haveSerial = true;
    gBoard.serial = number;
}

void BoardNoteOutcome(int outcome) {
    if (gBoard.open && gBoard.outcome == OUTCOME_OK) {
        gBoard.outcome = outcome;
    }
}

void BoardEnd() {
    if (!gBoard.open) {
        return;
    }
    gBoard.open = false;
    if (!gLogOpen) {
        return;
    }
    if (!WriteBoard(gBoard)) {
        gProductionFailed = true;
        RunFailed(OUTCOME_PRODUCTION);
    }
}
