#include "link/link.h"

#include "adapter/adapter.h"

#include <cstdlib>

int LinkSwitch(int letter, const char* value, LinkSettings* settings) {
    switch (letter) {
    case 'B':
        settings->dwBaudRate = static_cast<uint32_t>(std::atoi(value));
        return 1;
    case 'T':
        settings->bLatency = static_cast<uint8_t>(std::atoi(value));
        return 1;
    case 'A':
        return AdapterSwitch(value) ? 1 : 0;
    default:
        return -1;
    }
}
