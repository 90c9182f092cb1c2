// What the programs said while a Said lives: every message, in order, taken over from the
// console (SaySetListener), so a test reads the lines without capturing file descriptors. A Said
// made while another lives takes the messages until it ends.
#pragma once

#include "platform/say.h"

#include <ostream>
#include <string>
#include <vector>

struct SaidLine {
    SaySeverity severity;
    MessageId id;
    std::string text;
};

bool operator==(const SaidLine& a, const SaidLine& b);
void PrintTo(const SaidLine& line, std::ostream* os);

// The line a message says with these arguments, as a test expects it: the catalogue's text of
// the id in the language in force, filled as printf fills it. A line said compares equal only
// with the same severity, id and arguments.
template <typename... Args> SaidLine Says(SaySeverity severity, MessageId id, Args... args) {
    return SaidLine{severity, id, SayText(id, args...)};
}

class Said {
  public:
    Said();
    ~Said();
    Said(const Said&) = delete;
    Said& operator=(const Said&) = delete;

    const std::vector<SaidLine>& Lines() const { return lines_; }
    // The texts that would have gone to standard output, or to standard error, in order.
    std::string Output() const;
    std::string Errors() const;
    // How many times the message was said.
    size_t Count(MessageId id) const;

  private:
    static void Listen(SaySeverity severity, MessageId id, const char* text);
    std::vector<SaidLine> lines_;
    Said* previous_;
};
