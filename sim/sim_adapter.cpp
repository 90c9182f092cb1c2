#include "sim/sim_adapter.h"

#include "ftdi/adapter_options.h"
#include "platform/platform.h"
#include "sim/msp430.h"
#include "sim/usb_timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct SimAdapter {
    bool open = false;
    uint8_t pins = 0; // output levels as last written
    uint8_t mask = 0; // direction mask of the bit mode (1 = output)
    uint8_t mode = FTDI_BITMODE_RESET;
    uint8_t latency = FTDI_POWER_ON_LATENCY_MS;
    uint32_t baudRate = FTDI_POWER_ON_BAUD;
    uint64_t written = 0; // bytes applied since open
    uint64_t vanishAfter = UINT64_MAX;
    uint64_t stallAfter = UINT64_MAX; // stall=N: no byte taken beyond the Nth, success returned
    uint64_t interruptAt[2] = {UINT64_MAX, UINT64_MAX}; // bytes written before a stop request
    uint64_t suspendAt = UINT64_MAX;                    // bytes written before a Ctrl-Z
    uint64_t saveStops = 0; // stop requests while the first file after the open is replaced
    bool failOpen = false, failBaud = false, failBitMode = false;
    bool failSync = false, failRead = false;     // a chip without mode 4, a library without FT_Read
    const UsbChipModel* usb = nullptr;           // usb=: the run timed on this chip's USB link
    UsbSchedule usbSchedule = USB_SCHEDULE_SLOT; // usbsched=: when the host's transfers start
    int usbShare = 1;       // usbshare=: adapters as busy as this one on its full-speed bus
    int64_t usbHostNs = -1; // usbhost=: the host's time between calls, fixed; -1 measured
    uint32_t paceMilli = 0; // bytes a second per baud the pins take in real time, in
                            // thousandths; 0: at once
    double pinsDone = 0;    // when the pins have taken the last byte written, clock microseconds
    SimPinTarget* target = nullptr;
    bool ownsTarget = false;
    // Stays open after the close, so that the pause after it is recorded too; the next open
    // or the end of the process closes it.
    FILE* recordFile = nullptr;
    std::vector<uint8_t> samples; // synchronous mode: pin samples not yet read
    size_t samplesRead = 0;       // of them, taken by FT_Read
};

SimAdapter gSim;
// The host's own clock, unless a test sets another.
const SimClock REAL_CLOCK = {PlatformMicroseconds, PlatformWaitUntil};
SimClock gClock = REAL_CLOCK;
std::vector<SimCall> gRecord;
SimPinTarget* gTestTarget = nullptr;
bool gKeepRecord = false;
size_t gRecordLimit = SIM_RECORD_LIMIT;
size_t gRecordHeld = 0; // bytes the record holds, roughly
bool gRecordFull = false;

// With the USB timing model on, the host's own time between two calls is measured and goes
// on the model's clock; the time inside a call is the simulation's, not the host's.
std::chrono::steady_clock::time_point gLastReturn;
bool gHostClockRunning = false;
// usbhost=US: every gap between two calls counted as this long instead of as measured (-1), so
// that a timed run does not depend on how loaded the machine is.
int64_t gFixedHostNs = -1;

