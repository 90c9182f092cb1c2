// The adapters of a run: their names for the run's lines, its log and its summary.
#include "programmer/programmer.h"

#include "adapter/adapter.h"

#include <string>

namespace {

std::string gAdapterName; // "" while the run has a single adapter

} // namespace

void ProgrammerSetAdapterName(const char* name) {
    gAdapterName = name != nullptr ? name : "";
}

const char* ProgrammerAdapterName() {
    return gAdapterName.empty() ? Adapter().name : gAdapterName.c_str();
}
