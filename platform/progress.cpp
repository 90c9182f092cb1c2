#include "platform/progress.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned DEFAULT_COLUMNS = 80; // a terminal that does not tell its width

enum Mode {
    MODE_OFF,
    MODE_AFTER_OUTPUT, // standard output on the same terminal: after the line's text
    MODE_OWN_LINE,     // standard output elsewhere: a line of its own
};

bool gEnabled = true;
Mode gMode = MODE_OFF;
uint32_t gTotal = 0;
uint32_t gDone = 0;
uint64_t gStartUs = 0;
size_t gShown = 0; // columns of progress on the screen now

// The terminal's cursor: the characters printed on its line since the last line feed, and
// whether they can be counted (every byte ASCII, each one a column).
uint32_t gColumn = 0;
bool gColumnKnown = true;
bool gOutputSeen = false; // whether standard output counts for the terminal's line
bool gTerminalsKnown = false;

void KnowTerminals() {
    if (!gTerminalsKnown) {
        gOutputSeen = PlatformOutputSameTerminal();
        gTerminalsKnown = true;
    }
}

void FormatTime(uint64_t seconds, char* text, size_t size) {
    if (seconds >= 100 * 3600) {
        std::snprintf(text, size, "--:--");
    } else if (seconds >= 3600) {
        std::snprintf(text, size, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60),
                      static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, size, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
}

// The room left on the terminal's line for progress: the last column stays free, so that the
// text never wraps and the cursor can be moved back over it. A line that ends exactly at the
// right edge is waiting to wrap: no room there.
size_t Room() {
    unsigned columns = PlatformTerminalColumns();
    if (columns == 0) {
        columns = DEFAULT_COLUMNS;
    }
    if (!gColumnKnown) {
        return 0;
    }
    if (gMode == MODE_OWN_LINE) {
        return gColumn == 0 ? columns - 1 : 0;
    }
    const uint32_t at = gColumn % columns;
    if (gColumn > 0 && at == 0) {
        return 0;
    }
    return columns - 1 - at;
}

void ProgressHide() {
    if (gShown == 0) {
        return;
    }
    // The cursor stands at the text's start: the terminal's erase to the end of the line.
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    gShown = 0;
}

void Show() {
    if (gMode == MODE_OFF || gShown > 0) {
        return;
    }
    char text[160];
    const uint64_t elapsedMs = (PlatformMicroseconds() - gStartUs) / 1000;
    ProgressText(gDone, gTotal, elapsedMs, Room(), text, sizeof text);
    if (text[0] == '\0') {
        return;
    }
    // What standard output holds goes first: the progress stands after it.
    std::fflush(stdout);
    gShown = std::strlen(text);
    // The cursor goes back to where the text began.
    std::fprintf(stderr, "%s\033[%uD", text, static_cast<unsigned>(gShown));
    std::fflush(stderr);
}

} // namespace

void ProgressText(uint32_t done, uint32_t total, uint64_t elapsedMs, size_t room, char* text,
                  size_t size) {
    text[0] = '\0';
    if (total == 0 || size == 0) {
        return;
    }
    if (done > total) {
        done = total;
    }
    const unsigned percent = static_cast<unsigned>(100ull * done / total);
    char elapsed[16];
    char left[16];
    FormatTime(elapsedMs / 1000, elapsed, sizeof elapsed);
    if (done == 0) {
        std::snprintf(left, sizeof left, "--:--");
    } else {
        FormatTime(elapsedMs * (total - done) / done / 1000, left, sizeof left);
    }
    const struct {
        unsigned bar; // columns of the bar, 0 for none
        bool blocks;
        bool times;
    } forms[] = {{20, true, true},  {10, true, true}, {0, true, true},
                 {10, true, false}, {0, true, false}, {0, false, false}};
    for (const auto& form : forms) {
        char bar[32] = "";
        if (form.bar > 0) {
            const unsigned filled = static_cast<unsigned>(1ull * form.bar * done / total);
            bar[0] = ' ';
            bar[1] = '[';
            for (unsigned i = 0; i < form.bar; ++i) {
                bar[2 + i] = i < filled ? '#' : '-';
            }
            bar[2 + form.bar] = ']';
            bar[3 + form.bar] = '\0';
        }
        char blocks[32] = "";
        if (form.blocks) {
            std::snprintf(blocks, sizeof blocks, " %u/%u blocks", static_cast<unsigned>(done),
                          static_cast<unsigned>(total));
        }
        char times[48] = "";
        if (form.times) {
            std::snprintf(times, sizeof times, " %s elapsed, %s left", elapsed, left);
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s %3u%%%s%s", bar, percent, blocks, times);
        if (std::strlen(line) <= room && std::strlen(line) < size) {
            std::snprintf(text, size, "%s", line);
            return;
        }
    }
}

void ProgressEnable(bool on) {
    gEnabled = on;
}

void ProgressBegin(uint32_t total) {
    ProgressEnd();
    if (!gEnabled || total == 0 || !PlatformErrorTerminal()) {
        return;
    }
    KnowTerminals();
    gMode = gOutputSeen ? MODE_AFTER_OUTPUT : MODE_OWN_LINE;
    gTotal = total;
    gDone = 0;
    gStartUs = PlatformMicroseconds();
    Show();
}

void ProgressAdvance(uint32_t done) {
    if (gMode == MODE_OFF) {
        return;
    }
    ProgressHide();
    gDone = done;
    Show();
}

void ProgressEnd() {
    ProgressHide();
    gMode = MODE_OFF;
}

void ProgressBeforePrint(bool toOutput) {
    KnowTerminals();
    // Standard output elsewhere does not touch the progress line.
    if (!toOutput || gOutputSeen) {
        ProgressHide();
    }
}

void ProgressSuspend() {
    ProgressHide();
    gColumnKnown = false;
}

void ProgressPrinted(bool toOutput, const char* text) {
    KnowTerminals();
    if (toOutput && !gOutputSeen) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n' || c == '\r') {
            gColumn = 0;
            gColumnKnown = true;
        } else if (c < 0x20 || c >= 0x7F) {
            gColumnKnown = false;
        } else {
            ++gColumn;
        }
    }
}