struct HostGap {
    HostGap() {
        if (!UsbTimingOn()) {
            gHostClockRunning = false;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (gHostClockRunning) {
            UsbTimingHostTime(
                gFixedHostNs >= 0
                    ? gFixedHostNs
                    : std::chrono::duration_cast<std::chrono::nanoseconds>(now - gLastReturn)
                          .count());
        }
    }
    ~HostGap() {
        gHostClockRunning = UsbTimingOn();
        gLastReturn = std::chrono::steady_clock::now();
    }
};

void TimeControl() {
    if (UsbTimingOn()) {
        UsbTimingControl();
    }
}

bool Vanished() {
    return gSim.written >= gSim.vanishAfter;
}

bool Recording() {
    return gKeepRecord || gSim.recordFile != nullptr;
}

// The record in memory stops at its limit, with one line that says so: a long run would
// otherwise hold every byte it ever wrote.
void Keep(SimCall call) {
    const size_t size =
        sizeof call + call.name.size() + call.args.size() * sizeof(uint32_t) + call.bytes.size();
    if (gRecordHeld + size > gRecordLimit) {
        if (!gRecordFull) {
            gRecordFull = true;
            Say(SAY_WARNING, MSG_SIM_RECORD_FULL, static_cast<unsigned long long>(gRecord.size()));
        }
        return;
    }
    gRecordHeld += size;
    gRecord.push_back(std::move(call));
}

void Record(SimCall call) {
    if (gSim.recordFile != nullptr) {
        std::fputs(SimRecordText(call).c_str(), gSim.recordFile);
        std::fputc('\n', gSim.recordFile);
    }
    if (gKeepRecord) {
        Keep(std::move(call));
    }
}

void RecordCall(const char* name, std::vector<uint32_t> args, uint32_t status, int value = -1) {
    if (!Recording()) {
        return;
    }
    SimCall call;
    call.name = name;
    call.args = std::move(args);
    call.status = status;
    call.value = value;
    Record(std::move(call));
}

// A bulk transfer: the count asked for and the bytes that went (or came).
void RecordTransfer(const char* name, uint32_t count, const uint8_t* bytes, uint32_t moved,
                    uint32_t status) {
    if (!Recording()) {
        return;
    }
    SimCall call;
    call.name = name;
    call.args = {count};
    call.bytes.assign(bytes, bytes + moved);
    call.status = status;
    Record(std::move(call));
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

enum OptionRead {
    OPTION_NOT_MINE, // the device's, or nobody's
    OPTION_TAKEN,
    OPTION_BAD, // the adapter's, with a malformed value
};

// A count of bytes: decimal digits only, within 64 bits.
bool ParseByteCount(const char* text, uint64_t* value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    *value = v;
    return *text == '\0';
}

// The time the pins take for count bytes, in microseconds. The rate is taken within an
// FT232R's range (300 to 3,000,000 baud), so that -B0 or a wrapped value stays finite.
double PinTime(uint64_t count) {
    const double baud = gSim.baudRate < 300       ? 300
                        : gSim.baudRate > 3000000 ? 3000000
                                                  : gSim.baudRate;
    return static_cast<double>(count) * 1e9 / (baud * gSim.paceMilli);
}

// A paced write returns once its last byte is on the pins, so a pin read after it sees them
// all, as the link expects of the real chip.
void PaceWrite(uint32_t count) {
    if (gSim.paceMilli == 0 || count == 0) {
        return;
    }
    const double now = static_cast<double>(gClock.now());
    gSim.pinsDone = (gSim.pinsDone > now ? gSim.pinsDone : now) + PinTime(count);
    gClock.waitUntil(static_cast<uint64_t>(gSim.pinsDone + 0.999));
}

// interrupt=N[:M]: a stop request once N bytes have been written, a second at M (M > N).
bool ParseInterrupt(const std::string& text, SimAdapter* sim) {
    const size_t colon = text.find(':');
    uint64_t first = 0, then = UINT64_MAX;
    if (!ParseByteCount(text.substr(0, colon).c_str(), &first)) {
        return false;
    }
    if (colon != std::string::npos &&
        (!ParseByteCount(text.c_str() + colon + 1, &then) || then <= first)) {
        return false;
    }
    sim->interruptAt[0] = first;
    sim->interruptAt[1] = then;
    return true;
}

// savestop=K: K stop requests (1 to 3) once the temporary file of the first replacement after
// the open is made, the read-back file or the flash image saved at the close: the moment a
// quick end must not leave that file behind.
bool ParseSaveStops(const char* text, uint64_t* stops) {
    return ParseByteCount(text, stops) && *stops >= 1 && *stops <= 3;
}

void StopWhileSaving() {
    PlatformSetReplaceHook(nullptr);
    const uint64_t stops = gSim.saveStops;
    gSim.saveStops = 0;
    for (uint64_t i = 0; i < stops; ++i) {
        PlatformRaiseStop();
    }
}

// Delivers the stop requests (and the Ctrl-Z) due once the bytes written reach their marks, as
// the keys typed at that moment would.
void Interrupt() {
    for (uint64_t& at : gSim.interruptAt) {
        if (gSim.written >= at) {
            at = UINT64_MAX;
            PlatformRaiseStop();
        }
    }
    if (gSim.written >= gSim.suspendAt) {
        gSim.suspendAt = UINT64_MAX;
        PlatformRaiseSuspend();
    }
}

// Reads one of the adapter's own options into sim; the record file is only named here.
OptionRead ReadAdapterOption(const std::string& option, SimAdapter* sim, std::string* record) {
    if (StartsWith(option, "record=")) {
        *record = option.substr(7);
        return record->empty() ? OPTION_BAD : OPTION_TAKEN;
    }
    if (StartsWith(option, "pace=")) {
        return SimParsePace(option.c_str() + 5, &sim->paceMilli) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "interrupt=")) {
        return ParseInterrupt(option.substr(10), sim) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "savestop=")) {
        return ParseSaveStops(option.c_str() + 9, &sim->saveStops) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "suspend=")) {
        return ParseByteCount(option.c_str() + 8, &sim->suspendAt) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "vanish=")) {
        return ParseByteCount(option.c_str() + 7, &sim->vanishAfter) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "stall=")) {
        return ParseByteCount(option.c_str() + 6, &sim->stallAfter) ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "usb=")) {
        const std::string chip = option.substr(4);
        sim->usb = chip == "ft232r" ? &USB_FT232R : chip == "ft232h" ? &USB_FT232H : nullptr;
        return sim->usb != nullptr ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "usbhost=")) {
        uint64_t us = 0;
        const bool good = ParseByteCount(option.c_str() + 8, &us) && us <= 1000000;
        sim->usbHostNs = static_cast<int64_t>(us) * 1000;
        return good ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "usbshare=")) {
        uint64_t share = 0;
        const bool good = ParseByteCount(option.c_str() + 9, &share) && share >= 1 && share <= 16;
        sim->usbShare = static_cast<int>(share);
        return good ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "usbsched=")) {
        const std::string policy = option.substr(9);
        const bool known = policy == "slot" || policy == "frame" || policy == "immediate";
        sim->usbSchedule = policy == "frame"       ? USB_SCHEDULE_FRAME
                           : policy == "immediate" ? USB_SCHEDULE_IMMEDIATE
                                                   : USB_SCHEDULE_SLOT;
        return known ? OPTION_TAKEN : OPTION_BAD;
    }
    if (StartsWith(option, "fail=")) {
        const std::string what = option.substr(5);
        bool* flag = what == "open"      ? &sim->failOpen
                     : what == "baud"    ? &sim->failBaud
                     : what == "bitmode" ? &sim->failBitMode
                     : what == "sync"    ? &sim->failSync
                     : what == "read"    ? &sim->failRead
                                         : nullptr;
        if (flag == nullptr) {
            return OPTION_BAD;
        }
        *flag = true;
        return OPTION_TAKEN;
    }
    return OPTION_NOT_MINE;
}

