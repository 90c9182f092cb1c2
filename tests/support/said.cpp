/*
 * Collects console messages in the newest living Said. gCurrent and the previous_ links form a
 * stack, so the objects must end in the reverse order of their making; ending the outermost one
 * removes the listener. Output and Errors then split the kept lines by severity.
 */
#include "tests/support/said.h"

namespace {

Said* gCurrent = nullptr;

} // namespace

// A Said made while another lives takes the messages until it ends; then the other again.
Said::Said() : previous_(gCurrent) {
    gCurrent = this;
    SaySetListener(&Said::Listen);
}

Said::~Said() {
    gCurrent = previous_;
    SaySetListener(previous_ != nullptr ? &Said::Listen : nullptr);
}

void Said::Listen(SaySeverity severity, MessageId id, const char* text) {
    // The text is copied into the line, so it outlives the caller's buffer.
    gCurrent->lines_.push_back(SaidLine{severity, id, text});
}

std::string Said::Output() const {
    std::string text;
    for (const SaidLine& line : lines_) {
        if (line.severity == SAY_OUTPUT) {
            text += line.text;
        }
    }
    return text;
}

std::string Said::Errors() const {
    std::string text;
    for (const SaidLine& line : lines_) {
        if (line.severity != SAY_OUTPUT) {
            text += line.text;
        }
    }
    return text;
}

size_t Said::Count(MessageId id) const {
    size_t count = 0;
    for (const SaidLine& line : lines_) {
        count += line.id == id ? 1 : 0;
    }
    return count;
}

bool operator==(const SaidLine& a, const SaidLine& b) {
    return a.severity == b.severity && a.id == b.id && a.text == b.text;
}

void PrintTo(const SaidLine& line, std::ostream* os) {
    // Indexed by the severity's numeric value, so the order must match SaySeverity.
    static const char* const kSeverities[] = {"output", "note", "warning", "error"};
    *os << kSeverities[line.severity] << " #" << static_cast<int>(line.id) << " \"" << line.text
        << "\"";
}
