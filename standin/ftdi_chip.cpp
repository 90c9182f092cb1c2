#include "standin/ftdi_chip.h"

#include <libusb.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const ChipModel kModels[] = {
    {"ft232r", 0x6001, FtdiChip(FTDI_FT232R), 1, false, "FT232R USB UART"},
    {"ft2232h", 0x6010, FtdiChip(FTDI_FT2232H), 2, true, "Dual RS232-HS"},
    {"ft232h", 0x6014, FtdiChip(FTDI_FT232H), 1, true, "Single RS232-HS"},
};

// Every IN packet starts with the two modem-status bytes of an idle line.
const unsigned char kModemStatus[2] = {0x01, 0x60};

std::vector<ChipDevice> gDevices;
bool gMade = false;

// ---- Time: everything the chip does by the clock is in this section. ----

double NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void SleepUntilNs(double when) {
    timespec until;
    until.tv_sec = static_cast<time_t>(when / 1e9);
    until.tv_nsec = static_cast<long>(when - static_cast<double>(until.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

// The moment the emulation was made in this process: the origin of attach= times.
double gMadeNs = 0;

// Whether a board sits on the pins now: always, unless attach= gives the times it does.
bool Attached(const ChipDevice& device) {
    if (device.attached.empty()) {
        return true;
    }
    const double ms = (NowNs() - gMadeNs) / 1e6;
    for (const auto& window : device.attached) {
        if (ms >= window.first && ms < window.second) {
            return true;
        }
    }
    return false;
}

// stopat=: a stop request, as the user's Ctrl-C makes it, at the first request from then on.
void StopWhenDue(ChipDevice& device) {
    if (device.stopAtMs >= 0 && (NowNs() - gMadeNs) / 1e6 >= device.stopAtMs) {
        device.stopAtMs = -1;
        std::raise(SIGINT);
    }
}

bool Instant(const ChipDevice& device) {
    return device.pace <= 0;
}

// Nanoseconds between two bytes reaching the pins. In bit-bang modes the chip clocks bytes at
// `pace` times the baud rate; in serial mode a byte is ten bits on the line.
double ByteNs(const ChipDevice& device, const ChipPort& port) {
    double perSecond = port.mode == FTDI_BITMODE_RESET ? port.baud / 10.0 : device.pace * port.baud;
    return 1e9 / perSecond;
}

size_t Waiting(const ChipPort& port) {
    return port.toPins.size() - port.toPinsHead;
}

size_t Samples(const ChipPort& port) {
    return port.toUsb.size() - port.toUsbHead;
}

// Synchronous bit-bang stops while the pins-to-USB FIFO is full.
bool Stalled(const ChipDevice& device, const ChipPort& port) {
    return port.mode == FTDI_BITMODE_SYNC && Samples(port) >= device.model->chip.toUsbFifo;
}

// Without a board the inputs read high, as the chip's pull-ups leave them.
uint8_t Levels(const ChipDevice& device, ChipPort& port) {
    const bool board = port.target != nullptr && Attached(device);
    uint8_t inputs = board ? port.target->Drive() : 0xFF;
    return static_cast<uint8_t>((port.pins & port.mask) | (inputs & ~port.mask));
}

// Moves up to count waiting bytes onto the pins; returns how many went.
size_t ApplyWaiting(const ChipDevice& device, ChipPort& port, size_t count) {
    const uint8_t* bytes = port.toPins.data() + port.toPinsHead;
    size_t applied = 0;
    if (port.mode == FTDI_BITMODE_SYNC) {
        // The pins are read, then the byte is applied: each sample is one byte behind.
        while (applied < count && !Stalled(device, port)) {
            port.toUsb.push_back(Levels(device, port));
            if (port.target != nullptr && Attached(device)) {
                port.target->Apply(bytes + applied, 1, port.mask);
            }
            port.pins = bytes[applied++];
        }
    } else if (count > 0) {
        if (port.mode != FTDI_BITMODE_RESET && port.target != nullptr && Attached(device)) {
            port.target->Apply(bytes, count, port.mask);
        }
        port.pins = bytes[count - 1];
        applied = count;
    }
    port.toPinsHead += applied;
    if (port.toPinsHead == port.toPins.size()) {
        port.toPins.clear();
        port.toPinsHead = 0;
    }
    return applied;
}

// Brings the pins up to the moment `now`: every byte whose time has come is applied.
void Advance(const ChipDevice& device, ChipPort& port, double now) {
    size_t waiting = Waiting(port);
    if (waiting == 0) {
        return;
    }
    if (Instant(device)) {
        ApplyWaiting(device, port, waiting);
        return;
    }
    if (now < port.nextApplyNs) {
        return;
    }
    const double step = ByteNs(device, port);
    size_t due = 1 + static_cast<size_t>((now - port.nextApplyNs) / step);
    size_t applied = ApplyWaiting(device, port, std::min(due, waiting));
    port.nextApplyNs += static_cast<double>(applied) * step;
}

// When the chip will have applied `count` more of the waiting bytes (paced, not stalled).
double WhenApplied(const ChipDevice& device, const ChipPort& port, size_t count) {
    return port.nextApplyNs + static_cast<double>(count - 1) * ByteNs(device, port);
}

// Bytes coming into an empty FIFO start at the chip's next byte time, not in the past.
void Queue(const ChipDevice& device, ChipPort& port, const unsigned char* data, size_t count,
           double now) {
    if (Waiting(port) == 0 && port.nextApplyNs < now) {
        port.nextApplyNs = now;
    }
    port.toPins.insert(port.toPins.end(), data, data + count);
    Advance(device, port, now);
}

// ---- The environment's devices ----

bool ParseHex16(const std::string& text, uint16_t* value) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || v > 0xFFFF) {
        return false;
    }
    *value = static_cast<uint16_t>(v);
    return true;
}

bool ParseCount(const std::string& text, uint64_t* value) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-') {
        return false;
    }
    *value = v;
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool TakeOption(ChipDevice& device, const std::string& option) {
    const size_t eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    uint64_t count = 0;
    if (name == "chip") {
        for (const ChipModel& model : kModels) {
            if (value == model.name) {
                device.model = &model;
            }
        }
        return device.model != nullptr && device.model->name == value;
    }
    if (name == "vid") {
        return ParseHex16(value, &device.vendorId);
    }
    if (name == "pid") {
        return ParseHex16(value, &device.productId);
    }
    if (name == "serial") {
        device.serial = value;
        return true;
    }
    if (name == "description") {
        device.description = value;
        return !value.empty();
    }
    if (name == "pace") {
        if (value == "instant") {
            device.pace = 0;
            return true;
        }
        device.pace = std::strtod(value.c_str(), nullptr);
        return device.pace > 0;
    }
    if (name == "serve") {
        bool good = ParseCount(value, &count) && count < 1000000;
        device.serveUs = static_cast<uint32_t>(count);
        return good;
    }
    if (name == "port") {
        device.targetPort = value == "B" ? 1 : 0;
        return value == "A" || value == "B";
    }
    if (name == "record") {
        // Opened at the first line, for appending, a line at a time: every process that loads
        // the emulation makes every device, and a run of several adapters has one process that
        // looks at them all and one for each; each adds its lines in its turn.
        device.recordPath = value;
        return !value.empty();
    }
    if (name == "at") {
        // bus-port.port...: digits, one '-' after the bus, '.' between the ports
        device.at = value;
        const size_t dash = value.find('-');
        return dash != std::string::npos && dash > 0 && dash + 1 < value.size() &&
               value.find_first_not_of("0123456789-.") == std::string::npos &&
               value.find('-', dash + 1) == std::string::npos && value.back() != '.';
    }
    if (name == "hub") {
        device.hubKind = value == "single" ? 's' : value == "full" ? 'f' : 'm';
        return value == "single" || value == "multi" || value == "full";
    }
    if (name == "stopat") {
        bool good = ParseCount(value, &count);
        device.stopAtMs = static_cast<double>(count);
        return good;
    }
    if (name == "attach") {
        // from-to[+from-to...]: the milliseconds (from the emulation's start in this process)
        // in which a board sits on the pins; outside them nothing does
        for (const std::string& window : Split(value, '+')) {
            const size_t dash = window.find('-');
            uint64_t from = 0, to = 0;
            if (dash == std::string::npos || !ParseCount(window.substr(0, dash), &from) ||
                !ParseCount(window.substr(dash + 1), &to) || to <= from) {
                return false;
            }
            device.attached.push_back({static_cast<double>(from), static_cast<double>(to)});
        }
        return !device.attached.empty();
    }
    if (name == "vanish") {
        return ParseCount(value, &device.vanishAfter);
    }
    if (name == "halt") {
        return ParseCount(value, &device.haltAfter);
    }
    if (name == "fail") {
        bool* flags[] = {&device.absent,
                         &device.denied,
                         &device.port[0].kernelDriver,
                         &device.busy,
                         &device.stallBaud,
                         &device.stallBitMode,
                         &device.port[1].kernelDriver,
                         &device.detachDenied};
        const char* names[] = {"open", "denied",  "kernel", "busy",
                               "baud", "bitmode", "kernel", "detach"};
        bool known = false;
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            if (value == names[i]) {
                *flags[i] = true;
                known = true;
            }
        }
        return known;
    }
    device.targetOptions.push_back(option);
    return true;
}