// Takes the adapter's own options out of the list into sim; the rest belong to the device.
// False, with the message, at the first malformed one.
bool SplitAdapterOptions(std::vector<std::string>& options, SimAdapter* sim, std::string* record,
                         SimRefusal* refusal) {
    std::vector<std::string> rest;
    for (const std::string& option : options) {
        OptionRead read = ReadAdapterOption(option, sim, record);
        if (read == OPTION_BAD) {
            *refusal = SimRefusal{MSG_SIM_BAD_VALUE, option};
            return false;
        }
        if (read == OPTION_NOT_MINE) {
            rest.push_back(option);
        }
    }
    options.swap(rest);
    return true;
}

// Paced pins run the device's flash clock at their own pace, unless a clockpace says otherwise.
void ClockAtThePinsPace(std::vector<std::string>& deviceOptions) {
    if (gSim.paceMilli == 0) {
        return;
    }
    for (const std::string& option : deviceOptions) {
        if (StartsWith(option, "clockpace=")) {
            return;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "clockpace=%u.%03u",
                  static_cast<unsigned>(gSim.paceMilli / 1000),
                  static_cast<unsigned>(gSim.paceMilli % 1000));
    deviceOptions.push_back(text);
}

const char* const RECORD_OWNER = "record=";

bool TakeAdapterOptions(std::vector<std::string>& options) {
    std::string record;
    SimRefusal refusal;
    if (!SplitAdapterOptions(options, &gSim, &record, &refusal)) {
        SimSayRefusal(refusal);
        return false;
    }
    if (!record.empty()) {
        PlatformOutputFault fault;
        int error = 0;
        gSim.recordFile = PlatformOpenOutput(record.c_str(), RECORD_OWNER, true, &fault, &error);
        if (gSim.recordFile == nullptr) {
            Say(SAY_ERROR, MSG_SIM_RECORD_UNWRITABLE, PlatformShownName(record.c_str()));
            Say(SAY_ERROR, MSG_SIM_REASON,
                error != 0 ? PlatformErrorText(error) : PlatformOutputReason(fault));
            return false;
        }
    }
    return true;
}

// The levels the chip reads on its pins: its outputs as last written, the rest as driven.
uint8_t PinLevels() {
    uint8_t inputs = gSim.target != nullptr ? gSim.target->Drive() : 0xFF;
    return static_cast<uint8_t>((gSim.pins & gSim.mask) | (inputs & ~gSim.mask));
}

// Synchronous mode: the pins are read, then the byte is applied, one byte after another.
void ApplySampling(const uint8_t* data, uint32_t count) {
    if (gSim.samplesRead > 0 && gSim.samplesRead == gSim.samples.size()) {
        gSim.samples.clear();
        gSim.samplesRead = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        gSim.samples.push_back(PinLevels());
        if (gSim.target != nullptr) {
            gSim.target->Apply(data + i, 1, gSim.mask);
        }
        gSim.pins = data[i];
    }
}

// The bytes a second per baud the timed chips apply, the FT232R's measured pace.
const double USB_PACE = 4;

// usb=: what the run took on the chip's USB link, from the open to the close, and the clock of
// its flash operations, on standard error.
void TellUsbTiming(const char* chip) {
    const UsbTimingReport r = UsbTimingResult();
    UsbTimingStart(nullptr, 0);
    Say(SAY_NOTE, MSG_SIM_USB_TIME, chip, static_cast<double>(r.totalNs) * 1e-9,
        static_cast<double>(r.pauseNs) * 1e-9);
    if (r.bursts > 0) {
        Say(SAY_NOTE, MSG_SIM_USB_BURSTS, static_cast<unsigned long long>(r.bursts),
            r.slowestBurstHz * 1e-3, r.fastestBurstHz * 1e-3,
            static_cast<unsigned long long>(r.burstsBelow + r.burstsAbove));
    }
}

void CloseRecordFile() {
    if (gSim.recordFile != nullptr) {
        std::fclose(gSim.recordFile);
        gSim.recordFile = nullptr;
    }
}

} // namespace

