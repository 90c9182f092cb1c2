/*
 * Turns the command line's adapter switches into link settings and words the refusals of mistyped
 * ones. A caller hands a switch's letter and glued value to LinkSwitch, which reads the number
 * through LinkSwitchValue or passes the text on to the adapter module. LinkSayValueApart guesses
 * from the next argument's first character, or for A from AdapterNamed, whether a value was split
 * off its letter.
 */
#include "link/link.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

// Reads leading decimal digits after blanks and one sign, and stops at the first other character:
// "12x" gives 12, and "" or "x" gives 0. The value must not be null.
int LinkSwitchValue(const char* value) {
    const char* p = value;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // The magnitude stops growing one past INT_MAX, where both signs have saturated.
    const long long cap = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Clamping at each digit keeps the next multiplication within long long: 3000000000
        // becomes 2147483648 here, then INT_MAX, or INT_MIN after a minus.
        if (magnitude > cap) {
            magnitude = cap;
        }
    }
    if (negative) {
        return magnitude == cap ? INT_MIN : static_cast<int>(-magnitude);
    }
    return magnitude == cap ? INT_MAX : static_cast<int>(magnitude);
}

// Returns 1 when the switch was taken, 0 when the adapter text was refused, and -1 for a letter
// not handled here, with the settings untouched. The letter must already be upper case.
int LinkSwitch(int letter, const char* value, LinkSettings* settings) {
    switch (letter) {
    case 'B':
        settings->dwBaudRate = static_cast<uint32_t>(LinkSwitchValue(value));
        return 1;
    case 'T':
        settings->bLatency = static_cast<uint8_t>(LinkSwitchValue(value));
        return 1;
    case 'A':
        return AdapterSwitch(value) ? 1 : 0;
    default:
        return -1;
    }
}

HelpAsked LinkHelpAsked(int argc, char** argv) {
    // The first match wins: "--version --help" gives HELP_VERSION.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 ||
            (IsSwitchArgument(argument) && std::strcmp(argument + 1, "?") == 0)) {
            return HELP_FULL;
        }
        if (std::strcmp(argument, "--version") == 0) {
            return HELP_VERSION;
        }
    }
    return HELP_NONE;
}

void LinkSayUndefined(const char* program, const char* argument) {
    Say(SAY_ERROR, MSG_SWITCH_UNDEFINED, program, PlatformShownName(argument), program);
}

namespace {

bool LooksLikeValue(int letter, const char* next) {
    const char first = next[0];
    const bool decimal = first >= '0' && first <= '9';
    // Clearing bit 0x20 folds case, so 'f' (0x66) tests as 'F' (0x46).
    const bool hex = decimal || ((first & 0xDF) >= 'A' && (first & 0xDF) <= 'F');
    switch (letter) {
    case 'B':
    case 'T':
    case 'O':
        return decimal;
    case 'M':
    case 'P':
        return hex;
    case 'R':
        return true;
    case 'A':
        return AdapterNamed(next);
    default:
        return false;
    }
}

} // namespace

void LinkSayValueApart(const char* program, const char* argument, const char* next,
                       const char* letters) {
    const int letter = static_cast<unsigned char>(argument[1]) & 0xDF;
    // The tests run in this order so that no byte past a terminator is read and a null next is
    // never followed. Only a bare letter such as "-B" gets through.
    if (argument[1] == '\0' || argument[2] != '\0' || next == nullptr || next[0] == '\0' ||
        IsSwitchArgument(next) || std::strchr(letters, letter) == nullptr ||
        !LooksLikeValue(letter, next)) {
        return;
    }
    // Each shown name lasts only until the next one is made.
    const std::string glued = std::string(argument) + next;
    Say(SAY_ERROR, MSG_SWITCH_VALUE_APART, program, PlatformShownName(glued.c_str()));
}