void CloseRecords() {
    for (ChipDevice& device : gDevices) {
        if (device.record != nullptr) {
            std::fclose(device.record);
            device.record = nullptr;
        }
    }
}

void MakeDevices() {
    gMade = true;
    gMadeNs = NowNs();
    const char* text = std::getenv("QUILLON_FTDI_EMULATION");
    std::string all = text != nullptr ? text : "";
    if (all == "none") {
        return;
    }
    std::vector<std::string> described = Split(all, ';');
    if (described.empty()) {
        described.push_back("");
    }
    for (const std::string& description : described) {
        ChipDevice device;
        device.model = &kModels[0];
        for (const std::string& option : Split(description, ',')) {
            if (!TakeOption(device, option)) {
                std::fprintf(stderr, "usb emulation: bad option '%s'\n", option.c_str());
                device.absent = true;
            }
        }
        if (device.productId == 0) {
            device.productId = device.model->productId;
        }
        if (device.description.empty()) {
            device.description = device.model->description;
        }
        if (device.model->ports < 2) {
            device.port[1].kernelDriver = false;
        }
        if (device.serial.empty()) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "EMU%05u",
                          static_cast<unsigned>(gDevices.size() + 1));
            device.serial = serial;
        }
        device.address = static_cast<uint8_t>(gDevices.size() + 2);
        gDevices.push_back(device);
    }
    std::atexit(CloseRecords);
}