const char* const SIM_SLEEP = "Sleep";

namespace {

// Every option of -Asim, the adapter's and the device's, as the help gives it: a user's (the
// chip, its image, the pace, the USB model, the waveform) or a test's (faults, stop requests,
// records), which the help leaves out.
const SimOptionHelp kSimOptionHelp[] = {
    {SIM_OPTION_FOR_USERS,
     "  id=HHHH        device identifier (default F149): the largest part's flash, the\n"
     "                 smallest part's RAM, vacant memory (0x3FFF) elsewhere\n"},
    {SIM_OPTION_FOR_USERS,
     "  flashstart=HHHH  main flash from here (another part behind the id)\n"},
    {SIM_OPTION_FOR_USERS,
     "  flash=FILE     the device memory, 64 KiB raw, loaded at open and saved at close\n"},
    {SIM_OPTION_FOR_USERS, "  vcd=FILE       the pin waveform as a VCD file\n"},
    {SIM_OPTION_FOR_TESTS, "  record=FILE    every adapter call, one a line\n"},
    {SIM_OPTION_FOR_TESTS, "  target=none    nothing on the pins\n"},
    {SIM_OPTION_FOR_USERS,
     "  segmenta=blank|factory  F2xx: segment A erased, or the factory calibration\n"},
    {SIM_OPTION_FOR_USERS,
     "  clockpace=K    bytes a second per baud the flash clock is measured at (default 4)\n"},
    {SIM_OPTION_FOR_TESTS,
     "  state=FILE     flash controller flags and the flash clock, written at close\n"},
    {SIM_OPTION_FOR_TESTS,
     "  locked, jtagid=HH, fetch=N|never, ready=N|never, stuck=AAAA[:MMMM]  device faults\n"},
    {SIM_OPTION_FOR_TESTS,
     "  deadrow=AAAA   fault: the flash row (64 bytes) at AAAA does not program\n"},
    {SIM_OPTION_FOR_TESTS, "  cpustop=AAAA   fault: the CPU stops when it reaches AAAA\n"},
    {SIM_OPTION_FOR_TESTS,
     "  pinpause=N:MS  the pins stand still MS ms before pin state N (a USB pause)\n"},
    {SIM_OPTION_FOR_TESTS,
     "  vanish=N, stall=N, fail=open|baud|bitmode|sync|read  adapter faults\n"},
    {SIM_OPTION_FOR_TESTS,
     "  interrupt=N[:M]  a stop request after N bytes written (a second after M)\n"},
    {SIM_OPTION_FOR_USERS,
     "  pace=K         the pins in real time, K bytes a second per baud (the pauses too)\n"},
    {SIM_OPTION_FOR_USERS,
     "  usb=ft232r|ft232h  the run timed on that chip's USB link, said at the close\n"},
    {SIM_OPTION_FOR_USERS,
     "  usbhost=US     with usb=: the host's time between two calls, fixed (default:\n"
     "                 as measured)\n"},
    {SIM_OPTION_FOR_USERS,
     "  usbshare=N     with usb=: N adapters as busy as this one share its full-speed\n"
     "                 bus, each taking every N-th packet slot\n"},
    {SIM_OPTION_FOR_USERS,
     "  usbsched=slot|frame|immediate  when that link's transfers start: the next free\n"
     "                 packet slot (default), the next frame, or at once, turning round at\n"
     "                 once\n"},
    {SIM_OPTION_FOR_TESTS, "  suspend=N      a Ctrl-Z after N bytes written (POSIX)\n"},
    {SIM_OPTION_FOR_TESTS,
     "  savestop=K     K stop requests (1 to 3) as the read-back file or the flash image\n"
     "                 is first being written\n"},
};

// The values each option takes; the options not here take no value.
struct OptionValues {
    const char* name;
    MessageId values;
};
const OptionValues OPTION_VALUES[] = {
    {"id", MSG_SIM_VALUES_ID},
    {"flash", MSG_SIM_VALUES_FILE},
    {"vcd", MSG_SIM_VALUES_FILE},
    {"state", MSG_SIM_VALUES_FILE},
    {"record", MSG_SIM_VALUES_FILE},
    {"target", MSG_SIM_VALUES_TARGET},
    {"segmenta", MSG_SIM_VALUES_SEGMENT_A},
    {"clockpace", MSG_SIM_VALUES_PACE},
    {"pace", MSG_SIM_VALUES_PACE},
    {"jtagid", MSG_SIM_VALUES_JTAG_ID},
    {"fetch", MSG_SIM_VALUES_CAPTURES},
    {"ready", MSG_SIM_VALUES_CAPTURES},
    {"flashstart", MSG_SIM_VALUES_FLASH_START},
    {"deadrow", MSG_SIM_VALUES_FLASH_ADDRESS},
    {"cpustop", MSG_SIM_VALUES_ADDRESS},
    {"stuck", MSG_SIM_VALUES_STUCK},
    {"interrupt", MSG_SIM_VALUES_INTERRUPT},
    {"savestop", MSG_SIM_VALUES_STOPS},
    {"suspend", MSG_SIM_VALUES_BYTES},
    {"vanish", MSG_SIM_VALUES_BYTES},
    {"stall", MSG_SIM_VALUES_BYTES},
    {"usb", MSG_SIM_VALUES_USB},
    {"usbshare", MSG_SIM_VALUES_USB_SHARE},
    {"usbsched", MSG_SIM_VALUES_USB_SCHEDULE},
    {"fail", MSG_SIM_VALUES_FAIL},
};

} // namespace

