#include "programmer/programmer.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

LinkSettings gProgrammerSettings = {230400, 0, 0x0B, false};

namespace {

bool gBaudGiven = false;
const char* gInputName = "";

// -F: fast mode (synchronous bit-bang and the compact shift). It takes no value: -F with one
// is an undefined switch. Returns 1 when taken, -1 otherwise.
int FastSwitch(int letter, const char* value) {
    if (letter != 'F' || *value != '\0') {
        return -1;
    }
    gProgrammerSettings.fFast = true;
    return 1;
}

// Returns false after reporting an undefined switch.
bool TakeSwitch(const char* argument) {
    const char* value = argument[1] != '\0' ? argument + 2 : argument + 1;
    const int letter = static_cast<unsigned char>(argument[1]) & 0xDF;
    int taken = FastSwitch(letter, value);
    if (taken < 0) {
        taken = HandsFreeSwitch(letter, value);
    }
    if (taken < 0 && letter == 'A') {
        taken = AdapterArgument(value) ? 1 : 0;
    }
    if (taken < 0) {
        taken = LinkSwitch(letter, value, &gProgrammerSettings);
        gBaudGiven = gBaudGiven || (letter == 'B' && taken == 1);
    }
    if (taken < 0) {
        taken = OperationSwitch(letter, value);
    }
    if (taken < 0) {
        taken = ProductionSwitch(letter, value);
    }
    if (taken < 0) {
        Say(SAY_ERROR, MSG_UNDEFINED_OPTION);
        LinkSayUndefined("quillon", argument);
    }
    return taken == 1;
}

// The lines after the cannot-open message that say why.
void PrintInputReason(InputStatus status) {
    const struct {
        InputStatus status;
        MessageId reason;
    } reasons[] = {
        {INPUT_NOT_REGULAR, MSG_INPUT_NOT_REGULAR},
        {INPUT_TOO_LARGE, MSG_INPUT_TOO_LARGE},
        {INPUT_READ_ERROR, MSG_INPUT_READ_ERROR},
        {INPUT_NO_MEMORY, MSG_NO_MEMORY},
    };
    for (const auto& r : reasons) {
        if (r.status == status) {
            Say(SAY_ERROR, r.reason);
        }
    }
    // A name that cannot be opened or read has many causes (missing, no permission, a folder
    // in its path that is a file, a name too long): the system knows which.
    if (status == INPUT_CANNOT_OPEN || status == INPUT_READ_ERROR) {
        Say(SAY_ERROR, MSG_INPUT_SYSTEM_REASON, PlatformInputError());
    }
}

} // namespace

const char* InputName() {
    return gInputName;
}

void PrintUsage() {
    const MessageId lines[] = {MSG_USAGE_1, MSG_USAGE_2, MSG_USAGE_3};
    for (MessageId line : lines) {
        Say(SAY_ERROR, line);
        Say(SAY_ERROR, MSG_NEWLINE);
    }
    Say(SAY_ERROR, MSG_USAGE_SEE_HELP);
}

namespace {

// The list of a driver ends the reading of the arguments, maybe before a -S further on: with -S
// anywhere, a list that finds no adapter ends with the no-adapter status.
bool gStrictAnywhere = false;

void NoteStrictAnywhere(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (IsSwitchArgument(argument) && argument[1] != '\0' &&
            (static_cast<unsigned char>(argument[1]) & 0xDF) == 'S' && argument[2] == '\0') {
            gStrictAnywhere = true;
        }
    }
}

} // namespace

int ListExitStatus(bool found) {
    return found || !gStrictAnywhere ? 0 : OUTCOME_NO_ADAPTER;
}

int ParseArgs(int argc, char** argv, InputFile* input) {
    *input = InputFile{nullptr, 0, nullptr, 0};
    const char* name = nullptr;
    bool error = false;
    NoteStrictAnywhere(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (IsSwitchArgument(argument)) {
            if (!TakeSwitch(argument)) {
                error = true;
            }
            if (AdapterListAsked()) {
                return 0; // the program lists the adapters and ends; the rest is not read
            }
            LinkSayValueApart("quillon", argument, i + 1 < argc ? argv[i + 1] : nullptr, "BTAMRP");
        } else if (name == nullptr) {
            name = argument;
        } else {
            Say(SAY_ERROR, MSG_INPUT_TWICE);
            error = true;
        }
    }
    if (!OperationCheckArguments(name)) {
        error = true;
    }
    // The programming run in fast mode writes by the flash writer in RAM, whose bursts go in
    // the asynchronous stream at the rate asked (230400 baud unless -B).
    if (gProgrammerSettings.fFast && OperationProgramsImage()) {
        gProgrammerSettings.fFast = false;
        FastWriterChoose(true, gBaudGiven);
    }
    if (gProgrammerSettings.fFast && !gBaudGiven && OperationClocksFlash()) {
        gProgrammerSettings.dwBaudRate = FAST_DEFAULT_BAUD;
    }
    if (!OperationTakesInput()) {
        return error ? -1 : 0; // the operation reads the chip alone
    }
    if (name == nullptr) {
        Say(SAY_ERROR, MSG_NO_INPUT);
        return -1;
    }
    if (error) {
        return -1;
    }
    gInputName = name;
    InputStatus status = InputFileRead(name, input);
    if (status == INPUT_IS_OUTPUT) {
        // Read and then overwritten by the run: the one message names both.
        Say(SAY_ERROR, MSG_INPUT_IS_OUTPUT, PlatformShownName(name), PlatformOutputConflict());
        return -1;
    }
    if (status != INPUT_READ) {
        Say(SAY_ERROR, MSG_CANNOT_OPEN, PlatformShownName(name));
        PrintInputReason(status);
        return -1;
    }
    ProductionNoteInput(name, *input);
    return 0;
}
