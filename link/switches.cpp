#include "link/link.h"

#include "adapter/adapter.h"

#include <climits>

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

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
        if (magnitude > cap) {
            magnitude = cap;
        }
    }
    if (negative) {
        return magnitude == cap ? INT_MIN : static_cast<int>(-magnitude);
    }
    return magnitude == cap ? INT_MAX : static_cast<int>(magnitude);
}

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