std::string SimOptionsHelp(SimOptionUse use) {
    std::string text;
    for (const SimOptionHelp& option : kSimOptionHelp) {
        if (option.use == use) {
            text += option.text;
        }
    }
    return text;
}

MessageId SimOptionValues(const std::string& option, bool known) {
    if (!known) {
        return MSG_SIM_OPTIONS;
    }
    const std::string name = option.substr(0, option.find('='));
    for (const OptionValues& o : OPTION_VALUES) {
        if (name == o.name) {
            return o.values;
        }
    }
    return MSG_COUNT;
}

void SimSayRefusal(const SimRefusal& refusal) {
    // The name is shown once and kept: a message may name it twice.
    const std::string shown = PlatformShownName(refusal.subject.c_str());
    Say(SAY_ERROR, refusal.message, shown.c_str(), shown.c_str());
    if (refusal.reason != nullptr) {
        Say(SAY_ERROR, MSG_SIM_REASON, refusal.reason);
    }
    if (refusal.message != MSG_SIM_BAD_VALUE && refusal.message != MSG_SIM_UNKNOWN_OPTION) {
        return;
    }
    const MessageId values = SimOptionValues(refusal.subject, refusal.message == MSG_SIM_BAD_VALUE);
    if (values != MSG_COUNT) {
        const std::string name = refusal.subject.substr(0, refusal.subject.find('='));
        Say(SAY_ERROR, values, name.c_str(), Msp430PartIds().c_str());
    }
}