char PortLetter(const ChipPort& port, const ChipDevice& device) {
    return &port == &device.port[1] ? 'B' : 'A';
}

void Unplug(ChipDevice& device, double now) {
    for (int i = 0; i < device.model->ports; ++i) {
        Advance(device, device.port[i], now);
        device.port[i].toPins.clear();
        device.port[i].toPinsHead = 0;
    }
    device.gone = true;
    ChipLog(device, "unplugged after %llu bytes", static_cast<unsigned long long>(device.accepted));
}

void LogBytes(ChipDevice& device, const char* what, char letter, const unsigned char* data,
              int count) {
    if (!ChipRecordOpen(device)) {
        return;
    }
    std::fprintf(device.record, "%s %c %d", what, letter, count);
    for (int i = 0; i < count; ++i) {
        std::fprintf(device.record, " %02X", data[i]);
    }
    std::fputc('\n', device.record);
}

int VendorOut(ChipDevice& device, ChipPort& port, uint8_t request, uint16_t value, uint16_t index) {
    const char letter = PortLetter(port, device);
    switch (request) {
    case 0x00: // reset; purge of the pins-to-USB (1) or USB-to-pins (2) buffer
        if (value != 2) {
            port.toUsb.clear();
            port.toUsbHead = 0;
        }
        if (value != 1) {
            port.toPins.clear();
            port.toPinsHead = 0;
        }
        ChipLog(device, "%s %c",
                value == 0   ? "reset"
                : value == 1 ? "purge-in"
                             : "purge-out",
                letter);
        return 0;
    case 0x01:
        ChipLog(device, "modem %c %04X", letter, value);
        return 0;
    case 0x02:
        ChipLog(device, "flow %c %04X", letter, value);
        return 0;
    case 0x03:
        if (device.stallBaud && port.claimed && port.baudRequests++ > 0) {
            break;
        }
        port.baud = ChipDecodeBaud(*device.model, value, index);
        if (port.target != nullptr) {
            port.target->SetBaudRate(port.baud); // the pace its flash clock is measured by
        }
        ChipLog(device, "baud %c %04X %04X -> %u", letter, value, index, port.baud);
        return 0;
    case 0x04:
        ChipLog(device, "line %c %04X", letter, value);
        return 0;
    case 0x06:
    case 0x07:
        ChipLog(device, "%s-char %c %04X", request == 6 ? "event" : "error", letter, value);
        return 0;
    case 0x09:
        port.latency = static_cast<uint8_t>(value);
        ChipLog(device, "latency %c %u", letter, value & 0xFF);
        return 0;
    case 0x0B:
        if (device.stallBitMode) {
            break;
        }
        port.mask = static_cast<uint8_t>(value);
        port.mode = static_cast<uint8_t>(value >> 8);
        ChipLog(device, "bitmode %c %02X %02X", letter, port.mask, port.mode);
        return 0;
    default:
        break;
    }
    ChipLog(device, "stall 40 %02X %04X %04X", request, value, index);
    return LIBUSB_ERROR_PIPE;
}

