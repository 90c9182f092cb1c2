// The one way the programs speak. Every line a user sees, on standard output or standard error,
// goes through Say with a message of the catalogue (platform/messages.h) and a severity:
//
//     Say(SAY_ERROR, MSG_READBACK_NOT_WRITTEN, PlatformShownName(path));
//
// The catalogue's text (in the language selected, in the console's encoding) is the printf
// format of the line; the arguments fill its conversions. The severity says where it goes:
// SAY_OUTPUT to standard output, every other to standard error, each flushed at once. The
// console bytes of a message are its text's and nothing else (no prefix, no line end added: a
// message that ends its line has "\n" in its text).
//
// A new line is a new message: a MessageId in messages.h (before MSG_COUNT, in the English block
// when it is English) and its text in messages.cpp (English(...) for an English text). A long
// text is a message too (the help is a few, each many lines); a part of it made at run time, as
// the simulator's option lines from its table, is the argument of a message whose text is "%s".
//
// Tests read what was said without capturing file descriptors: SaySetListener hands every
// message to a listener instead of the console (tests/support/said.h collects them).
#pragma once

#include "platform/messages.h"

#include <string>
#include <type_traits>

enum SaySeverity {
    SAY_OUTPUT,  // standard output: the run's own report (progress, results, the lines the
                 // programs have always printed there, "open error" included)
    SAY_NOTE,    // standard error: worth knowing; the run is as asked
    SAY_WARNING, // standard error: the run goes on, but not quite as asked
    SAY_ERROR,   // standard error: the run, or a step of it, failed or was refused
};

// The text of message id, formatted with the arguments (numbers and C strings, as printf
// takes them), said with the severity.
void SayFormat(SaySeverity severity, MessageId id, const char* format, ...);
template <typename... Args> void Say(SaySeverity severity, MessageId id, Args... args) {
    static_assert((std::is_scalar<Args>::value && ...), "a message takes numbers and C strings");
    SayFormat(severity, id, MessageText(id), args...);
}

// The text a message says with these arguments, as Say would print it, without saying it
// (tests build the lines they expect with it).
std::string SayRender(const char* format, ...);
template <typename... Args> std::string SayText(MessageId id, Args... args) {
    static_assert((std::is_scalar<Args>::value && ...), "a message takes numbers and C strings");
    return SayRender(MessageText(id), args...);
}

// Whether the last message on standard output left its line open (a row of dots), so that a line
// said out of turn can start a line of its own.
bool SayOutputLineOpen();

// Takes every message over from the console: the listener gets the severity, the message and
// its text as it would have been printed. Null gives the messages back to the console.
typedef void (*SayListener)(SaySeverity severity, MessageId id, const char* text);
void SaySetListener(SayListener listener);