MessageId SimOutputMessage(const char* owner) {
    const struct {
        const char* owner;
        MessageId message;
    } messages[] = {
        {"flash=", MSG_SIM_FLASH_UNWRITABLE},
        {"vcd=", MSG_SIM_VCD_UNWRITABLE},
        {"state=", MSG_SIM_STATE_UNWRITABLE},
        {"record=", MSG_SIM_RECORD_UNWRITABLE},
    };
    for (const auto& m : messages) {
        if (std::strcmp(m.owner, owner) == 0) {
            return m.message;
        }
    }
    return MSG_SIM_BAD_VALUE;
}

bool SimClaimOutput(const char* owner, const std::string& path, SimRefusal* refusal) {
    const PlatformOutputFault fault = PlatformOutputClaim(path.c_str(), owner);
    if (fault == PLATFORM_OUTPUT_OK) {
        return true;
    }
    *refusal = SimRefusal{SimOutputMessage(owner), path, PlatformOutputReason(fault)};
    return false;
}

bool SimCheckOptions(const char* options) {
    std::vector<std::string> list = AdapterOptionList(options);
    SimAdapter scratch;
    std::string record;
    SimRefusal refusal;
    if (!SplitAdapterOptions(list, &scratch, &record, &refusal) ||
        (!record.empty() && !SimClaimOutput(RECORD_OWNER, record, &refusal)) ||
        !SimCheckDeviceOptions(list, &refusal)) {
        SimSayRefusal(refusal);
        return false;
    }
    return true;
}

uint32_t SimOpen(int index, const char* options) {
    HostGap gap;
    TimeControl();
    CloseRecordFile();
    gSim = SimAdapter();
    std::vector<std::string> list = AdapterOptionList(options);
    uint32_t status = ADAPTER_OK;
    if (!TakeAdapterOptions(list)) {
        status = ADAPTER_DEVICE_NOT_FOUND;
    } else if (gSim.failOpen || index != 0) {
        status = ADAPTER_DEVICE_NOT_FOUND;
    } else if (gTestTarget != nullptr) {
        gSim.target = gTestTarget;
    } else {
        ClockAtThePinsPace(list);
        bool failed = false;
        gSim.target = SimCreateDevice(list, &failed);
        gSim.ownsTarget = true;
        if (failed) {
            status = ADAPTER_DEVICE_NOT_FOUND;
        }
    }
    gSim.open = status == 0;
    if (gSim.open && gSim.target != nullptr) {
        gSim.target->SetBaudRate(gSim.baudRate);
    }
    if (gSim.open && gSim.usb != nullptr) {
        UsbTimingStart(gSim.usb, USB_PACE, gSim.usbSchedule, gSim.usbShare);
        gFixedHostNs = gSim.usbHostNs;
    }
    // After the device's own look at its flash image, which is no replacement yet.
    PlatformSetReplaceHook(gSim.open && gSim.saveStops > 0 ? StopWhileSaving : nullptr);
    RecordCall("FT_Open", {static_cast<uint32_t>(index)}, status);
    if (!gSim.open) {
        CloseRecordFile();
    }
    return status;
}

uint32_t SimClose() {
    HostGap gap;
    TimeControl();
    uint32_t status = gSim.open ? ADAPTER_OK : ADAPTER_INVALID_HANDLE;
    RecordCall("FT_Close", {}, status);
    if (gSim.target != nullptr) {
        if (!gSim.target->Close() && status == 0) {
            status = ADAPTER_IMAGE_NOT_SAVED;
        }
        if (gSim.ownsTarget) {
            delete gSim.target;
        }
        gSim.target = nullptr;
    }
    if (gSim.recordFile != nullptr) {
        std::fflush(gSim.recordFile); // complete for whoever reads it now
    }
    PlatformSetReplaceHook(nullptr);
    gSim.open = false;
    if (gSim.usb != nullptr) {
        TellUsbTiming(gSim.usb->name);
    }
    return status;
}