int VendorIn(ChipDevice& device, ChipPort& port, uint8_t request, uint16_t value, uint16_t index,
             unsigned char* data, uint16_t length) {
    const char letter = PortLetter(port, device);
    if (request == 0x05 && length >= 2) {
        std::memcpy(data, kModemStatus, 2);
        ChipLog(device, "modem-status %c", letter);
        return 2;
    }
    if (request == 0x0A && length >= 1) {
        data[0] = port.latency;
        ChipLog(device, "get-latency %c -> %u", letter, port.latency);
        return 1;
    }
    if (request == 0x0C && length >= 1) {
        data[0] = Levels(device, port);
        // A read served while written bytes still wait in the FIFO says how many.
        if (Waiting(port) > 0) {
            ChipLog(device, "pins %c %02X behind %u", letter, data[0],
                    static_cast<unsigned>(Waiting(port)));
        } else {
            ChipLog(device, "pins %c %02X", letter, data[0]);
        }
        return 1;
    }
    ChipLog(device, "stall C0 %02X %04X %04X", request, value, index);
    return LIBUSB_ERROR_PIPE;
}

} // namespace

std::vector<ChipDevice>& ChipDevices() {
    if (!gMade) {
        MakeDevices();
    }
    return gDevices;
}

bool ChipRecordOpen(ChipDevice& device) {
    if (device.record == nullptr && !device.recordPath.empty()) {
        device.record = std::fopen(device.recordPath.c_str(), "a");
        device.recordPath.clear();
        if (device.record != nullptr) {
            std::setvbuf(device.record, nullptr, _IOLBF, 1 << 16);
        }
    }
    return device.record != nullptr;
}

