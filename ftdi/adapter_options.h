// The options a -A value gives its driver, "name:item,item=value,...": split in one place for
// the drivers of the adapter table and the simulated adapter alike. Header only, like the chip
// facts beside it.
#pragma once

#include <string>
#include <vector>

// The items of a driver's options, split at the commas; empty items are left out.
inline std::vector<std::string> AdapterOptionList(const char* options) {
    std::vector<std::string> items;
    const std::string text = options != nullptr ? options : "";
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty()) {
            items.push_back(item);
        }
        if (end == std::string::npos) {
            return items;
        }
        start = end + 1;
    }
}