uint32_t SimWrite(const void* bytes, uint32_t count, uint32_t* written) {
    HostGap gap;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    uint32_t accepted = 0;
    uint32_t status = ADAPTER_OK;
    if (!gSim.open) {
        status = ADAPTER_INVALID_HANDLE;
    } else if (!Vanished()) {
        // A stalled chip takes nothing more, and the vendor driver's write returns success
        // with the bytes taken once its timeout runs out.
        const uint64_t limit =
            gSim.stallAfter < gSim.vanishAfter ? gSim.stallAfter : gSim.vanishAfter;
        uint64_t room = limit > gSim.written ? limit - gSim.written : 0;
        accepted = room < count ? static_cast<uint32_t>(room) : count;
        if (accepted > 0 && UsbTimingOn()) {
            UsbTimingWrite(data, accepted);
        }
        if (accepted > 0) {
            if (gSim.mode == FTDI_BITMODE_SYNC) {
                ApplySampling(data, accepted);
            } else if (gSim.mode != FTDI_BITMODE_RESET && gSim.target != nullptr) {
                gSim.target->Apply(data, accepted, gSim.mask);
            }
            gSim.pins = data[accepted - 1];
            gSim.written += accepted;
            PaceWrite(accepted);
            Interrupt();
        }
        if (accepted < count && gSim.written >= gSim.vanishAfter) {
            status = ADAPTER_IO_ERROR; // the device went away during the transfer
        }
        if (gSim.written >= gSim.vanishAfter && UsbTimingOn()) {
            UsbTimingLost();
        }
    } else {
        status = ADAPTER_IO_ERROR;
    }
    if (written != nullptr) {
        *written = accepted;
    }
    RecordTransfer("FT_Write", count, data, count, status);
    return status;
}

uint32_t SimSetBaudRate(uint32_t baudRate) {
    HostGap gap;
    TimeControl();
    uint32_t status = !gSim.open                      ? ADAPTER_INVALID_HANDLE
                      : (gSim.failBaud || Vanished()) ? ADAPTER_IO_ERROR
                                                      : ADAPTER_OK;
    if (status == 0) {
        gSim.baudRate = baudRate;
        if (gSim.target != nullptr) {
            gSim.target->SetBaudRate(baudRate);
        }
        if (UsbTimingOn()) {
            UsbTimingBaudRate(baudRate);
        }
    }
    RecordCall("FT_SetBaudRate", {baudRate}, status);
    return status;
}

uint32_t SimSetLatencyTimer(uint8_t milliseconds) {
    HostGap gap;
    TimeControl();
    uint32_t status = !gSim.open   ? ADAPTER_INVALID_HANDLE
                      : Vanished() ? ADAPTER_IO_ERROR
                                   : ADAPTER_OK;
    if (status == 0) {
        gSim.latency = milliseconds;
        if (UsbTimingOn()) {
            UsbTimingLatency(milliseconds);
        }
    }
    RecordCall("FT_SetLatencyTimer", {milliseconds}, status);
    return status;
}

uint32_t SimGetLatencyTimer(uint8_t* milliseconds) {
    HostGap gap;
    TimeControl();
    uint32_t status = !gSim.open   ? ADAPTER_INVALID_HANDLE
                      : Vanished() ? ADAPTER_IO_ERROR
                                   : ADAPTER_OK;
    if (status == 0) {
        *milliseconds = gSim.latency;
    }
    RecordCall("FT_GetLatencyTimer", {}, status, status == 0 ? gSim.latency : -1);
    return status;
}

uint32_t SimSetBitMode(uint8_t mask, uint8_t mode) {
    HostGap gap;
    const bool refused = gSim.failBitMode || (gSim.failSync && mode == FTDI_BITMODE_SYNC);
    uint32_t status = !gSim.open                ? ADAPTER_INVALID_HANDLE
                      : (refused || Vanished()) ? ADAPTER_IO_ERROR
                                                : ADAPTER_OK;
    if (UsbTimingOn()) {
        UsbTimingBitMode(status == 0 ? mode : gSim.mode);
    }
    if (status == 0) {
        gSim.mask = mask;
        gSim.mode = mode;
    }
    RecordCall("FT_SetBitMode", {mask, mode}, status);
    return status;
}

uint32_t SimGetBitMode(uint8_t* pins) {
    HostGap gap;
    if (UsbTimingOn()) {
        UsbTimingPinRead();
    }
    uint32_t status = !gSim.open   ? ADAPTER_INVALID_HANDLE
                      : Vanished() ? ADAPTER_IO_ERROR
                                   : ADAPTER_OK;
    int value = -1;
    if (status == 0) {
        value = PinLevels();
        *pins = static_cast<uint8_t>(value);
    }
    RecordCall("FT_GetBitMode", {}, status, value);
    return status;
}