void ChipLog(ChipDevice& device, const char* format, ...) {
    if (!ChipRecordOpen(device)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(device.record, format, args);
    va_end(args);
    std::fputc('\n', device.record);
}

uint32_t ChipDecodeBaud(const ChipModel& model, uint16_t value, uint16_t index) {
    // Multi-port and high-speed chips carry divisor bits 16 and 17 in the high byte of the
    // index (its low byte names the port); the FT232R carries bit 16 in the index itself.
    uint32_t divisor = value;
    if (model.highSpeed || model.ports > 1) {
        divisor |= static_cast<uint32_t>(index >> 8) << 16;
    } else {
        divisor |= static_cast<uint32_t>(index & 1) << 16;
    }
    // Bit 17 selects the 120 MHz clock (12 MBaud base) of the high-speed chips.
    const uint64_t base = model.highSpeed && (divisor & 0x20000) ? 12000000 : 3000000;
    // Bits 14 to 16 code the fraction in eighths: 0, 1/2, 1/4, 1/8, 3/8, 5/8, 3/4, 7/8.
    static const uint32_t kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    const uint64_t eighths = (divisor & 0x3FFF) * 8ull + kEighths[(divisor >> 14) & 7];
    if (eighths == 0) {
        return static_cast<uint32_t>(base);
    }
    if (eighths == 8) {
        return static_cast<uint32_t>(base * 2 / 3); // a divisor of 1 means 1.5
    }
    return static_cast<uint32_t>((base * 16 / eighths + 1) / 2);
}

void ChipClaim(ChipDevice& device, int index) {
    ChipPort& port = device.port[index];
    port.claimed = true;
    port.baudRequests = 0;
    if (index == device.targetPort && port.target == nullptr) {
        bool failed = false;
        port.target = SimCreateDevice(device.targetOptions, &failed);
        if (port.target != nullptr) {
            port.target->SetBaudRate(port.baud);
        }
    }
}

void ChipRelease(ChipDevice& device, int index) {
    ChipPort& port = device.port[index];
    Advance(device, port, NowNs());
    port.claimed = false;
    if (port.target != nullptr) {
        port.target->Close();
        delete port.target;
        port.target = nullptr;
    }
    if (device.record != nullptr) {
        std::fflush(device.record);
    }
}

int ChipControl(ChipDevice& device, uint8_t requestType, uint8_t request, uint16_t value,
                uint16_t index, unsigned char* data, uint16_t length) {
    StopWhenDue(device);
    if (device.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (device.serveUs > 0) {
        SleepUntilNs(NowNs() + device.serveUs * 1e3);
    }
    // Requests name the port in the low byte of the index (1 = A) on multi-port chips.
    int portIndex = device.model->ports > 1 ? (index & 0xFF) - 1 : 0;
    if (portIndex < 0 || portIndex >= device.model->ports) {
        ChipLog(device, "stall %02X %02X %04X %04X", requestType, request, value, index);
        return LIBUSB_ERROR_PIPE;
    }
    ChipPort& port = device.port[portIndex];
    Advance(device, port, NowNs());
    if (requestType == 0x40) {
        return VendorOut(device, port, request, value, index);
    }
    if (requestType == 0xC0) {
        return VendorIn(device, port, request, value, index, data, length);
    }
    ChipLog(device, "stall %02X %02X %04X %04X", requestType, request, value, index);
    return LIBUSB_ERROR_PIPE;
}

// A bulk OUT transfer goes in packets; the chip takes a packet when its FIFO has room for it,
// and the transfer completes once the last packet is in: the pins may still be behind.
int ChipBulkOut(ChipDevice& device, int index, const unsigned char* data, int length, int* done,
                unsigned int timeoutMs) {
    StopWhenDue(device);
    *done = 0;
    if (device.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    ChipPort& port = device.port[index];
    const char letter = PortLetter(port, device);
    const double deadline = timeoutMs != 0 ? NowNs() + timeoutMs * 1e6 : 1e300;
    int sent = 0;
    int result = 0;
    while (sent < length) {
        const size_t packet = std::min<size_t>(device.model->chip.packetSize, length - sent);
        double now = NowNs();
        Advance(device, port, now);
        const size_t room = device.model->chip.toPinsFifo -
                            std::min<size_t>(Waiting(port), device.model->chip.toPinsFifo);
        const bool halted = device.accepted >= device.haltAfter;
        if (room < packet || halted) {
            const bool stuck = Instant(device) || Stalled(device, port) || halted;
            const double wake = stuck ? deadline : WhenApplied(device, port, packet - room);
            if (wake > deadline || stuck) {
                if (!Instant(device)) {
                    SleepUntilNs(deadline);
                    Advance(device, port, NowNs());
                }
                result = LIBUSB_ERROR_TIMEOUT;
                break;
            }
            SleepUntilNs(wake);
            continue;
        }
        size_t take = packet;
        if (device.accepted + take > device.vanishAfter) {
            take = static_cast<size_t>(device.vanishAfter - device.accepted);
        }
        if (device.accepted + take > device.haltAfter) {
            take = static_cast<size_t>(device.haltAfter - device.accepted);
        }
        Queue(device, port, data + sent, take, now);
        device.accepted += take;
        sent += static_cast<int>(take);
        if (device.accepted >= device.vanishAfter) {
            LogBytes(device, "write", letter, data, sent);
            Unplug(device, NowNs());
            *done = sent;
            return sent < length ? LIBUSB_ERROR_NO_DEVICE : 0;
        }
    }
    LogBytes(device, "write", letter, data, sent);
    if (result != 0) {
        ChipLog(device, "timeout %c after %d of %d bytes", letter, sent, length);
    }
    *done = sent;
    return result;
}

// A bulk IN transfer: the chip sends a full packet when it holds a packet's worth of samples,
// otherwise what it has once the latency timer runs out; a short packet ends the transfer.
int ChipBulkIn(ChipDevice& device, int index, unsigned char* data, int length, int* done,
               unsigned int timeoutMs) {
    *done = 0;
    if (device.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    ChipPort& port = device.port[index];
    double now = NowNs();
    const double deadline = timeoutMs != 0 ? now + timeoutMs * 1e6 : 1e300;
    const size_t payload = device.model->chip.packetSize - 2u;
    double latencyEnd = now + port.latency * 1e6;
    int got = 0;
    while (length - got >= 2) {
        now = NowNs();
        Advance(device, port, now);
        const size_t room = std::min<size_t>(payload, static_cast<size_t>(length - got - 2));
        const size_t have = Samples(port);
        if (have >= room || Instant(device) || now >= latencyEnd) {
            const bool wasStalled = Stalled(device, port);
            const size_t count = std::min(have, room);
            std::memcpy(data + got, kModemStatus, 2);
            std::memcpy(data + got + 2, port.toUsb.data() + port.toUsbHead, count);
            port.toUsbHead += count;
            if (port.toUsbHead == port.toUsb.size()) {
                port.toUsb.clear();
                port.toUsbHead = 0;
            }
            got += static_cast<int>(2 + count);
            if (wasStalled && port.nextApplyNs < now) {
                port.nextApplyNs = now; // the chip goes on from here
            }
            Advance(device, port, now);
            latencyEnd = now + port.latency * 1e6;
            if (count < payload) {
                break;
            }
            continue;
        }
        double wake = latencyEnd;
        if (port.mode == FTDI_BITMODE_SYNC && Waiting(port) > 0 && !Stalled(device, port)) {
            wake = std::min(wake, WhenApplied(device, port, std::min(room - have, Waiting(port))));
        }
        if (wake > deadline) {
            SleepUntilNs(deadline);
            *done = got;
            return LIBUSB_ERROR_TIMEOUT;
        }
        SleepUntilNs(wake);
    }
    if (ChipRecordOpen(device)) {
        std::fprintf(device.record, "read %c %d\n", PortLetter(port, device), got);
    }
    *done = got;
    return 0;
}