uint32_t SimRead(void* bytes, uint32_t count, uint32_t* read) {
    HostGap gap;
    uint32_t status = !gSim.open      ? ADAPTER_INVALID_HANDLE
                      : gSim.failRead ? ADAPTER_NOT_SUPPORTED
                      : Vanished()    ? ADAPTER_IO_ERROR
                                      : ADAPTER_OK;
    const size_t waiting = gSim.samples.size() - gSim.samplesRead;
    uint32_t taken = 0;
    if (status == 0) {
        taken = waiting < count ? static_cast<uint32_t>(waiting) : count;
    }
    const uint8_t* from = gSim.samples.data() + gSim.samplesRead;
    if (taken > 0) {
        std::memcpy(bytes, from, taken);
    }
    gSim.samplesRead += taken;
    if (read != nullptr) {
        *read = taken;
    }
    RecordTransfer("FT_Read", count, from, taken, status);
    return status;
}

uint32_t SimSetTimeouts(uint32_t readMs, uint32_t writeMs) {
    HostGap gap;
    const uint32_t status = !gSim.open   ? ADAPTER_INVALID_HANDLE
                            : Vanished() ? ADAPTER_IO_ERROR
                                         : ADAPTER_OK;
    RecordCall("FT_SetTimeouts", {readMs, writeMs}, status);
    return status;
}

uint32_t SimGetDeviceInfo(FtdiChipKind* kind) {
    HostGap gap;
    const uint32_t status = !gSim.open   ? ADAPTER_INVALID_HANDLE
                            : Vanished() ? ADAPTER_IO_ERROR
                                         : ADAPTER_OK;
    const UsbChipModel* usb = UsbTimingChip(); // usb=, or a test's or benchmark's model
    const FtdiChipFacts& chip = FtdiChip(usb != nullptr ? usb->kind : FTDI_FT232R);
    if (status == 0) {
        *kind = chip.kind;
    }
    RecordCall("FT_GetDeviceInfo", {}, status, status == 0 ? static_cast<int>(chip.d2xxType) : -1);
    return status;
}

void SimSleep(uint32_t milliseconds) {
    HostGap gap;
    if (UsbTimingOn()) {
        UsbTimingPause(milliseconds);
    }
    RecordCall(SIM_SLEEP, {milliseconds}, 0);
    if (gSim.open && gSim.target != nullptr) {
        gSim.target->Pause(milliseconds);
    }
    if (gSim.paceMilli != 0) {
        // Paced, the run lasts as long as on the real chip, its pauses included.
        const uint64_t now = gClock.now();
        gClock.waitUntil(now + static_cast<uint64_t>(milliseconds) * 1000u);
    }
    if (gSim.recordFile != nullptr && !gSim.open) {
        std::fflush(gSim.recordFile);
    }
}

const std::vector<SimCall>& SimRecord() {
    return gRecord;
}

void SimRecordClear() {
    gRecord.clear();
    gRecordHeld = 0;
    gRecordFull = false;
}

void SimKeepRecord(bool keep, size_t limitBytes) {
    gKeepRecord = keep;
    gRecordLimit = limitBytes;
}

void SimSetClock(const SimClock* clock) {
    gClock = clock != nullptr ? *clock : REAL_CLOCK;
}

void SimSetTestTarget(SimPinTarget* target) {
    gTestTarget = target;
}

std::string SimRecordText(const SimCall& call) {
    std::string text = call.name;
    char buffer[16];
    for (uint32_t arg : call.args) {
        std::snprintf(buffer, sizeof buffer, " %u", static_cast<unsigned>(arg));
        text += buffer;
    }
    for (uint8_t byte : call.bytes) {
        std::snprintf(buffer, sizeof buffer, " %02X", byte);
        text += buffer;
    }
    if (call.name == SIM_SLEEP) {
        return text;
    }
    std::snprintf(buffer, sizeof buffer, " -> %u", static_cast<unsigned>(call.status));
    text += buffer;
    if (call.value >= 0) {
        // pin levels in hex, the latency timer in milliseconds
        std::snprintf(buffer, sizeof buffer, call.name == "FT_GetBitMode" ? " %02X" : " %d",
                      call.value);
        text += buffer;
    }
    return text;
}
